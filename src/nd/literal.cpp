#include "nd/literal.hpp"

#include "nd/convert.hpp"

#include <fmt/format.h>

namespace nd {

namespace {

void append_literal(std::string& out, const array& a) {
    out += "ARRAY[";
    if (!a.is_scalar()) {
        for (std::int64_t i = 0, n = a.size(); i < n; ++i) {
            if (i > 0) {
                out += ", ";
            }
            append_literal(out, a[i]);
        }
    } else {
        visit_numeric(a.dtype(), [&]<class T>() {
            const T v = a.value<T>(0);
            if constexpr (std::is_same_v<T, bool>) {
                out += v ? "1" : "0";
            } else if constexpr (std::is_integral_v<T>) {
                fmt::format_to(std::back_inserter(out), "{}", static_cast<std::conditional_t<std::is_signed_v<T>, std::int64_t, std::uint64_t>>(v));
            } else {
                fmt::format_to(std::back_inserter(out), "{:.6f}", widen(v));
            }
        });
    }
    out += "]";
}

}  // namespace

std::string array_to_literal(const array& a) {
    std::string out;
    append_literal(out, a);
    return out;
}

}  // namespace nd
