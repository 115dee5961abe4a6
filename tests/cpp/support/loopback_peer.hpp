// Loopback peers for tests: a real server process (moto, azurite, nginx, a fake of our own)
// started on a free port of 127.0.0.1, probed until it accepts connections, and stopped at the
// end. Use one per test binary through `peer_environment`.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace velari_test {

// Return a port of 127.0.0.1 that was free a moment ago (bound to port 0, then released).
int free_loopback_port();

// True when the test runs under CI, where a missing peer fails instead of skipping.
bool running_in_ci();

struct peer_options {
    std::string name;                  // for messages
    std::vector<std::string> command;  // "{port}" in any argument becomes the chosen port
    std::chrono::milliseconds ready_timeout{std::chrono::seconds(30)};
    std::string working_directory;     // empty: the test's own
};

// One running peer process. Not thread-safe; owned by one test environment.
class loopback_peer {
public:
    explicit loopback_peer(peer_options options);
    ~loopback_peer();
    loopback_peer(const loopback_peer&) = delete;
    loopback_peer& operator=(const loopback_peer&) = delete;

    // Start the process and wait until its port accepts connections; throw std::runtime_error
    // with the peer's log when it exits or the deadline passes first.
    void start();
    // Stop the process (SIGTERM, then SIGKILL after two seconds); safe to call twice.
    void stop();

    bool running() const { return pid_ > 0; }
    int port() const { return port_; }
    std::string endpoint() const;  // "http://127.0.0.1:<port>"
    // The peer's output (stdout and stderr) from byte `offset` on.
    std::string log_since(std::size_t offset = 0) const;
    std::size_t log_size() const;

private:
    peer_options options_;
    int port_ = 0;
    int pid_ = -1;
    std::string log_path_;
};

// A GoogleTest environment that owns one peer for the whole binary. When the peer's program is
// missing or fails to start, tests that use VELARI_REQUIRE_PEER skip locally and fail under CI.
class peer_environment : public ::testing::Environment {
public:
    explicit peer_environment(peer_options options);
    void SetUp() override;
    void TearDown() override;

    // Return the running peer, or null when it is unavailable.
    loopback_peer* peer() const;
    const std::string& unavailable_reason() const { return unavailable_; }

private:
    peer_options options_;
    std::unique_ptr<loopback_peer> peer_;
    std::string unavailable_;
};

// Print the slice of a peer's log written during the current test when that test fails.
class peer_log_on_failure : public ::testing::EmptyTestEventListener {
public:
    explicit peer_log_on_failure(const loopback_peer* peer) : peer_(peer) {}
    void OnTestStart(const ::testing::TestInfo&) override;
    void OnTestEnd(const ::testing::TestInfo& info) override;

private:
    const loopback_peer* peer_;
    std::size_t offset_ = 0;
};

}  // namespace velari_test

// In a test body: bind `var` to the environment's running peer, or skip (locally) or fail (CI).
#define VELARI_REQUIRE_PEER(environment, var)                         \
    auto* var = (environment)->peer();                                \
    if (var == nullptr) {                                             \
        if (::velari_test::running_in_ci()) {                         \
            FAIL() << (environment)->unavailable_reason();            \
        } else {                                                      \
            GTEST_SKIP() << (environment)->unavailable_reason();      \
        }                                                             \
    }
