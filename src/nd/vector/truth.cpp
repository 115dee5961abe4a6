#include "nd/vector/truth.hpp"

#include "nd/kernels/reduce.hpp"
#include "nd/vector/elements.hpp"

namespace nd {
namespace {

// Scan the packed bytes of a with the kernel of its dtype.
template <class Scan>
auto scan_packed(const array& a, Scan scan) {
    impl::require_numeric(a.dtype());
    const byte_span bytes = impl::evaluated_bytes(a);
    return visit_numeric(a.dtype(), [&]<class T>() {
        const impl::element_view<T> x(bytes);
        return scan(x.span());
    });
}

template <bool All>
bool truth(const array& a) {
    if (a.is_packed()) {
        return scan_packed(a, [](auto x) {
            return All ? kernels::all_nonzero(x) : kernels::any_nonzero(x);
        });
    }
    // Lazy arrays compute elements one at a time, up to the one that decides.
    const std::int64_t count = a.volume();
    for (std::int64_t i = 0; i < count; ++i) {
        if (a.value<bool>(i) != All) {
            return !All;
        }
    }
    return All;
}

std::vector<std::int64_t> flat_positions(const array& a) {
    std::vector<std::int64_t> out;
    scan_packed(a, [&](auto x) {
        kernels::nonzero_positions(x, out);
        return 0;
    });
    return out;
}

// Rows along the first axis, each tested on its first element.
std::vector<std::int64_t> row_positions(const array& a) {
    std::vector<std::int64_t> out;
    const iterator end = a.end();
    std::int64_t i = 0;
    for (iterator it = a.begin(); !(it == end); ++it, ++i) {
        try {
            const array row = *it;
            if (!row.is_null() && row.volume() != 0 && row.value<bool>(0)) {
                out.push_back(i);
            }
        } catch (const exception&) {
            // A row that cannot be read as a number does not qualify.
        }
    }
    return out;
}

}  // namespace

bool all_true(const array& a) { return truth<true>(a); }
bool any_true(const array& a) { return truth<false>(a); }

std::vector<std::int64_t> nonzero_indices(const array& a) {
    if (a.is_packed()) {
        return flat_positions(a);
    }
    if (a.is_null()) {
        throw invalid_operation("Null array");
    }
    if (!a.is_dynamic()) {
        // Positions must not depend on how the array is stored: a lazy array that evaluates
        // densely is scanned flat, like its packed form.
        try {
            return flat_positions(eval(a));
        } catch (const invalid_dynamic_eval&) {
        }
    }
    return row_positions(a);
}

}  // namespace nd
