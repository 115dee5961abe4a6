#include "nd/vector/contains.hpp"

#include "nd/containers/transformed_array.hpp"
#include "nd/ops/equal.hpp"
#include "nd/vector/elements.hpp"
#include "nd/vector/truth.hpp"

#include <string_view>

namespace nd {
namespace {

std::string_view text_of(const array& a) {
    const byte_span bytes = impl::evaluated_bytes(a);
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// A row matches when it equals the value in every element; a row that cannot be compared with
// it (another shape, no common dtype) is a row that does not match.
struct row_equals {
    array value;
    bool operator()(const array& row) const {
        try {
            return all_true(equal(value, row));
        } catch (const exception&) {
            return false;
        }
    }
};

}  // namespace

bool contains(const array& a, const array& b) {
    if (a.dtype() == dtype::str && b.dtype() == dtype::str && !a.is_dynamic() && !b.is_dynamic()) {
        const array text = eval(a);
        const array pattern = eval(b);
        return text_of(text).find(text_of(pattern)) != std::string_view::npos;
    }
    // any_true stops at the first row that matches; later rows are never compared.
    return any_true(impl::make_transformed_array(a, row_equals{b}));
}

}  // namespace nd
