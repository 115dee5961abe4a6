#include "storage/http/transfer.hpp"

#include "nginx_peer.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

velari_test::peer_environment* const nginx = velari_test::nginx_environment();

std::string seeded_bytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (auto& b : bytes) {
        b = static_cast<char>(random() & 0xff);
    }
    return bytes;
}

http::reply get(const std::string& url, http::header_map headers = {}) {
    http::transfer request;
    request.url = url;
    request.headers = std::move(headers);
    return http::perform(request);
}

TEST(http_header_map, compares_names_without_case) {
    http::header_map headers;
    headers.emplace("Content-Type", "a");
    headers.emplace("content-type", "b");  // same name: the first insertion wins
    headers.emplace("X-Probe", "c");
    ASSERT_EQ(headers.size(), 2u);
    EXPECT_EQ(headers.at("CONTENT-TYPE"), "a");
    EXPECT_EQ(headers.at("x-probe"), "c");
    EXPECT_FALSE(headers.contains("content"));  // a prefix is another name
    http::case_insensitive_less less;
    EXPECT_TRUE(less("Range", "range-x"));
    EXPECT_FALSE(less("RANGE", "range"));
}

TEST(http_transfer, reads_whole_ranged_and_head) {
    VELARI_REQUIRE_PEER(nginx, peer);
    const auto& site = velari_test::nginx_site_instance();
    const std::string bytes = seeded_bytes(100000, 7);
    site.put_file("transfer/data.bin", bytes);
    const std::string url = peer->endpoint() + "/transfer/data.bin";

    const auto whole = get(url);
    ASSERT_TRUE(whole.completed()) << whole.error;
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.body, bytes);

    const auto ranged = get(url, {{"Range", "bytes=100-199"}});
    EXPECT_EQ(ranged.status, 206);
    EXPECT_EQ(ranged.body, bytes.substr(100, 100));
    EXPECT_EQ(ranged.header("content-range").value_or(""), "bytes 100-199/100000");

    const auto tail = get(url, {{"Range", "bytes=99990-"}});
    EXPECT_EQ(tail.body, bytes.substr(99990));

    const auto inverted = get(url, {{"Range", "bytes=5-4"}});
    EXPECT_EQ(inverted.status, 416);

    http::transfer head;
    head.verb = http::method::head;
    head.url = url;
    const auto probed = http::perform(head);
    EXPECT_EQ(probed.status, 200);
    EXPECT_TRUE(probed.body.empty());
    EXPECT_EQ(probed.header("Content-Length").value_or(""), "100000");

    const auto missing = get(peer->endpoint() + "/transfer/none.bin");
    EXPECT_TRUE(missing.completed());
    EXPECT_EQ(missing.status, 404);

    const auto teapot = get(peer->endpoint() + "/teapot");
    EXPECT_EQ(teapot.status, 418);
    EXPECT_EQ(teapot.body, "short and stout");
}

TEST(http_transfer, puts_deletes_and_posts_with_headers) {
    VELARI_REQUIRE_PEER(nginx, peer);
    std::string payload = seeded_bytes(3000, 11);
    payload[10] = '\0';  // binary bodies go out whole
    const std::string url = peer->endpoint() + "/dav/t/object.bin";

    http::transfer put;
    put.verb = http::method::put;
    put.url = url;
    put.body = payload;
    const auto stored = http::perform(put);
    ASSERT_TRUE(stored.completed()) << stored.error;
    EXPECT_EQ(stored.status, 201);
    EXPECT_EQ(get(url).body, payload);

    http::transfer remove;
    remove.verb = http::method::del;
    remove.url = url;
    EXPECT_EQ(http::perform(remove).status, 204);
    EXPECT_EQ(get(url).status, 404);

    struct post_case {
        http::header_map headers;
        std::string body;
        std::string expected;
    };
    const post_case cases[] = {
        // No guessed form type is sent when the caller names none.
        {{}, "abc", "method=POST type=[] length=[3] probe=[]"},
        {{{"content-type", "application/json"}, {"X-PROBE", "p1"}}, "{}",
         "method=POST type=[application/json] length=[2] probe=[p1]"},
        {{}, "", "method=POST type=[] length=[0] probe=[]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        http::transfer post;
        post.verb = http::method::post;
        post.url = peer->endpoint() + "/echo";
        post.headers = c.headers;
        post.body = c.body;
        const auto answer = http::perform(post);
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.body, c.expected);
    }
}

TEST(http_transfer, follows_redirects_to_web_locations_only) {
    VELARI_REQUIRE_PEER(nginx, peer);
    velari_test::nginx_site_instance().put_file("hello.txt", "hello\n");

    EXPECT_EQ(get(peer->endpoint() + "/moved").body, "hello\n");

    http::transfer kept;
    kept.url = peer->endpoint() + "/moved";
    kept.follow_redirects = false;
    const auto not_followed = http::perform(kept);
    EXPECT_EQ(not_followed.status, 302);
    ASSERT_TRUE(not_followed.header("Location").has_value());

    // A server must not be able to send the client to a local file.
    const auto refused = get(peer->endpoint() + "/to-file");
    EXPECT_FALSE(refused.completed());
    EXPECT_NE(refused.error, "");
    EXPECT_EQ(refused.body.find(velari_test::nginx_site_instance().folder.string()), std::string::npos);
}

