#include "nd/vector/dot.hpp"

#include "nd/cast/cast.hpp"
#include "nd/kernels/matmul.hpp"
#include "nd/ops/arithmetic.hpp"
#include "nd/vector/elements.hpp"

#include <boost/container/small_vector.hpp>
#include <boost/container/vector.hpp>

namespace nd {
namespace {

// Shape as dot reads it: an inline value has no dimensions, a null array fails.
qen::shape operand_shape(const array& a) {
    if (a.is_null()) {
        throw invalid_operation("Null array");
    }
    return a.shape();
}

[[noreturn]] void throw_length_mismatch() {
    throw invalid_operation("Can't compute dot product of different length arrays.");
}

std::int64_t product(const qen::shape& s, std::size_t first, std::size_t last) {
    std::int64_t p = 1;
    for (std::size_t k = first; k < last; ++k) {
        p *= s[k];
    }
    return p;
}

template <class T>
array matmul(const array& lhs, const array& rhs, const qen::shape& sa, const qen::shape& sb) {
    if (sa.size() == 0 || sb.size() == 0 || sa[sa.size() - 1] != sb[0]) {
        throw_length_mismatch();
    }
    boost::container::small_vector<std::int64_t, 4> dims;
    for (std::size_t k = 0; k + 1 < sa.size(); ++k) {
        dims.push_back(sa[k]);
    }
    for (std::size_t k = 1; k < sb.size(); ++k) {
        dims.push_back(sb[k]);
    }
    const std::int64_t inner = sb[0];
    const std::int64_t rows = product(sa, 0, sa.size() - 1);
    const std::int64_t cols = product(sb, 1, sb.size());
    using K = impl::kernel_element_t<T>;
    const impl::element_view<T> a(impl::evaluated_bytes(lhs));
    const impl::element_view<T> b(impl::evaluated_bytes(rhs));
    // Never read past the operands, whatever their holders claim.
    if (std::int64_t(a.size()) < rows * inner || std::int64_t(b.size()) < inner * cols) {
        throw_length_mismatch();
    }
    if (dims.empty()) {
        // Two vectors: the one result element is stored inline, without an allocation.
        K value;
        if constexpr (std::is_same_v<T, bool>) {
            kernels::matmul_bool(a.data(), b.data(), &value, 1, std::size_t(inner), 1);
            return array::scalar(value != 0);
        } else {
            kernels::matmul(a.data(), b.data(), &value, 1, std::size_t(inner), 1);
            return array::scalar<T>(value);
        }
    }
    // Every kernel writes each result element, so the vector need not be zeroed first.
    boost::container::vector<T> out(std::size_t(rows * cols), boost::container::default_init);
    K* c = reinterpret_cast<K*>(out.data());
    if constexpr (std::is_same_v<T, bool>) {
        kernels::matmul_bool(a.data(), b.data(), c, std::size_t(rows), std::size_t(inner),
                             std::size_t(cols));
    } else {
        kernels::matmul(a.data(), b.data(), c, std::size_t(rows), std::size_t(inner),
                        std::size_t(cols));
    }
    return array::from_vector_with_shape(std::move(out),
                                         qen::shape(std::span<const std::int64_t>(dims.data(), dims.size())));
}

}  // namespace

array multiply(array a, array b) { return multiplies(std::move(a), std::move(b)); }

array dot(array a, array b) {
    const qen::shape sb = operand_shape(b);
    const qen::shape sa = operand_shape(a);
    if (sb.size() == 0 && sa.size() == 0) {
        return multiply(std::move(a), std::move(b));
    }
    if (sb.size() == 0 || sa.size() == 0 || sa[sa.size() - 1] != sb[0]) {
        throw_length_mismatch();
    }
    const nd::dtype d = promote(a.dtype(), b.dtype());
    // Evaluation can reveal dimensions a lazy or ragged operand did not report: shapes of
    // operands that were not packed are read again.
    const bool a_packed = a.is_packed() && a.dtype() == d;
    const bool b_packed = b.is_packed() && b.dtype() == d;
    a = eval(cast(d, std::move(a)));
    b = eval(cast(d, std::move(b)));
    impl::require_numeric(d);
    const qen::shape ea = a_packed ? sa : a.shape();
    const qen::shape eb = b_packed ? sb : b.shape();
    return visit_numeric(d, [&]<class T>() { return matmul<T>(a, b, ea, eb); });
}

}  // namespace nd
