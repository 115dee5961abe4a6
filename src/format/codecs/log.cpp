#include "format/codecs/log.hpp"

#include <cstdio>

namespace codecs::impl {

void log(log_level level, std::string_view message) noexcept {
    // Debug lines stay quiet; the rest goes to the standard error stream.
    if (level == log_level::debug) {
        return;
    }
    static constexpr const char* names[] = {"debug", "info", "warning", "error"};
    std::fprintf(stderr, "[velari] %s: %.*s\n", names[static_cast<int>(level) & 3],
                 static_cast<int>(message.size()), message.data());
}

}  // namespace codecs::impl
