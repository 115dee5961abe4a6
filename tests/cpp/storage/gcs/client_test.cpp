#include "storage/gcs/client.hpp"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdlib>
#include <fstream>
#include <memory>

#include "gcs_peer.hpp"
#include "storage/gcs/credentials.hpp"

namespace {

using namespace storage::gcs;

client_options options_for(const velari_test::loopback_peer& peer, std::shared_ptr<credentials> auth) {
    client_options options;
    options.endpoint = peer.endpoint();
    options.retry = {};
    options.auth = std::move(auth);
    return options;
}

client token_client(const velari_test::loopback_peer& peer) {
    return client(options_for(peer, make_access_token_credentials(velari_test::gcs_token)));
}

int grants(const velari_test::loopback_peer& peer) {
    http::transfer request;
    request.url = peer.endpoint() + "/_test/grants";
    const auto reply = http::perform(request);
    return std::stoi(reply.body.substr(reply.body.find(':') + 1));
}

TEST(gcs_client, objects_round_trip_with_ranges_and_pages) {
    VELARI_REQUIRE_GCS(peer);
    const auto gcs = token_client(*peer);
    const std::string data = "0123456789abcdefghijklmnopqrstuvwxyzABCD";
    const auto stored = gcs.insert_object("bkt", "rt/a b+c", data, false);
    ASSERT_TRUE(stored.ok()) << stored.get_status().message;
    EXPECT_EQ(stored.value().size, 40);

    const auto metadata = gcs.get_object_metadata("bkt", "rt/a b+c");
    ASSERT_TRUE(metadata.ok());
    EXPECT_EQ(metadata.value().name, "rt/a b+c");
    EXPECT_EQ(metadata.value().size, 40);
    EXPECT_EQ(metadata.value().etag, stored.value().etag);
    EXPECT_GT(metadata.value().updated.time_since_epoch().count(), 0);

    EXPECT_EQ(gcs.read_object("bkt", "rt/a b+c", std::nullopt).value(), data);
    EXPECT_EQ(gcs.read_object("bkt", "rt/a b+c", std::make_pair(int64_t(10), int64_t(20))).value(), "abcdefghij");
    EXPECT_EQ(gcs.read_object("bkt", "rt/a b+c", std::make_pair(int64_t(30), int64_t(130))).value(), "uvwxyzABCD");

    for (int i = 0; i < 7; ++i) {
        ASSERT_TRUE(gcs.insert_object("bkt", fmt::format("pages/{}", i), "x", false).ok());
    }
    std::vector<std::string> names;
    std::string token;
    int pages = 0;
    do {
        auto page = gcs.list_objects("bkt", "pages/", token);
        ASSERT_TRUE(page.ok());
        for (const auto& object : page.value().objects) {
            names.push_back(object.name);
        }
        token = page.value().next_page_token;
        ++pages;
    } while (!token.empty());
    EXPECT_EQ(pages, 3);
    EXPECT_EQ(names.size(), 7u);
    EXPECT_EQ(names.front(), "pages/0");

    EXPECT_TRUE(gcs.delete_object("bkt", "rt/a b+c").ok());
    EXPECT_EQ(gcs.delete_object("bkt", "rt/a b+c").code, code::not_found);
}

TEST(gcs_client, conditional_insert_and_error_codes) {
    VELARI_REQUIRE_GCS(peer);
    const auto gcs = token_client(*peer);
    ASSERT_TRUE(gcs.insert_object("bkt", "cond", "first", true).ok());
    const auto second = gcs.insert_object("bkt", "cond", "second", true);
    EXPECT_EQ(second.get_status().code, code::already_exists);
    EXPECT_EQ(gcs.read_object("bkt", "cond", std::nullopt).value(), "first");

    struct case_ {
        const char* what;
        status got;
        int code;
    };
    const client anonymous(options_for(*peer, nullptr));
    const client bad_token(options_for(*peer, make_access_token_credentials("forged")));
    const case_ cases[] = {
        {"missing object", gcs.get_object_metadata("bkt", "nothing").get_status(), code::not_found},
        {"missing bucket", gcs.list_objects("nobucket", "", "").get_status(), code::not_found},
        {"range past the end", gcs.read_object("bkt", "cond", std::make_pair(int64_t(50), int64_t(60))).get_status(),
         code::out_of_range},
        {"anonymous on a private bucket", anonymous.read_object("bkt", "cond", std::nullopt).get_status(),
         code::unauthenticated},
        {"forged token", bad_token.get_object_metadata("bkt", "cond").get_status(), code::unauthenticated},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.got.code, c.code) << c.got.message;
        EXPECT_FALSE(c.got.message.empty());
    }
    EXPECT_EQ(cases[0].got.message, "No such object: bkt/nothing");
}

