#include "runtime/base/time.hpp"

#include <limits>

namespace base {

std::optional<std::int64_t> calendar_seconds(int year, int month, int day, int hour, int minute,
                                             int second) noexcept {
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31) {
        return std::nullopt;
    }
    // A day past the month's end counts on from its first day, as the calendar types define.
    const std::chrono::year_month_day first{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                                            std::chrono::day(1)};
    const std::int64_t days = std::chrono::sys_days(first).time_since_epoch().count() + (day - 1);
    return days * 86'400 + std::int64_t{hour} * 3'600 + std::int64_t{minute} * 60 + second;
}

std::chrono::system_clock::time_point clock_time(std::int64_t seconds, std::int64_t microseconds) noexcept {
    using clock = std::chrono::system_clock;
    constexpr std::int64_t per_second = std::chrono::duration_cast<clock::duration>(std::chrono::seconds(1)).count();
    constexpr std::int64_t limit = clock::duration::max().count() / per_second;
    // The limit second itself is refused too, so that the microseconds cannot overflow it.
    if (seconds >= limit) {
        return clock::time_point::max();
    }
    if (seconds <= -limit) {
        return clock::time_point::min();
    }
    return clock::time_point(std::chrono::duration_cast<clock::duration>(std::chrono::seconds(seconds)) +
                             std::chrono::duration_cast<clock::duration>(std::chrono::microseconds(microseconds)));
}

std::int64_t saturating_multiply(std::int64_t value, std::int64_t factor) noexcept {
    std::int64_t product = 0;
    if (!__builtin_mul_overflow(value, factor, &product)) {
        return product;
    }
    return (value < 0) != (factor < 0) ? std::numeric_limits<std::int64_t>::min()
                                       : std::numeric_limits<std::int64_t>::max();
}

}  // namespace base
