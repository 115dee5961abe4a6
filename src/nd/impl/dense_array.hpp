// The dense array: owns its elements in one vector, row-major, together with its shape. The
// result of evaluation and of stream reading; rows, ranges and iterators are views sharing it.
// One template serves all 16 element types: numbers and dictionary handles are read as element
// bytes; str and bytes elements are views into storage kept alive by the array's owner.
#pragma once

#include "nd/array.hpp"
#include "nd/impl/contiguous.hpp"

#include <boost/container/vector.hpp>

#include <vector>

namespace nd {

// What keeps the storage of str and bytes element views alive: typically the shared list of the
// arrays they point into (make_element_owner).
using element_owner = std::shared_ptr<const void>;

inline element_owner make_element_owner(std::vector<array> sources) {
    return std::make_shared<const std::vector<array>>(std::move(sources));
}

}  // namespace nd

namespace nd::impl {

[[noreturn]] void throw_element_count(std::int64_t count, const qen::shape& shape);

template <class V>
struct vector_array_with_shape {
    using element_type = typename V::value_type;
    static constexpr nd::dtype dtype_ = dtype_of<element_type>;
    static_assert(code(dtype_) < 16, "not an element type");
    // str and bytes: element views, not element bytes.
    static constexpr bool holds_views = dtype_ == nd::dtype::str || dtype_ == nd::dtype::bytes;

    struct holder_t {
        V elements;
        qen::shape shape;
        element_owner owner;  // storage of the views; empty for the other element types
    };

    std::shared_ptr<const holder_t> payload;

    static std::shared_ptr<const holder_t> make_payload(V elements, const qen::shape& shape, element_owner owner) {
        const auto count = static_cast<std::int64_t>(elements.size());
        if (!shape.is_unknown() && count != shape.volume()) {
            throw_element_count(count, shape);
        }
        return std::make_shared<const holder_t>(holder_t{std::move(elements), shape, std::move(owner)});
    }

    qen::shape shape() const { return payload->shape; }

    // Numbers and dictionary handles: contiguous element bytes, read in units of the read width.
    contiguous_bytes bytes() const noexcept
        requires(!holds_views)
    {
        return {payload, reinterpret_cast<const std::uint8_t*>(payload->elements.data()),
                payload->elements.size() * sizeof(element_type)};
    }
    // Without a share of the payload: data() is on every bulk path.
    byte_span data() const noexcept
        requires(!holds_views)
    {
        return {reinterpret_cast<const std::uint8_t*>(payload->elements.data()),
                payload->elements.size() * sizeof(element_type)};
    }
    template <class U>
    U raw(std::int64_t i) const {
        if constexpr (holds_views) {
            throw_non_numeric(dtype_);
        } else {
            const std::size_t length = payload->elements.size() * sizeof(element_type);
            if (i < 0 || static_cast<std::uint64_t>(i) >= length / sizeof(U)) {
                throw_out_of_bounds(i, static_cast<std::int64_t>(length / sizeof(U)));
            }
            U value;
            std::memcpy(&value, reinterpret_cast<const std::uint8_t*>(payload->elements.data()) + i * sizeof(U),
                        sizeof(U));
            return value;
        }
    }
    iterator begin() const
        requires(!holds_views)
    {
        return bytes().begin(payload->shape, dtype_);
    }
    iterator end() const
        requires(!holds_views)
    {
        return bytes().end(payload->shape, dtype_);
    }
    array subscript(std::int64_t i) const {
        if constexpr (holds_views) {
            const std::int64_t rows = payload->shape.empty() ? 0 : payload->shape.front();
            if (i < 0 || i >= rows) {
                throw_out_of_bounds(i, rows);
            }
            const qen::shape row = payload->shape.row_shape();
            if (row.is_scalar()) {
                const auto& e = payload->elements[static_cast<std::size_t>(i)];
                return array::from_shared_data(payload, byte_span(reinterpret_cast<const std::uint8_t*>(e.data()), e.size()),
                                               qen::shape(), dtype_);
            }
            return views(i * row.volume(), row.volume(), row);
        } else {
            return bytes().subscript(i, payload->shape, dtype_);
        }
    }
    array range(std::int64_t first, std::int64_t last) const {
        if constexpr (holds_views) {
            const std::int64_t rows = payload->shape.empty() ? 0 : payload->shape.front();
            if (first < 0 || last < first || last > rows) {
                throw_out_of_bounds(first < 0 || last < first ? first : last, rows);
            }
            const std::int64_t stride = payload->shape.row_volume();
            return views(first * stride, (last - first) * stride, payload->shape.with_front(last - first));
        } else {
            return bytes().range(first, last, payload->shape, dtype_);
        }
    }

private:
    // A dense array of `count` element views from `first`, sharing this payload as its owner.
    array views(std::int64_t first, std::int64_t count, const qen::shape& shape) const;
};

}  // namespace nd::impl

namespace nd {

template <class V>
array array::from_vector_with_shape(V elements, const qen::shape& shape, element_owner owner) {
    using X = impl::vector_array_with_shape<V>;
    metadata meta;
    meta.ndim = static_cast<std::uint8_t>(shape.size());
    meta.dtype = X::dtype_;
    meta.is_packed = true;
    return from_impl(X{X::make_payload(std::move(elements), shape, std::move(owner))}, meta);
}

template <class V>
array impl::vector_array_with_shape<V>::views(std::int64_t first, std::int64_t count, const qen::shape& shape) const {
    const auto begin = payload->elements.begin() + first;
    return array::from_vector_with_shape(V(begin, begin + count), shape, payload);
}

}  // namespace nd
