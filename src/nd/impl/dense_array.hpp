// The dense array: owns its elements in one vector, row-major, together with its shape. The
// result of evaluation and of stream reading; rows, ranges and iterators are views sharing it.
#pragma once

#include "nd/array.hpp"
#include "nd/impl/contiguous.hpp"

#include <boost/container/vector.hpp>

#include <vector>

namespace nd::impl {

template <class V>
struct vector_array_with_shape {
    struct holder_t {
        V elements;
        qen::shape shape;
    };
    using element_type = typename V::value_type;

    std::shared_ptr<const holder_t> payload;

    static constexpr nd::dtype dtype_ = [] {
        if constexpr (std::is_same_v<element_type, dict>) return nd::dtype::object;
        else return dtype_of<element_type>;
    }();

    contiguous_bytes bytes() const noexcept {
        return {payload, reinterpret_cast<const std::uint8_t*>(payload->elements.data()),
                payload->elements.size() * sizeof(element_type)};
    }
    qen::shape shape() const { return payload->shape; }
    // Without a share of the payload: data() is on every bulk path.
    byte_span data() const noexcept {
        return {reinterpret_cast<const std::uint8_t*>(payload->elements.data()),
                payload->elements.size() * sizeof(element_type)};
    }
    template <class U>
    U raw(std::int64_t i) const {
        const std::size_t length = payload->elements.size() * sizeof(element_type);
        if (i < 0 || static_cast<std::uint64_t>(i) >= length / sizeof(U)) {
            throw_out_of_bounds(i, static_cast<std::int64_t>(length / sizeof(U)));
        }
        U value;
        std::memcpy(&value, reinterpret_cast<const std::uint8_t*>(payload->elements.data()) + i * sizeof(U), sizeof(U));
        return value;
    }
    iterator begin() const { return bytes().begin(payload->shape, dtype_); }
    iterator end() const { return bytes().end(payload->shape, dtype_); }
    array subscript(std::int64_t i) const { return bytes().subscript(i, payload->shape, dtype_); }
    array range(std::int64_t first, std::int64_t last) const { return bytes().range(first, last, payload->shape, dtype_); }
};

}  // namespace nd::impl

namespace nd {

template <class V>
array array::from_vector_with_shape(V elements, const qen::shape& shape) {
    using X = impl::vector_array_with_shape<V>;
    metadata meta;
    meta.ndim = static_cast<std::uint8_t>(shape.size());
    meta.dtype = X::dtype_;
    meta.is_packed = true;
    return from_impl(X{std::make_shared<const typename X::holder_t>(typename X::holder_t{std::move(elements), shape})},
                     meta);
}

}  // namespace nd
