// The shape value of arrays, types and columns: up to three extents inline, a shared list for
// more, and the unknown shape (nothing about the dimensions is fixed). Extent -1 is an open
// extent; the single extent -2 reads as the unknown shape.
#pragma once

#include <boost/container/small_vector.hpp>
#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace qen {

class json;
class const_json;

class shape {
public:
    struct scalar_t {
        friend bool operator==(scalar_t, scalar_t) = default;
    };
    struct unknown_shape {
        friend bool operator==(unknown_shape, unknown_shape) = default;
    };
    using list = std::shared_ptr<const std::vector<std::int64_t>>;
    using extents_type = boost::container::small_vector<std::int64_t, 4>;

    // The scalar shape: exactly zero dimensions.
    shape() noexcept = default;
    shape(std::initializer_list<std::int64_t> extents) : shape(std::span(extents.begin(), extents.size())) {}
    explicit shape(std::span<const std::int64_t> extents);
    // Extents stored as 32 bits; no -2 rule (an unsigned extent cannot be -2).
    explicit shape(std::span<const std::uint32_t> extents);

    static shape unknown() noexcept {
        shape s;
        s.value_ = unknown_shape{};
        return s;
    }

    // Number of dimensions (0 for the scalar and the unknown shape).
    std::size_t size() const noexcept {
        switch (value_.index()) {
        case 1: return 1;
        case 2: return 2;
        case 3: return 3;
        case 4: return std::get<4>(value_)->size();
        default: return 0;
        }
    }
    bool empty() const noexcept { return size() == 0; }
    bool is_scalar() const noexcept { return value_.index() == 0; }
    bool is_unknown() const noexcept { return value_.index() == 5; }
    // True when the alternative keeps its extents in a shared list.
    bool is_shared_list() const noexcept { return value_.index() == 4; }

    // Extent at axis k; 0 for the scalar and unknown shapes. k must stay below size().
    std::int64_t operator[](std::size_t k) const noexcept {
        switch (value_.index()) {
        case 1: return std::get<1>(value_)[0];
        case 2: return std::get<2>(value_)[k];
        case 3: return std::get<3>(value_)[k];
        case 4: return (*std::get<4>(value_))[k];
        default: return 0;
        }
    }
    std::int64_t front() const noexcept { return (*this)[0]; }

    // Extents [first, last) as a new shape (the same alternative rules as construction).
    shape subshape(std::size_t first, std::size_t last) const;
    shape subshape(std::size_t first) const { return subshape(first, size()); }
    // The shape without its first extent (the shape of one row).
    shape row_shape() const { return size() <= 1 ? shape() : subshape(1); }

    extents_type extents() const;
    // Product of the extents (1 for no dimensions).
    std::int64_t volume() const noexcept;
    // Product of the extents after the first (1 for fewer than two dimensions).
    std::int64_t row_volume() const noexcept;

    // A copy with the first extent replaced.
    shape with_front(std::int64_t first) const;

    // The extents as a JSON array ([-2] for the unknown shape), and back.
    json to_json() const;
    static shape from_json(const const_json& value);

    // "(2, 3)", "()" or "(unknown)"; open extents print as None.
    std::string to_string() const;

    friend bool operator==(const shape& a, const shape& b) noexcept;

private:
    std::variant<scalar_t, std::array<std::int64_t, 1>, std::array<std::int64_t, 2>,
                 std::array<std::int64_t, 3>, list, unknown_shape>
        value_;
};

}  // namespace qen

// "{}" prints a shape as "[5, 2]" ("[]" for no dimensions); "{:n}" drops the brackets, and a
// specification after ":" applies to every extent ("{:n:>3}").
template <>
struct fmt::formatter<qen::shape> {
    constexpr auto parse(format_parse_context& ctx) -> decltype(ctx.begin()) {
        auto it = ctx.begin();
        if (it != ctx.end() && *it == 'n') {
            brackets_ = false;
            ++it;
        }
        if (it != ctx.end() && *it == ':') {
            ctx.advance_to(++it);
            return extent_.parse(ctx);
        }
        if (it != ctx.end() && *it != '}') {
            throw format_error("invalid format specifier");
        }
        return it;
    }

    template <class Context>
    auto format(const qen::shape& s, Context& ctx) const -> decltype(ctx.out()) {
        auto out = ctx.out();
        if (brackets_) {
            *out++ = '[';
        }
        for (std::size_t k = 0, n = s.size(); k < n; ++k) {
            if (k > 0) {
                *out++ = ',';
                *out++ = ' ';
            }
            ctx.advance_to(out);
            out = extent_.format(s[k], ctx);
        }
        if (brackets_) {
            *out++ = ']';
        }
        return out;
    }

private:
    bool brackets_ = true;
    fmt::formatter<std::int64_t> extent_;
};
