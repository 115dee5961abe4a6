// Times that come from outside (service replies, stored files): calendar dates to seconds, and
// seconds or scaled counts to what the clock can hold, saturating instead of overflowing. Every
// parser of a stored or received time goes through these.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace base {

// Seconds since 1970-01-01T00:00:00Z of a proleptic Gregorian date and time of day, exact for
// years 1 to 9999. Days past the end of the month and hours, minutes or seconds past their range
// carry into the next unit; empty when the year is outside 1-9999, the month outside 1-12 or the
// day outside 1-31.
std::optional<std::int64_t> calendar_seconds(int year, int month, int day, int hour, int minute, int second) noexcept;

// The clock time `seconds` plus `microseconds` (0 to 999,999) after the epoch; a time later than
// the clock can hold is time_point::max() ("far future"), one earlier is time_point::min() ("far
// past"). Compare such times; do not subtract from them.
std::chrono::system_clock::time_point clock_time(std::int64_t seconds, std::int64_t microseconds = 0) noexcept;

// value × factor, or the largest or smallest 64-bit value when the product does not fit.
std::int64_t saturating_multiply(std::int64_t value, std::int64_t factor) noexcept;

}  // namespace base
