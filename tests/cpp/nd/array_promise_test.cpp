#include <gtest/gtest.h>

#include "nd/impl/dense_array.hpp"
#include "runtime/async/std_future.hpp"

namespace {

// Arrays travel in promise results; blocking callers wait through a standard future.
TEST(array_promise, waits_for_the_array_or_the_error) {
    const nd::array value = nd::array::from_vector_with_shape(std::vector<float>{1, 2}, qen::shape{2});
    std::future<nd::array> ready = async::to_std_future(async::promise<nd::array>::from_value(value));
    const nd::array got = ready.get();
    EXPECT_EQ(got.data().data(), value.data().data());

    std::future<nd::array> failed = async::to_std_future(
        async::promise<nd::array>::from_exception(std::make_exception_ptr(nd::invalid_operation("Null array"))));
    try {
        failed.get();
        FAIL();
    } catch (const nd::invalid_operation& e) {
        EXPECT_EQ(e.message(), "Invalid Operation: Null array");
    }
}

}  // namespace