TEST(gcs_client, anonymous_reads_a_public_bucket_only) {
    VELARI_REQUIRE_GCS(peer);
    ASSERT_TRUE(token_client(*peer).insert_object("public-bkt", "open", "hello", false).ok());
    const client anonymous(options_for(*peer, nullptr));
    EXPECT_EQ(anonymous.read_object("public-bkt", "open", std::nullopt).value(), "hello");
    EXPECT_EQ(anonymous.insert_object("public-bkt", "open", "no", false).get_status().code, code::unauthenticated);
}

TEST(gcs_client, service_account_key_exchanges_a_signed_jwt_once) {
    VELARI_REQUIRE_GCS(peer);
    const auto key = parse_service_account(velari_test::read_text_file(velari_test::gcs_key_file()));
    const client gcs(options_for(*peer, make_service_account_credentials(key, "")));
    const auto before = grants(*peer);
    ASSERT_TRUE(gcs.insert_object("bkt", "sa/x", "by key", false).ok());
    EXPECT_EQ(gcs.read_object("bkt", "sa/x", std::nullopt).value(), "by key");
    EXPECT_EQ(grants(*peer), before + 1);  // the token is cached

    // The same account signing with a key the server does not know is refused.
    auto forged = key;
    const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> other(EVP_RSA_gen(2048), &EVP_PKEY_free);
    const std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    PEM_write_bio_PrivateKey(bio.get(), other.get(), nullptr, nullptr, 0, nullptr, nullptr);
    char* pem = nullptr;
    const auto length = BIO_get_mem_data(bio.get(), &pem);
    forged.private_key.assign(pem, static_cast<std::size_t>(length));
    const client refused(options_for(*peer, make_service_account_credentials(forged, "")));
    const auto result = refused.get_object_metadata("bkt", "sa/x").get_status();
    EXPECT_EQ(result.code, code::unauthenticated);
    EXPECT_NE(result.message.find("Invalid JWT signature"), std::string::npos) << result.message;
}

TEST(gcs_client, application_default_credentials) {
    VELARI_REQUIRE_GCS(peer);
    const auto folder = velari_test::gcs_folder();
    auto with_env = [&](const char* name, const std::string& value, auto&& body) {
        ::setenv(name, value.c_str(), 1);
        body();
        ::unsetenv(name);
    };
    ::unsetenv("GOOGLE_APPLICATION_CREDENTIALS");
    ::setenv("HOME", folder.c_str(), 1);  // no gcloud file there

    with_env("GOOGLE_APPLICATION_CREDENTIALS", velari_test::gcs_key_file(), [&] {
        auto found = find_application_default_credentials("");
        ASSERT_TRUE(found.ok());
        EXPECT_TRUE(client(options_for(*peer, found.value())).insert_object("bkt", "adc/key", "k", false).ok());
    });

    const auto user_file = folder + "/user.json";
    std::ofstream(user_file) << fmt::format(
        R"({{"type":"authorized_user","client_id":"c","client_secret":"s","refresh_token":"{}","token_uri":"{}/token"}})",
        velari_test::gcs_refresh_token, peer->endpoint());
    with_env("GOOGLE_APPLICATION_CREDENTIALS", user_file, [&] {
        auto found = find_application_default_credentials("");
        ASSERT_TRUE(found.ok());
        EXPECT_TRUE(client(options_for(*peer, found.value())).get_object_metadata("bkt", "adc/key").ok());
    });

    with_env("GCE_METADATA_HOST", fmt::format("127.0.0.1:{}", peer->port()), [&] {
        auto found = find_application_default_credentials("");
        ASSERT_TRUE(found.ok());
        EXPECT_TRUE(client(options_for(*peer, found.value())).get_object_metadata("bkt", "adc/key").ok());
    });

    // A metadata host off this machine is never asked.
    with_env("GCE_METADATA_HOST", "metadata.example:80", [&] {
        const auto found = find_application_default_credentials("");
        ASSERT_FALSE(found.ok());
        EXPECT_EQ(found.get_status().code, code::unauthenticated);
    });
    with_env("GOOGLE_APPLICATION_CREDENTIALS", folder + "/missing.json", [&] {
        EXPECT_EQ(find_application_default_credentials("").get_status().message,
                  "Cannot read the credentials file " + folder + "/missing.json");
    });
}

}  // namespace
