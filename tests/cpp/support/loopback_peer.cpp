#include "support/loopback_peer.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fmt/format.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace velari_test {

namespace {

bool port_accepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return ok;
}

std::string replace_port(std::string argument, int port) {
    const std::string marker = "{port}";
    for (auto at = argument.find(marker); at != std::string::npos; at = argument.find(marker)) {
        argument.replace(at, marker.size(), std::to_string(port));
    }
    return argument;
}

bool program_exists(const std::string& program) {
    if (program.find('/') != std::string::npos) {
        return ::access(program.c_str(), X_OK) == 0;
    }
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        if (::access((dir + "/" + program).c_str(), X_OK) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

int free_loopback_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        throw std::runtime_error("socket() failed");
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = 0;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        throw std::runtime_error("could not bind a loopback port");
    }
    ::close(fd);
    return ntohs(address.sin_port);
}

bool running_in_ci() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string(ci) == "true";
}

loopback_peer::loopback_peer(peer_options options) : options_(std::move(options)) {}

loopback_peer::~loopback_peer() {
    stop();
    if (!log_path_.empty()) {
        ::unlink(log_path_.c_str());
    }
}

void loopback_peer::start() {
    if (options_.command.empty()) {
        throw std::runtime_error(fmt::format("peer {}: no command", options_.name));
    }
    port_ = free_loopback_port();
    char log_template[] = "/tmp/velari-peer-XXXXXX";
    const int log_fd = ::mkstemp(log_template);
    if (log_fd < 0) {
        throw std::runtime_error("could not create a peer log file");
    }
    log_path_ = log_template;

    std::vector<std::string> arguments;
    for (const auto& argument : options_.command) {
        arguments.push_back(replace_port(argument, port_));
    }
    std::vector<char*> argv;
    for (auto& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, log_fd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, log_fd, STDERR_FILENO);
    if (!options_.working_directory.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, options_.working_directory.c_str());
    }
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(log_fd);
    if (rc != 0) {
        throw std::runtime_error(fmt::format("peer {}: could not start {}", options_.name, arguments[0]));
    }
    pid_ = pid;

    const auto deadline = std::chrono::steady_clock::now() + options_.ready_timeout;
    while (!port_accepts(port_)) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            throw std::runtime_error(
                fmt::format("peer {} exited before it was ready; its log:\n{}", options_.name, log_since()));
        }
        if (std::chrono::steady_clock::now() > deadline) {
            stop();
            throw std::runtime_error(
                fmt::format("peer {} was not ready in time; its log:\n{}", options_.name, log_since()));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void loopback_peer::stop() {
    if (pid_ <= 0) {
        return;
    }
    ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
}

std::string loopback_peer::endpoint() const {
    return fmt::format("http://127.0.0.1:{}", port_);
}

std::string loopback_peer::log_since(std::size_t offset) const {
    std::ifstream in(log_path_, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::size_t loopback_peer::log_size() const {
    std::ifstream in(log_path_, std::ios::binary | std::ios::ate);
    return in ? static_cast<std::size_t>(in.tellg()) : 0;
}

peer_environment::peer_environment(peer_options options) : options_(std::move(options)) {}

void peer_environment::SetUp() {
    if (options_.command.empty() || !program_exists(options_.command.front())) {
        unavailable_ = fmt::format("peer {} is not installed ({})", options_.name,
                                   options_.command.empty() ? "" : options_.command.front());
        return;
    }
    peer_ = std::make_unique<loopback_peer>(options_);
    try {
        peer_->start();
    } catch (const std::exception& e) {
        unavailable_ = e.what();
        peer_.reset();
        return;
    }
    ::testing::UnitTest::GetInstance()->listeners().Append(new peer_log_on_failure(peer_.get()));
}

void peer_environment::TearDown() {
    if (peer_) {
        peer_->stop();
    }
}

loopback_peer* peer_environment::peer() const {
    return peer_.get();
}

void peer_log_on_failure::OnTestStart(const ::testing::TestInfo&) {
    offset_ = peer_->log_size();
}

void peer_log_on_failure::OnTestEnd(const ::testing::TestInfo& info) {
    if (info.result() != nullptr && info.result()->Failed()) {
        std::printf("--- log of the peer during %s.%s ---\n%s\n---\n", info.test_suite_name(), info.name(),
                    peer_->log_since(offset_).c_str());
    }
}

}  // namespace velari_test
