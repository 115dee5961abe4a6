// The codecs' one way to the engine's log (logger name "velari"). Codec messages never reach the
// caller as errors; they are logged here.
#pragma once

#include <string_view>

namespace codecs::impl {

enum class log_level : int { debug = 0, info = 1, warning = 2, error = 3 };

// Log `message` under the logger "velari". Never throws.
void log(log_level level, std::string_view message) noexcept;

}  // namespace codecs::impl
