#include "nd/ops/equal.hpp"

#include "nd/cast/cast.hpp"
#include "nd/convert.hpp"
#include "nd/dict.hpp"
#include "nd/vector/elements.hpp"
#include "nd/json/json_array.hpp"

#include <boost/container/vector.hpp>

#include <cstring>

namespace nd {
namespace {

[[noreturn]] void throw_shape_mismatch() {
    throw invalid_operation("Can't apply operation on arrays with different shapes.");
}

// The shape of the result, and whether each side pairs one element with every other.
struct pairing {
    qen::shape shape;
    bool left_single = false, right_single = false;
};

pairing pair_shapes(const qen::shape& l, const qen::shape& r) {
    if (l.size() != 0 && r.size() != 0 && !(l == r)) {
        throw_shape_mismatch();
    }
    return {l.size() != 0 ? l : r, l.size() == 0, r.size() == 0};
}

template <class Element, class Equal>
array compare(const pairing& p, std::size_t left_count, std::size_t right_count, Element left, Element right,
              Equal eq) {
    const std::size_t count = static_cast<std::size_t>(p.shape.volume());
    if ((p.left_single ? left_count < 1 : left_count < count) || (p.right_single ? right_count < 1 : right_count < count)) {
        throw_shape_mismatch();
    }
    if (p.shape.size() == 0) {
        return array::scalar(bool(eq(left(0), right(0))));
    }
    boost::container::vector<bool> out(count);
    for (std::size_t i = 0; i < count; ++i) {
        out[i] = eq(left(p.left_single ? 0 : i), right(p.right_single ? 0 : i));
    }
    return array::from_vector_with_shape(std::move(out), p.shape);
}

// One element as a comparable value: 16-bit floats widened, bool bytes as truth values.
template <class T, class K>
auto comparable(K x) {
    if constexpr (std::is_same_v<T, bool>) {
        return x != 0;
    } else if constexpr (is_f16_v<T>) {
        return x.to_float();
    } else {
        return x;
    }
}

template <class T>
array equal_numbers(array left, array right) {
    left = eval(impl::cast_to<T>(std::move(left)));
    right = eval(impl::cast_to<T>(std::move(right)));
    const impl::element_view<T> a(impl::evaluated_bytes(left));
    const impl::element_view<T> b(impl::evaluated_bytes(right));
    auto at = [](const impl::element_view<T>& v) {
        return [&v](std::size_t i) { return comparable<T>(v.data()[i]); };
    };
    return compare(pair_shapes(left.shape(), right.shape()), a.size(), b.size(), at(a), at(b),
                   [](auto x, auto y) { return x == y; });
}

array equal_dicts(const array& left, const array& right) {
    const auto count_of = [](const array& a) { return static_cast<std::size_t>(a.volume()); };
    const auto at = [](const array& a) { return [&a](std::size_t i) { return a.value<dict>(std::int64_t(i)); }; };
    return compare(pair_shapes(left.shape(), right.shape()), count_of(left), count_of(right), at(left), at(right),
                   [](const dict& x, const dict& y) { return x.get() == y.get() || dicts_equal(x, y); });
}

}  // namespace

array equal(array left, array right) {
    if (left.is_null() || right.is_null()) {
        throw invalid_operation("Null array");
    }
    const nd::dtype d = promote(left.dtype(), right.dtype());
    if (d == dtype::bytes) {
        throw non_comparable_dtype("Dtype {} is not comparable.", dtype_name(d));
    }
    if (d == dtype::unknown) {
        throw unknown_dtype();
    }
    if (left.is_none() || right.is_none()) {
        return left;
    }
    if (d == dtype::str) {
        const array a = eval(std::move(left));
        const array b = eval(std::move(right));
        const byte_span x = impl::evaluated_bytes(a);
        const byte_span y = impl::evaluated_bytes(b);
        return array::scalar(x.size() == y.size() && (x.empty() || std::memcmp(x.data(), y.data(), x.size()) == 0));
    }
    if (d == dtype::object) {
        return equal_dicts(left, right);
    }
    return visit_numeric(d, [&]<class T>() { return equal_numbers<T>(std::move(left), std::move(right)); });
}

}  // namespace nd
