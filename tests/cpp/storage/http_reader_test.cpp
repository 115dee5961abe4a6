#include "storage/errors.hpp"
#include "storage/http/http_reader.hpp"

#include "hostile_keys.hpp"
#include "nginx_peer.hpp"
#include "storage_runtime.hpp"

#include <gtest/gtest.h>

namespace {

using velari_test::wait;
using velari_test::wait_error;

velari_test::peer_environment* const nginx = velari_test::nginx_environment();
const bool runtime_ready = (velari_test::use_storage_runtime(), true);

std::string text(async::promise<base::read_buffer> read) {
    return std::string(wait(std::move(read)).string_view());
}

TEST(http_reader, reads_ranges_from_the_server) {
    VELARI_REQUIRE_PEER(nginx, peer);
    std::string content;
    for (int i = 0; i < 1000; ++i) {
        content += static_cast<char>('a' + i % 26);
    }
    velari_test::nginx_site_instance().put_file("data/set/a/b.bin", content);
    auto reader = std::make_shared<storage::http_reader>(peer->endpoint() + "/data/set/", storage::options_map{});
    EXPECT_EQ(reader->url(), peer->endpoint() + "/data/set/");

    EXPECT_EQ(text(reader->read("a/b.bin", {0, 0}, {})), content);
    EXPECT_EQ(text(reader->read("a/b.bin", {100, 200}, {})), content.substr(100, 100));
    EXPECT_EQ(text(reader->read("a/b.bin", {0, 100}, {})), content.substr(0, 100));
    EXPECT_EQ(text(reader->read("a/b.bin", {990, 0}, {})), content.substr(990));
    EXPECT_EQ(wait(reader->length("a/b.bin")), 1000);
    EXPECT_TRUE(wait(reader->exists("a/b.bin")));

    // A reader of the bare origin takes keys that begin with "/".
    auto origin = std::make_shared<storage::http_reader>(peer->endpoint(), storage::options_map{});
    EXPECT_EQ(origin->url(), peer->endpoint());
    EXPECT_EQ(text(origin->read("/data/set/a/b.bin", {0, 10}, {})), content.substr(0, 10));
    auto sub = std::make_shared<storage::http_reader>(peer->endpoint() + "/data/", storage::options_map{{"k", "v"}})
                   ->sub_reader("set");
    EXPECT_EQ(sub->url(), peer->endpoint() + "/data/set");
    EXPECT_EQ(sub->options(), (storage::options_map{{"k", "v"}}));
    EXPECT_EQ(text(sub->read("/a/b.bin", {0, 3}, {})), "abc");
}

TEST(http_reader, keys_that_leave_the_root_are_refused_before_any_request) {
    VELARI_REQUIRE_PEER(nginx, peer);
    velari_test::nginx_site_instance().put_file("hostile/victim/x", "kept");
    auto reader = std::make_shared<storage::http_reader>(peer->endpoint() + "/hostile/ds/", storage::options_map{});
    auto victim = std::make_shared<storage::http_reader>(peer->endpoint() + "/hostile/victim/", storage::options_map{});
    velari_test::expect_hostile_keys_refused(reader, nullptr, victim, {.lists = false});
    // A bare origin joins keys by plain concatenation: their one leading "/" is the separator.
    auto origin = std::make_shared<storage::http_reader>(peer->endpoint(), storage::options_map{});
    EXPECT_EQ(text(origin->read("/hostile/victim/x", {0, 0}, {})), "kept");
    EXPECT_THROW(wait(origin->read("/hostile/ds/../victim/x", {0, 0}, {})), storage::invalid_key);
}

TEST(http_reader, maps_statuses_to_storage_errors) {
    VELARI_REQUIRE_PEER(nginx, peer);
    velari_test::nginx_site_instance().put_file("errors/ten.bin", "0123456789");
    auto reader = std::make_shared<storage::http_reader>(peer->endpoint() + "/", storage::options_map{});

    EXPECT_EQ(wait_error<storage::storage_key_not_found>(reader->read("errors/none.bin", {0, 0}, {})),
              "Can't fetch resource - " + peer->endpoint() + "/errors/none.bin  ");
    EXPECT_EQ(wait(reader->length("errors/none.bin")), -1);
    EXPECT_FALSE(wait(reader->exists("errors/none.bin")));

    try {
        wait(reader->read("errors/ten.bin", {50, 60}, {}));  // beyond the end: 416
        FAIL() << "expected reader_error";
    } catch (const storage::reader_error& e) {
        EXPECT_EQ(e.details().at("errorCode"), "416");
        EXPECT_EQ(e.details().at("resource"), "errors/ten.bin");
    }
    try {
        wait(reader->read("teapot", {0, 0}, {}));
        FAIL() << "expected reader_error";
    } catch (const storage::reader_error& e) {
        EXPECT_EQ(e.details().at("errorCode"), "418");
    }
    // A server error is no proof of absence: length and exists fail instead of answering.
    EXPECT_EQ(wait_error<storage::reader_error>(reader->length("teapot")),
              "Storage reader error: resource: teapot message:  ");
    EXPECT_THROW(wait(reader->exists("teapot")), storage::reader_error);
}

TEST(http_reader, fails_when_the_server_cannot_be_reached) {
    const std::string url = fmt::format("http://127.0.0.1:{}/", velari_test::free_loopback_port());
    auto reader = std::make_shared<storage::http_reader>(url, storage::options_map{});
    try {
        wait(reader->read("x.bin", {0, 0}, {}));
        FAIL() << "expected reader_error";
    } catch (const storage::reader_error& e) {
        EXPECT_EQ(e.details().at("errorCode"), "0");
        EXPECT_FALSE(e.details().at("message").empty());
    }
    EXPECT_THROW(wait(reader->length("x.bin")), storage::reader_error);
    EXPECT_THROW(wait(reader->exists("x.bin")), storage::reader_error);
}

TEST(http_reader, refuses_listing_metadata_and_writing_at_the_call) {
    storage::http_reader reader("https://host/d/", {});
    try {
        reader.list("x/");
        FAIL() << "expected reader_error";
    } catch (const storage::reader_error& e) {
        EXPECT_STREQ(e.what(), "Storage reader error: resource: x/ message: not_implemented ");
        EXPECT_EQ(e.details().at("errorCode"), "501");
    }
    EXPECT_THROW(reader.metadata("k"), storage::reader_error);
    EXPECT_EQ(reader.writer(), nullptr);
}

TEST(http_reader, keeps_signatures_out_of_error_texts) {
    VELARI_REQUIRE_PEER(nginx, peer);
    auto reader = std::make_shared<storage::http_reader>(peer->endpoint(), storage::options_map{});
    const auto message = wait_error<storage::storage_key_not_found>(
        reader->read("/none.bin?X-Amz-Signature=topsecret", {0, 0}, {}));
    EXPECT_EQ(message.find("topsecret"), std::string::npos) << message;
    EXPECT_EQ(message, "Can't fetch resource - " + peer->endpoint() + "/none.bin?<redacted>  ");
}

}  // namespace
