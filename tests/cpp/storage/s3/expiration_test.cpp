// The expiry of temporary credentials as the options give it.
#include <gtest/gtest.h>

#include "storage/s3/provider_impl.hpp"

namespace {

using std::chrono::system_clock;

TEST(s3_expiration, options_give_an_instant_none_or_an_hour_from_now) {
    EXPECT_EQ(storage::parse_expiration({{"expiration", "1714566896"}}),
              system_clock::time_point(std::chrono::seconds(1714566896)));
    EXPECT_EQ(storage::parse_expiration({{"expiration", " 1714566896xyz"}}),
              system_clock::time_point(std::chrono::seconds(1714566896)));  // the leading digits count
    EXPECT_FALSE(storage::parse_expiration({{"expiration", "soon"}}));
    EXPECT_FALSE(storage::parse_expiration({{"expiration", ""}}));
    EXPECT_FALSE(storage::parse_expiration({}));
    // Too large for the clock: renewed within the hour rather than never.
    for (const char* huge : {"99999999999999999999", "99999999999"}) {
        SCOPED_TRACE(huge);
        const auto expiry = storage::parse_expiration({{"expiration", huge}});
        ASSERT_TRUE(expiry);
        EXPECT_LT(*expiry - system_clock::now(), std::chrono::minutes(61));
        EXPECT_GT(*expiry - system_clock::now(), std::chrono::minutes(59));
    }
}

}  // namespace
