// A loopback peer that the first test needing it starts, and that the binary stops when it exits.
// Tests that do not talk to the peer (signing, parsing) then start no server, and a peer is only
// taken for ready once the socket listening on its port belongs to the process this binary
// started: with many test processes starting servers at once, a port chosen free a moment ago can
// be taken by another process's server while ours is still starting.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <fmt/format.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "support/loopback_peer.hpp"

namespace velari_test {

namespace lazy_peer_detail {

// The inode of the socket listening on 127.0.0.1:port (or any address), or 0.
inline unsigned long listening_inode(int port) {
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // header
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
            unsigned long inode = 0;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
            const auto colon = local.rfind(':');
            if (state == "0A" && colon != std::string::npos &&
                std::stoi(local.substr(colon + 1), nullptr, 16) == port) {
                return inode;
            }
        }
    }
    return 0;
}

// The parent process id of `pid`, or -1.
inline int parent_of(const std::string& pid) {
    std::ifstream in("/proc/" + pid + "/stat");
    std::string stat;
    std::getline(in, stat);
    const auto close = stat.rfind(')');
    if (close == std::string::npos) {
        return -1;
    }
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    int parent = -1;
    rest >> state >> parent;
    return parent;
}

// Whether the socket listening on `port` is held by a child of this process.
inline bool listener_is_ours(int port) {
    const auto inode = listening_inode(port);
    if (inode == 0) {
        return false;
    }
    const auto wanted = fmt::format("socket:[{}]", inode);
    const std::unique_ptr<DIR, decltype(&::closedir)> proc(::opendir("/proc"), &::closedir);
    for (dirent* entry = proc ? ::readdir(proc.get()) : nullptr; entry; entry = ::readdir(proc.get())) {
        const std::string pid = entry->d_name;
        if (pid.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const auto fd_folder = "/proc/" + pid + "/fd";
        const std::unique_ptr<DIR, decltype(&::closedir)> fds(::opendir(fd_folder.c_str()), &::closedir);
        for (dirent* fd = fds ? ::readdir(fds.get()) : nullptr; fd; fd = ::readdir(fds.get())) {
            char target[64] = {};
            const auto link = fd_folder + "/" + fd->d_name;
            if (::readlink(link.c_str(), target, sizeof(target) - 1) > 0 && wanted == target) {
                return parent_of(pid) == ::getpid();
            }
        }
    }
    return false;
}

}  // namespace lazy_peer_detail

class lazy_peer {
public:
    explicit lazy_peer(peer_options options) : options_(std::move(options)) {}

    // The running peer, started on the first call; null when it cannot be started (see
    // unavailable_reason). Not thread-safe: tests call it from their own thread.
    loopback_peer* peer() {
        if (!tried_) {
            tried_ = true;
            start_();
        }
        return peer_.get();
    }
    const std::string& unavailable_reason() const { return unavailable_; }

private:
    void start_() {
        if (::access(options_.command.front().c_str(), X_OK) != 0) {
            unavailable_ = fmt::format("peer {} is not installed ({})", options_.name, options_.command.front());
            return;
        }
        for (int attempt = 0; attempt < 5; ++attempt) {
            auto candidate = std::make_unique<loopback_peer>(options_);
            try {
                candidate->start();
            } catch (const std::exception& e) {
                unavailable_ = e.what();
                continue;
            }
            if (lazy_peer_detail::listener_is_ours(candidate->port())) {
                peer_ = std::move(candidate);
                unavailable_.clear();
                return;
            }
            unavailable_ = fmt::format("peer {}: its port was taken by another process", options_.name);
        }
    }

    peer_options options_;
    bool tried_ = false;
    std::unique_ptr<loopback_peer> peer_;
    std::string unavailable_;
};

}  // namespace velari_test