TEST(http_transfer, reuses_the_connection_of_a_thread) {
    VELARI_REQUIRE_PEER(nginx, peer);
    const auto first = get(peer->endpoint() + "/connection");
    const auto second = get(peer->endpoint() + "/connection");
    ASSERT_EQ(first.status, 200);
    EXPECT_EQ(first.body, second.body);
}

TEST(http_transfer, gives_a_forked_child_its_own_connections) {
    VELARI_REQUIRE_PEER(nginx, peer);
    const std::string url = peer->endpoint() + "/connection";
    const auto before = get(url);  // this thread now keeps a connection open
    ASSERT_EQ(before.status, 200);
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The parent's connection must not be shared: the child gets a connection of its own.
        const auto answer = get(url);
        const std::string line = answer.status == 200 ? answer.body : "failed";
        (void)::write(report[1], line.data(), line.size());
        ::_exit(0);
    }
    ::close(report[1]);
    std::string from_child;
    char buffer[64];
    for (ssize_t n; (n = ::read(report[0], buffer, sizeof(buffer))) > 0;) {
        from_child.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(report[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_NE(from_child, "failed");
    EXPECT_NE(from_child, before.body);
    EXPECT_EQ(get(url).body, before.body);  // the parent still uses its own
}

TEST(http_transfer, streams_the_body_to_a_sink) {
    VELARI_REQUIRE_PEER(nginx, peer);
    const std::string bytes = seeded_bytes(1 << 20, 3);
    velari_test::nginx_site_instance().put_file("transfer/stream.bin", bytes);

    std::string collected;
    std::size_t pieces = 0;
    http::transfer request;
    request.url = peer->endpoint() + "/transfer/stream.bin";
    request.on_body = [&](std::span<const std::byte> piece) {
        collected.append(reinterpret_cast<const char*>(piece.data()), piece.size());
        ++pieces;
        return true;
    };
    const auto answer = http::perform(request);
    EXPECT_TRUE(answer.completed());
    EXPECT_TRUE(answer.body.empty());
    EXPECT_EQ(collected, bytes);
    EXPECT_GT(pieces, 1u);

    request.on_body = [](std::span<const std::byte>) { return false; };
    const auto aborted = http::perform(request);
    EXPECT_FALSE(aborted.completed());

    request.on_body = [](std::span<const std::byte>) -> bool { throw std::runtime_error("sink failed"); };
    EXPECT_THROW(
        {
            try {
                http::perform(request);
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "sink failed");
                throw;
            }
        },
        std::runtime_error);
    // The thread's handle is still usable after an aborted transfer.
    EXPECT_EQ(get(peer->endpoint() + "/transfer/stream.bin").body, bytes);
}

TEST(http_transfer, reports_wire_failures_in_the_reply) {
    // Nothing listens on a port that was just released.
    const auto refused = get(fmt::format("http://127.0.0.1:{}/x", velari_test::free_loopback_port()));
    EXPECT_FALSE(refused.completed());
    EXPECT_EQ(refused.status, 0);
    EXPECT_FALSE(refused.error.empty());

    // A server that accepts the connection and never answers runs into the transfer bound.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t length = sizeof(address);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    http::transfer silent;
    silent.url = fmt::format("http://127.0.0.1:{}/x", ntohs(address.sin_port));
    silent.timeout = std::chrono::milliseconds(300);
    const auto timed_out = http::perform(silent);
    ::close(listener);
    EXPECT_FALSE(timed_out.completed());
    EXPECT_EQ(timed_out.status, 0);
    EXPECT_NE(timed_out.error.find("imed out"), std::string::npos) << timed_out.error;
}

TEST(http_transfer, verifies_tls_peers) {
    VELARI_REQUIRE_PEER(nginx, peer);
    const auto& site = velari_test::nginx_site_instance();
    site.put_file("tls.txt", "secure");
    http::transfer request;
    request.url = site.tls_endpoint() + "/tls.txt";

    request.tls.ca_file = site.ca_file();
    const auto trusted = http::perform(request);
    ASSERT_TRUE(trusted.completed()) << trusted.error;
    EXPECT_EQ(trusted.body, "secure");

    request.tls.ca_file.clear();  // the system store does not know the test's certificate
    const auto untrusted = http::perform(request);
    EXPECT_FALSE(untrusted.completed());
    EXPECT_EQ(untrusted.status, 0);

    request.tls.verify_peer = false;
    request.tls.verify_host = false;
    EXPECT_EQ(http::perform(request).body, "secure");
}

TEST(http_transfer, serves_many_threads_at_once) {
    VELARI_REQUIRE_PEER(nginx, peer);
    const std::string bytes = seeded_bytes(64 * 1024, 5);
    velari_test::nginx_site_instance().put_file("transfer/shared.bin", bytes);
    const std::string url = peer->endpoint() + "/transfer/shared.bin";
    std::vector<std::thread> threads;
    std::vector<int> wrong(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                const int first = (t * 997 + i * 131) % 60000;
                const auto answer = get(url, {{"Range", fmt::format("bytes={}-{}", first, first + 999)}});
                wrong[t] += answer.body != bytes.substr(first, 1000);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (int t = 0; t < 8; ++t) {
        EXPECT_EQ(wrong[t], 0) << "thread " << t;
    }
}

}  // namespace
