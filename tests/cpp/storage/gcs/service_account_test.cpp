#include "storage/gcs/service_account.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

#include "storage/cloud/crypto.hpp"

namespace {

using namespace storage::gcs;

std::string base64url_decode(std::string text) {
    for (auto& c : text) {
        c = c == '-' ? '+' : c == '_' ? '/' : c;
    }
    return storage::cloud::base64_decode(text);
}

struct rsa_key {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{EVP_RSA_gen(2048), &EVP_PKEY_free};
    std::string pem() const {
        const std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
        PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
        char* data = nullptr;
        const long length = BIO_get_mem_data(bio.get(), &data);
        return std::string(data, static_cast<std::size_t>(length));
    }
};

TEST(gcs_service_account, key_document) {
    const auto key = parse_service_account(R"({"type":"service_account","client_email":"a@b","private_key":"PEM",
        "private_key_id":"k1","token_uri":"http://127.0.0.1:9/token"})");
    EXPECT_EQ(key.client_email, "a@b");
    EXPECT_EQ(key.private_key, "PEM");
    EXPECT_EQ(key.private_key_id, "k1");
    EXPECT_EQ(key.token_uri, "http://127.0.0.1:9/token");
    EXPECT_EQ(parse_service_account(R"({"type":"service_account","client_email":"a","private_key":"p"})").token_uri,
              "https://oauth2.googleapis.com/token");

    struct bad_case {
        const char* json;
        const char* message;
    };
    const bad_case cases[] = {
        {R"([])", "The service-account key is not a JSON object"},
        {R"({"type":"authorized_user"})", "The credentials document has the type \"authorized_user\", not \"service_account\""},
        {R"({"type":"service_account","private_key":"p"})", "The service-account key has no text member \"client_email\""},
        {R"({"type":"service_account","client_email":"a","private_key":7})", "The service-account key has no text member \"private_key\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        try {
            parse_service_account(c.json);
            FAIL() << "accepted";
        } catch (const invalid_credentials_document& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    EXPECT_THROW(parse_service_account("{"), boost::system::system_error);
}

TEST(gcs_service_account, assertion_is_a_verifiable_rs256_jwt) {
    const rsa_key pair;
    const service_account_key key{"loader@x", pair.pem(), "kid-1", "http://127.0.0.1:9/token"};
    const auto now = std::chrono::system_clock::from_time_t(1800000000);
    const auto assertion = make_jwt_assertion(key, storage_scope, now);

    const auto first_dot = assertion.find('.');
    const auto second_dot = assertion.find('.', first_dot + 1);
    ASSERT_NE(second_dot, std::string::npos);
    const auto header = boost::json::parse(base64url_decode(assertion.substr(0, first_dot)));
    const auto claims = boost::json::parse(base64url_decode(assertion.substr(first_dot + 1, second_dot - first_dot - 1)));
    EXPECT_EQ(header, boost::json::parse(R"({"alg":"RS256","typ":"JWT","kid":"kid-1"})"));
    EXPECT_EQ(claims, boost::json::parse(R"({"iss":"loader@x","scope":"https://www.googleapis.com/auth/devstorage.full_control",
        "aud":"http://127.0.0.1:9/token","iat":1800000000,"exp":1800003600})"));

    const auto signature = base64url_decode(assertion.substr(second_dot + 1));
    const auto signed_text = assertion.substr(0, second_dot);
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    ASSERT_EQ(EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, pair.key.get()), 1);
    EXPECT_EQ(EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                               reinterpret_cast<const unsigned char*>(signed_text.data()), signed_text.size()),
              1);

    EXPECT_EQ(jwt_grant_body("a.b.c"), "grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Ajwt-bearer&assertion=a.b.c");
}

}  // namespace
