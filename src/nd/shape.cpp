#include "nd/shape.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

namespace qen {

namespace {

template <class Extent>
void assign(auto& value, std::span<const Extent> extents) {
    const auto at = [&](std::size_t k) { return static_cast<std::int64_t>(extents[k]); };
    switch (extents.size()) {
    case 0: value = shape::scalar_t{}; break;
    case 1: value = std::array<std::int64_t, 1>{at(0)}; break;
    case 2: value = std::array<std::int64_t, 2>{at(0), at(1)}; break;
    case 3: value = std::array<std::int64_t, 3>{at(0), at(1), at(2)}; break;
    default:
        value = std::make_shared<const std::vector<std::int64_t>>(extents.begin(), extents.end());
    }
}

}  // namespace

shape::shape(std::span<const std::int64_t> extents) {
    if (extents.size() == 1 && extents[0] == -2) {
        value_ = unknown_shape{};
        return;
    }
    assign(value_, extents);
}

shape::shape(std::span<const std::uint32_t> extents) { assign(value_, extents); }

shape shape::subshape(std::size_t first, std::size_t last) const {
    const extents_type all = extents();
    last = std::min(last, all.size());
    if (first >= last) {
        return shape();
    }
    return shape(std::span<const std::int64_t>(all.data() + first, last - first));
}

shape::extents_type shape::extents() const {
    extents_type out;
    const std::size_t n = size();
    out.reserve(n);
    for (std::size_t k = 0; k < n; ++k) {
        out.push_back((*this)[k]);
    }
    return out;
}

namespace {

// Product of extents [first, n); saturates instead of overflowing.
std::int64_t product_from(const shape& s, std::size_t first) noexcept {
    std::int64_t product = 1;
    for (std::size_t k = first, n = s.size(); k < n; ++k) {
        const std::int64_t e = s[k];
        if (__builtin_mul_overflow(product, e, &product)) {
            const bool negative = (product < 0) != (e < 0);
            return negative ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
        }
    }
    return product;
}

}  // namespace

std::int64_t shape::volume() const noexcept { return product_from(*this, 0); }

std::int64_t shape::row_volume() const noexcept { return product_from(*this, 1); }

shape shape::with_front(std::int64_t first) const {
    extents_type all = extents();
    if (all.empty()) {
        all.push_back(first);
    } else {
        all[0] = first;
    }
    return shape(std::span<const std::int64_t>(all.data(), all.size()));
}

std::string shape::to_string() const {
    if (is_unknown()) {
        return "(unknown)";
    }
    std::string out = "(";
    for (std::size_t k = 0, n = size(); k < n; ++k) {
        if (k > 0) {
            out += ", ";
        }
        const std::int64_t e = (*this)[k];
        out += e == -1 ? std::string("None") : fmt::to_string(e);
    }
    out += ")";
    return out;
}

bool operator==(const shape& a, const shape& b) noexcept {
    if (a.is_unknown() || b.is_unknown()) {
        return a.is_unknown() && b.is_unknown();
    }
    const std::size_t n = a.size();
    if (n != b.size()) {
        return false;
    }
    for (std::size_t k = 0; k < n; ++k) {
        if (a[k] != b[k]) {
            return false;
        }
    }
    return true;
}

}  // namespace qen
