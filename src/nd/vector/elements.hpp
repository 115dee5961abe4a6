// Typed read access to the element bytes of a packed array, for the vector functions that
// hand whole buffers to the numeric kernels. Bytes that are not aligned for the element type
// (an inline scalar's payload, a buffer read at an odd offset) are copied once into aligned
// memory; aligned bytes are used in place.
#pragma once

#include "nd/array.hpp"

#include <cstring>
#include <span>
#include <type_traits>
#include <vector>

namespace nd::impl {

// The element type the kernels see for T: bool elements are bytes, where any non-zero byte is
// true.
template <class T>
using kernel_element_t = std::conditional_t<std::is_same_v<T, bool>, std::uint8_t, T>;

template <class T>
class element_view {
public:
    using value_type = kernel_element_t<T>;

    // View `bytes` as whole elements; a trailing partial element is ignored.
    explicit element_view(byte_span bytes) {
        const std::size_t count = bytes.size() / sizeof(value_type);
        if (reinterpret_cast<std::uintptr_t>(bytes.data()) % alignof(value_type) == 0) {
            view_ = {reinterpret_cast<const value_type*>(bytes.data()), count};
        } else {
            copy_.resize(count);
            if (count != 0) {
                std::memcpy(copy_.data(), bytes.data(), count * sizeof(value_type));
            }
            view_ = copy_;
        }
    }
    element_view(const element_view&) = delete;
    element_view& operator=(const element_view&) = delete;

    std::span<const value_type> span() const noexcept { return view_; }
    const value_type* data() const noexcept { return view_.data(); }
    std::size_t size() const noexcept { return view_.size(); }

private:
    std::vector<value_type> copy_;
    std::span<const value_type> view_;
};

// The element bytes of an evaluated array: "Null array" for a null one.
inline byte_span evaluated_bytes(const array& a) {
    if (a.is_null()) {
        throw invalid_operation("Null array");
    }
    return a.data();
}

// Refuse a dtype that has no element type: str, object and bytes as non-numeric, the rest as
// unknown.
inline void require_numeric(nd::dtype d) {
    if (is_non_numeric(d)) {
        throw_non_numeric(d);
    }
    if (!is_numeric(d)) {
        throw unknown_dtype();
    }
}

}  // namespace nd::impl
