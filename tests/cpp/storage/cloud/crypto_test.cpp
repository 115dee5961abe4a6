#include "storage/cloud/crypto.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <memory>

#include "storage/cloud/text.hpp"

namespace {

using namespace storage::cloud;

TEST(cloud_crypto, digests_match_published_vectors) {
    EXPECT_EQ(hex_encode(sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(base64_encode(hmac_sha256("key", "The quick brown fox jumps over the lazy dog")),
              "97yD9DBThCSxMpjmqm+xQ+9NWaFJRhdZl0edvC0aPNg=");
}

TEST(cloud_crypto, base64_round_trips_and_rejects_bad_text) {
    const std::string bytes("\x00\xff\x10 hello?>", 11);
    for (std::size_t n = 0; n <= bytes.size(); ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(base64_decode(base64_encode(bytes.substr(0, n))), bytes.substr(0, n));
    }
    EXPECT_EQ(base64_encode("fo"), "Zm8=");
    EXPECT_EQ(base64url_encode("\xfb\xff"), "-_8");
    try {
        base64_decode("ab$d");
        FAIL() << "accepted a bad character";
    } catch (const invalid_encoding& e) {
        EXPECT_STREQ(e.what(), "Invalid base64 text: unexpected character at offset 2");
    }
    EXPECT_THROW(base64_decode("abcde"), invalid_encoding);
}

TEST(cloud_crypto, rs256_signature_verifies_with_the_public_key) {
    const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_RSA_gen(2048), &EVP_PKEY_free);
    ASSERT_TRUE(key);
    const std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    ASSERT_EQ(PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr), 1);
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    const std::string pem(data, static_cast<std::size_t>(length));

    const std::string message = "header.claims";
    const auto signature = rs256_sign(pem, message);
    ASSERT_EQ(signature.size(), 256u);
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    ASSERT_EQ(EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()), 1);
    EXPECT_EQ(EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                               signature.size(), reinterpret_cast<const unsigned char*>(message.data()),
                               message.size()),
              1);

    try {
        rs256_sign("not a key", message);
        FAIL() << "signed with a bad key";
    } catch (const invalid_private_key& e) {
        EXPECT_STREQ(e.what(), "Cannot read the private key: it is not a PEM private key");
    }
}

TEST(cloud_text, percent_encoding_and_queries) {
    EXPECT_EQ(percent_encode("a b/c~d"), "a%20b%2Fc~d");
    EXPECT_EQ(percent_encode("a b/c", true), "a%20b/c");
    EXPECT_EQ(percent_decode("a%20b%2fc+d", true), "a b/c d");
    EXPECT_THROW(percent_decode("abc%2"), invalid_encoding);
    EXPECT_THROW(percent_decode("%zz"), invalid_encoding);
    const auto query = parse_query("b=2&a=x%3Dy&flag&a=1");
    ASSERT_EQ(query.size(), 4u);
    EXPECT_EQ(query.find("flag")->second, "");
    EXPECT_EQ(join_query({{"b", "/"}, {"a", "1 2"}}), "a=1%202&b=%2F");
}

TEST(cloud_text, dates_round_trip) {
    const auto time = std::chrono::system_clock::from_time_t(1797536173);
    EXPECT_EQ(http_date(time), "Thu, 17 Dec 2026 19:36:13 GMT");
    EXPECT_EQ(parse_http_date("Thu, 17 Dec 2026 19:36:13 GMT"), time);
    EXPECT_EQ(parse_http_date("yesterday"), std::chrono::system_clock::time_point());
    EXPECT_EQ(parse_rfc3339("2026-12-17T19:36:13.25Z"), time + std::chrono::milliseconds(250));
    EXPECT_EQ(parse_rfc3339("2026-12-17T20:36:13+01:00"), time);
}

// Dates the clock cannot hold once wrapped around (9999 read as 1816); they saturate now, and a
// malformed date is still the epoch.
TEST(cloud_text, dates_outside_the_clock_saturate) {
    using clock_type = std::chrono::system_clock;
    const auto far_past = clock_type::time_point::min();
    const auto far_future = clock_type::time_point::max();
    const auto at = [](int year) {
        return clock_type::time_point(std::chrono::sys_days(std::chrono::year(year) / 1 / 1).time_since_epoch());
    };
    struct date_case {
        std::string_view rfc3339, http;
        clock_type::time_point expected;
    };
    const date_case cases[] = {
        {"0001-01-01T00:00:00Z", "Mon, 01 Jan 0001 00:00:00 GMT", far_past},
        {"1677-01-01T00:00:00Z", "Fri, 01 Jan 1677 00:00:00 GMT", far_past},
        {"1970-01-01T00:00:01Z", "Thu, 01 Jan 1970 00:00:01 GMT", clock_type::from_time_t(1)},
        {"2262-01-01T00:00:00Z", "Sun, 01 Jan 2262 00:00:00 GMT", at(2262)},
        {"2263-01-01T00:00:00Z", "Mon, 01 Jan 2263 00:00:00 GMT", far_future},
        {"9999-12-31T23:59:59Z", "Fri, 31 Dec 9999 23:59:59 GMT", far_future},
        {"9999-12-31T23:59:59.999Z", "Fri, 31 Dec 9999 23:59:59 GMT", far_future},
        {"9999-12-31T23:59:59+99:00", "", far_future},
        {"2026-13-01T00:00:00Z", "Tue, 01 Foo 2026 00:00:00 GMT", {}},
        {"10000-01-01T00:00:00Z", "Sat, 01 Jan 10000 00:00:00 GMT", {}},
        {"0000-12-31T00:00:00Z", "Sun, 31 Dec 0000 00:00:00 GMT", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_rfc3339(c.rfc3339), c.expected) << c.rfc3339;
        if (!c.http.empty()) {
            EXPECT_EQ(parse_http_date(c.http), c.expected) << c.http;
        }
    }
}

}  // namespace
