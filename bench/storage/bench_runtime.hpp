// The engine's queues for the storage benchmarks, a blocking wait on a promise, and a free
// loopback port for the servers they start.
#pragma once

#include "runtime/async/main_queue.hpp"
#include "runtime/async/std_future.hpp"
#include "storage/platform.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

namespace velari_bench {

inline void start_storage_runtime() {
    static const auto background = [] {
        auto queue = std::make_unique<async::queue>("B", 4);
        async::initialize_main_queue(queue.get());
        storage::platform::initialize();
        return queue;
    }();
    (void)background;
}

// A loopback port that was free a moment ago, for a server a benchmark starts.
inline int free_loopback_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// The caller blocks on the promise, so queued work runs on its thread.
template <class T>
T wait(async::promise<T> promise) {
    return async::block_on(std::move(promise));
}

}  // namespace velari_bench
