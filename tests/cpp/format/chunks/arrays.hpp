// Small array builders for the chunk tests.
#pragma once

#include <cstring>
#include <initializer_list>
#include <memory>
#include <vector>

#include "nd/array.hpp"

namespace test_arrays {

inline nd::array of_bytes(std::vector<std::uint8_t> bytes, qen::shape shape, nd::dtype dtype = nd::dtype::uint8) {
    auto owner = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
    const nd::byte_span span(owner->data(), owner->size());
    return nd::array::from_shared_data(owner, span, std::move(shape), dtype);
}

// A one-dimensional bytes array: an already compressed sample.
inline nd::array encoded(std::vector<std::uint8_t> bytes) {
    const auto n = static_cast<std::int64_t>(bytes.size());
    return of_bytes(std::move(bytes), qen::shape{n}, nd::dtype::bytes);
}

template <class T>
nd::array of_values(const std::vector<T>& values, qen::shape shape, nd::dtype dtype) {
    std::vector<std::uint8_t> bytes(values.size() * sizeof(T));
    if (!bytes.empty()) {
        std::memcpy(bytes.data(), values.data(), bytes.size());
    }
    return of_bytes(std::move(bytes), std::move(shape), dtype);
}

inline std::vector<std::uint8_t> bytes_of(const nd::array& a) {
    const auto span = a.data();
    return {span.begin(), span.end()};
}

inline std::vector<std::uint8_t> iota(std::size_t n, int start = 0) {
    std::vector<std::uint8_t> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(start + i);
    return out;
}

// Little-endian 32-bit words, as chunk headers store them.
inline std::vector<std::uint8_t> words(std::initializer_list<std::uint32_t> values) {
    std::vector<std::uint8_t> out;
    for (const std::uint32_t v : values) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    return out;
}

}  // namespace test_arrays
