#include "runtime/base/time.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace {

using clock_type = std::chrono::system_clock;

TEST(base_time, calendar_dates_are_exact_for_years_1_to_9999) {
    struct date_case {
        int year, month, day, hour, minute, second;
        std::int64_t seconds;
    };
    const date_case cases[] = {
        {1, 1, 1, 0, 0, 0, -62'135'596'800},
        {1677, 9, 21, 0, 12, 43, -9'223'372'037},
        {1970, 1, 1, 0, 0, 0, 0},
        {2026, 12, 17, 19, 36, 13, 1'797'536'173},
        {2262, 4, 11, 23, 47, 16, 9'223'372'036},
        {2263, 1, 1, 0, 0, 0, 9'246'182'400},
        {9999, 12, 31, 23, 59, 59, 253'402'300'799},
        {2024, 2, 30, 0, 0, 0, 1'709'251'200},  // a day past the month's end carries: 1 March
        {2024, 1, 1, 24, 0, 60, 1'704'153'660},  // so do hours and seconds
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.year);
        EXPECT_EQ(base::calendar_seconds(c.year, c.month, c.day, c.hour, c.minute, c.second), c.seconds);
    }
    for (const auto& [year, month, day] : {std::tuple{0, 1, 1}, {10000, 1, 1}, {2024, 0, 1}, {2024, 13, 1},
                                            {2024, 1, 0}, {2024, 1, 32}}) {
        EXPECT_FALSE(base::calendar_seconds(year, month, day, 0, 0, 0)) << year << "-" << month << "-" << day;
    }
}

TEST(base_time, times_past_the_clock_saturate) {
    EXPECT_EQ(base::clock_time(1'797'536'173, 250'000),
              clock_type::from_time_t(1'797'536'173) + std::chrono::milliseconds(250));
    EXPECT_EQ(base::clock_time(-1), clock_type::from_time_t(-1));
    EXPECT_EQ(base::clock_time(9'246'182'400), clock_type::time_point::max());
    EXPECT_EQ(base::clock_time(253'402'300'799, 999'999), clock_type::time_point::max());
    EXPECT_EQ(base::clock_time(-62'135'596'800), clock_type::time_point::min());
    EXPECT_EQ(base::clock_time(std::numeric_limits<std::int64_t>::max()), clock_type::time_point::max());
    EXPECT_EQ(base::clock_time(std::numeric_limits<std::int64_t>::min()), clock_type::time_point::min());

    constexpr auto top = std::numeric_limits<std::int64_t>::max();
    constexpr auto bottom = std::numeric_limits<std::int64_t>::min();
    EXPECT_EQ(base::saturating_multiply(1'797'536'173, 1'000'000), 1'797'536'173'000'000);
    EXPECT_EQ(base::saturating_multiply(-5, 1000), -5000);
    EXPECT_EQ(base::saturating_multiply(top / 1000 + 1, 1000), top);
    EXPECT_EQ(base::saturating_multiply(bottom / 1000 - 1, 1000), bottom);
    EXPECT_EQ(base::saturating_multiply(bottom, -1), top);
}

}  // namespace
