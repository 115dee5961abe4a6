// Helpers shared by the array tests.
#pragma once

#include "nd/array.hpp"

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

inline std::string text_of(const nd::array& a) {
    const nd::byte_span bytes = a.data();
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace nd_test
