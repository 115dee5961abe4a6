// Helpers shared by the S3 tests: environment variables set for one test, buffer texts, and the
// scripted endpoint of fake_s3.py (registered once per binary by provider_failure_test.cpp).
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "runtime/base/buffer.hpp"
#include "support/loopback_peer.hpp"

namespace velari_test {

// Sets environment variables for one test and restores them after it.
class scoped_env {
public:
    scoped_env() = default;
    scoped_env(const scoped_env&) = delete;
    scoped_env& operator=(const scoped_env&) = delete;
    ~scoped_env() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second) {
                ::setenv(it->first.c_str(), it->second->c_str(), 1);
            } else {
                ::unsetenv(it->first.c_str());
            }
        }
    }
    void set(const std::string& name, const std::string& value) {
        remember(name);
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    void unset(const std::string& name) {
        remember(name);
        ::unsetenv(name.c_str());
    }

private:
    void remember(const std::string& name) {
        const char* old = std::getenv(name.c_str());
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

inline std::string text_of(const base::read_buffer& buffer) {
    return std::string(reinterpret_cast<const char*>(buffer.data()), buffer.size());
}

inline base::read_buffer bytes(std::string text) { return base::read_buffer::from_string(std::move(text)); }

// The scripted S3 endpoint of fake_s3.py.
peer_environment* fake_s3();

}  // namespace velari_test
