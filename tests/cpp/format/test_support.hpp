// Helpers shared by the format tests: bounded waits on engine promises, error texts, extents.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <exception>
#include <future>
#include <string>
#include <typeinfo>
#include <vector>

#include "../runtime/async/runtime_fixture.hpp"
#include "nd/array.hpp"
#include "nd/shape.hpp"

namespace format_test {

// The promise's value, waiting at most the runtime tests' bound.
template <class T>
T wait(async::promise<T> p) {
    auto future = async::to_std_future(std::move(p));
    EXPECT_EQ(future.wait_for(async_test::bound), std::future_status::ready);
    return future.get();
}

// The text of the exception `f` throws, or "no error".
template <class F>
std::string error_of(F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

// The text of the exception `f` throws when its class is exactly E; otherwise a text naming the
// mismatch, so one comparison checks both the class and the message.
template <class E, class F>
std::string typed_error_of(F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        if (typeid(e) != typeid(E)) {
            return std::string("unexpected error class ") + typeid(e).name() + ": " + e.what();
        }
        return e.what();
    }
    return "no error";
}

inline std::vector<std::int64_t> extents(const qen::shape& s) {
    const auto e = s.extents();
    return {e.begin(), e.end()};
}

inline std::vector<std::int64_t> extents(const nd::array& a) { return extents(a.shape()); }

}  // namespace format_test
