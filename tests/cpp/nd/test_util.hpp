// Helpers shared by the array tests.
#pragma once

#include "nd/array.hpp"
#include "nd/subscript.hpp"

#include <limits>

#include <string>
#include <vector>

namespace nd_test {

// The message of the nd::invalid_operation that f throws, or "no error".
template <class F>
std::string invalid_operation_text(F&& f) {
    try {
        f();
    } catch (const nd::invalid_operation& e) {
        return e.message();
    }
    return "no error";
}

// Every element of an array read as double.
inline std::vector<double> elements(const nd::array& a) {
    std::vector<double> out;
    for (std::int64_t i = 0, n = a.volume(); i < n; ++i) {
        out.push_back(a.value<double>(i));
    }
    return out;
}

constexpr std::int64_t none = std::numeric_limits<std::int64_t>::min();  // an absent bound in the tables

// A slice from start to stop by step; `none` leaves a bound absent.
inline nd::slice_spec spec(std::int64_t start, std::int64_t stop, std::int64_t step = 1) {
    nd::slice_spec s;
    if (start != none) s.start = start;
    if (stop != none) s.stop = stop;
    s.step = step;
    return s;
}

inline std::string text_of(const nd::array& a) {
    const nd::byte_span bytes = a.data();
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace nd_test
