#include "format/codecs/log.hpp"

#include <string>

#include "runtime/base/log.hpp"

namespace codecs::impl {

void log(log_level level, std::string_view message) noexcept {
    try {
        base::log_text(static_cast<base::log_level>(level), base::loggers::velari, std::string(message));
    } catch (const std::exception&) {
        // A failing sink must not turn a codec's message into an error of the sample.
    }
}

}  // namespace codecs::impl
