#include <gtest/gtest.h>

#include "runtime/base/exception.hpp"
#include "runtime/qen/exception.hpp"

#include <optional>
#include <type_traits>

namespace {

namespace component {
struct exception : base::exception {
    using base::exception::exception;
};
struct bad_thing : exception {
    using exception::exception;
};
}  // namespace component

TEST(exception, formats_once_at_construction) {
    component::bad_thing e("Thing {} is not {}.", "x", 3);
    EXPECT_STREQ(e.what(), "Thing x is not 3.");
    EXPECT_STREQ(base::exception("").what(), "");
}

TEST(exception, copies_message_and_details) {
    std::optional<base::exception> copy;
    {
        component::bad_thing original("status {}", 503);
        original.details()["code"] = "SlowDown";
        copy.emplace(original);
    }
    EXPECT_STREQ(copy->what(), "status 503");
    EXPECT_EQ(copy->details().at("code"), "SlowDown");
}

TEST(exception, component_roots_catch_their_own_kinds) {
    auto throws_kind = [] { throw component::bad_thing("x"); };
    EXPECT_THROW(throws_kind(), component::exception);
    EXPECT_THROW(throws_kind(), base::exception);
    EXPECT_THROW(throws_kind(), std::exception);
    EXPECT_THROW(throw base::internal_error("broken"), base::exception);
}

}  // namespace

namespace {

TEST(exception, runtime_families) {
    EXPECT_STREQ(base::mmap_failed("/tmp/x").what(), "Can't open file '/tmp/x' for mmap.");
    EXPECT_STREQ(qen::out_of_range(2, 3).what(),
                 "Can't subscript more than dimensions. Shape has 2 dimensions, but 3 were requested.");
    auto throws_range = [] { throw qen::out_of_range(1, 5); };
    EXPECT_THROW(throws_range(), qen::exception);
    EXPECT_THROW(throws_range(), base::exception);
    EXPECT_THROW(throw qen::exception("Failed to parse JSON"), base::exception);
    // mmap_failed is a kind of the root itself, not of a component.
    static_assert(std::is_base_of_v<base::exception, base::mmap_failed>);
    static_assert(!std::is_base_of_v<qen::exception, base::mmap_failed>);
}

}  // namespace
