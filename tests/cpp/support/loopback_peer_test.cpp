#include "support/loopback_peer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace {

// A plain HTTP peer from the standard library of the test interpreter.
velari_test::peer_environment* const http_peer =
    static_cast<velari_test::peer_environment*>(::testing::AddGlobalTestEnvironment(
        new velari_test::peer_environment({"python http.server",
                                           {"/usr/bin/python3", "-m", "http.server", "{port}", "--bind", "127.0.0.1"},
                                           std::chrono::seconds(20),
                                           {}})));

std::string http_get(int port, const std::string& path) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return {};
    }
    const std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    (void)::write(fd, request.data(), request.size());
    std::string reply;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof(buffer))) > 0;) {
        reply.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return reply;
}

TEST(loopback_peer, serves_on_its_port_and_logs_requests) {
    VELARI_REQUIRE_PEER(http_peer, peer);
    EXPECT_TRUE(peer->running());
    const auto before = peer->log_size();
    const auto reply = http_get(peer->port(), "/no-such-file");
    EXPECT_NE(reply.find("404"), std::string::npos) << reply;
    EXPECT_NE(peer->log_since(before).find("/no-such-file"), std::string::npos);
}

TEST(loopback_peer, reports_a_peer_that_exits_early) {
    velari_test::loopback_peer peer({"false", {"/bin/false"}, std::chrono::seconds(5), {}});
    EXPECT_THROW(peer.start(), std::runtime_error);
    EXPECT_FALSE(peer.running());
}

}  // namespace
