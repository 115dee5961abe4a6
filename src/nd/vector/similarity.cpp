#include "nd/vector/similarity.hpp"

#include "nd/cast/cast.hpp"
#include "nd/containers/vector_array.hpp"
#include "nd/kernels/matmul.hpp"
#include "nd/kernels/reduce.hpp"
#include "nd/kernels/similarity.hpp"
#include "nd/ops/arithmetic.hpp"
#include "nd/vector/dot.hpp"
#include "nd/vector/elements.hpp"
#include "nd/vector/reduce.hpp"

#include <fmt/format.h>

namespace nd {

namespace {

// Two packed float32 vectors of one length, the common case of the query functions: the same
// kernels and roundings as the general path below, without its intermediate arrays.
bool plain_float_vectors(const array& a, const array& b) {
    if (!a.is_packed() || !b.is_packed() || a.dtype() != dtype::float32 || b.dtype() != dtype::float32 ||
        a.is_none() || b.is_none() || a.kind() == storage_kind::inline_value || b.kind() == storage_kind::inline_value) {
        return false;
    }
    const qen::shape sa = a.shape();
    const qen::shape sb = b.shape();
    return sa.size() == 1 && sb.size() == 1 && sa[0] == sb[0] && a.data().size() == std::size_t(sa[0]) * 4 &&
           b.data().size() == a.data().size();
}

}  // namespace

array cosine_similarity(array a, array b) {
    if (plain_float_vectors(a, b)) {
        const impl::element_view<float> x(a.data());
        const impl::element_view<float> y(b.data());
        float product = 0;
        kernels::matmul(x.data(), y.data(), &product, 1, x.size(), 1);
        const float norms = kernels::l2_norm(x.span()) * kernels::l2_norm(y.span());
        return array::scalar(product / norms);
    }
    array product = dot(a, b);
    array na = norm(std::move(a));
    array nb = norm(std::move(b));
    return divide(std::move(product), multiply(std::move(na), std::move(nb)));
}

array hamming_distance(array a, array b) {
    a = eval(impl::cast_to<std::uint8_t>(std::move(a)));
    b = eval(impl::cast_to<std::uint8_t>(std::move(b)));
    const byte_span la = impl::evaluated_bytes(a);
    const byte_span lb = impl::evaluated_bytes(b);
    byte_span reference;
    byte_span rows;
    if (la.size() == lb.size()) {
        reference = la;
        rows = lb;
    } else if (la.size() != 0 && lb.size() % la.size() == 0) {
        reference = la;
        rows = lb;
    } else if (lb.size() != 0 && la.size() % lb.size() == 0) {
        reference = lb;
        rows = la;
    } else {
        throw invalid_operation("Hamming distance requires arrays of the same size");
    }
    // Distances are 16-bit values: a row of 8192 bytes could differ in 65536 bits.
    constexpr std::size_t widest_row = 8191;
    if (reference.size() > widest_row) {
        throw invalid_operation(fmt::format(
            "Hamming distance requires rows of at most {} bytes, got {}", widest_row, reference.size()));
    }
    // Two empty operands are equal: one distance of 0.
    const std::size_t count = reference.empty() ? 1 : rows.size() / reference.size();
    std::vector<std::uint16_t> distances(count, 0);
    if (!reference.empty()) {
        kernels::hamming_rows(reference.data(), reference.size(), rows.data(), count, distances.data());
    }
    return make_vector_array(std::move(distances));
}

}  // namespace nd
