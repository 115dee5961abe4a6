// Shared behaviour of the arrays whose elements lie in one run of row-major bytes kept alive by
// an owner (span views, byte buffers, dense and vector arrays): raw reads, rows, ranges and
// iteration, all as views that share the owner.
#pragma once

#include "nd/array.hpp"

#include <cstring>

namespace nd::impl {

// Row stride in bytes: product of the extents after the first times the element width.
std::int64_t row_stride(const qen::shape& shape, nd::dtype dtype);

// A row: numeric zero-dimensional rows are copied into an inline scalar, others are views.
array make_row(const std::shared_ptr<const void>& owner, const std::uint8_t* pointer, std::int64_t stride,
               const qen::shape& row_shape, nd::dtype dtype);

[[noreturn]] void throw_out_of_bounds(std::int64_t index, std::int64_t size);

struct contiguous_bytes {
    std::shared_ptr<const void> owner;
    const std::uint8_t* pointer = nullptr;
    std::size_t length = 0;

    byte_span data() const noexcept { return {pointer, length}; }

    // The w-byte element at flat index i; never reads outside the bytes.
    template <class U>
    U raw(std::int64_t i) const {
        if (i < 0 || static_cast<std::uint64_t>(i) >= length / sizeof(U)) {
            throw_out_of_bounds(i, static_cast<std::int64_t>(length / sizeof(U)));
        }
        U value;
        std::memcpy(&value, pointer + static_cast<std::size_t>(i) * sizeof(U), sizeof(U));
        return value;
    }

    iterator begin(const qen::shape& shape, nd::dtype dtype) const;
    iterator end(const qen::shape& shape, nd::dtype dtype) const;
    array subscript(std::int64_t i, const qen::shape& shape, nd::dtype dtype) const;
    array range(std::int64_t first, std::int64_t last, const qen::shape& shape, nd::dtype dtype) const;
};

// Holder behaviour of an implementation with fields `bytes`, `shape_` and `dtype_`.
template <class Derived>
struct contiguous_array {
    const Derived& self() const noexcept { return static_cast<const Derived&>(*this); }

    qen::shape shape() const { return self().shape_; }
    byte_span data() const noexcept { return self().bytes.data(); }
    template <class U>
    U raw(std::int64_t i) const { return self().bytes.template raw<U>(i); }
    iterator begin() const { return self().bytes.begin(self().shape_, self().dtype_); }
    iterator end() const { return self().bytes.end(self().shape_, self().dtype_); }
    array subscript(std::int64_t i) const { return self().bytes.subscript(i, self().shape_, self().dtype_); }
    array range(std::int64_t first, std::int64_t last) const {
        return self().bytes.range(first, last, self().shape_, self().dtype_);
    }
};

// A typed view over bytes of shared memory: what rows, ranges and iterator steps hand out.
struct std_span_array_nd : contiguous_array<std_span_array_nd> {
    contiguous_bytes bytes;
    qen::shape shape_;
    nd::dtype dtype_ = nd::dtype::unknown;

    std_span_array_nd(contiguous_bytes b, qen::shape s, nd::dtype d)
        : bytes(std::move(b)), shape_(std::move(s)), dtype_(d) {}
};

}  // namespace nd::impl
