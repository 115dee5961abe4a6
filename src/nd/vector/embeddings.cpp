#include "nd/vector/embeddings.hpp"

#include "nd/cast/cast.hpp"
#include "nd/containers/vector_array.hpp"
#include "nd/kernels/similarity.hpp"
#include "nd/vector/elements.hpp"

#include <fmt/format.h>

#include <stdexcept>

namespace nd {
namespace {

void require_not_null(const array& a) {
    if (a.is_null()) {
        throw invalid_operation("Null array");
    }
}

// The float32 elements of a, converted and evaluated.
array as_float32(array a) { return eval(impl::cast_to<float>(std::move(a))); }

bool is_float16_or_32(nd::dtype d) { return d == dtype::float32 || d == dtype::float16; }

}  // namespace

array binary_quantize(array a) {
    require_not_null(a);
    a = as_float32(std::move(a));
    const impl::element_view<float> values(impl::evaluated_bytes(a));
    if (values.size() % 8 != 0) {
        throw invalid_operation("Quantization requires arrays of size divisible by 8");
    }
    return from_byte_vector(kernels::binary_quantize_bits(values.data(), values.size()));
}

array pool_embeddings(array a, std::uint64_t dim) {
    require_not_null(a);
    // Shapes are read leniently: no dimensions answer 0, one dimension answers its length.
    const qen::shape s = a.shape();
    const std::int64_t rows = s.size() == 0 ? 0 : s[0];
    const std::int64_t width = s.size() == 0 ? 0 : (s.size() == 1 ? s[0] : s[1]);
    if (width < 0 || std::uint64_t(width) != dim) {
        throw std::invalid_argument(fmt::format(
            "Input vector dimension does not match the specified dimension. shape: ({}, {}) | dim: {}",
            rows, width, dim));
    }
    if (rows < 32) {
        return a;
    }
    a = as_float32(std::move(a));
    const impl::element_view<float> x(impl::evaluated_bytes(a));
    const std::uint64_t needed = std::uint64_t(rows) * dim;
    if (x.size() < needed) {
        throw invalid_operation(fmt::format(
            "Pooling needs {} float32 values for a ({}, {}) matrix, the array holds {}", needed, rows,
            dim, x.size()));
    }
    std::vector<float> out(32 * dim);
    kernels::pool_rows32(x.data(), std::size_t(rows), std::size_t(dim), out.data());
    return from_float_vector(std::move(out));
}

array maxsim(array document, array query) {
    if (!is_float16_or_32(query.dtype()) || !is_float16_or_32(document.dtype())) {
        throw invalid_operation("maxsim requires float16 or float32 arrays");
    }
    const qen::shape qs = query.shape();
    const qen::shape ds = document.shape();
    if (qs.size() != 2 || ds.size() != 2) {
        throw invalid_operation("maxsim requires 2D arrays");
    }
    if (qs[0] == 0 || ds[0] == 0) {
        throw invalid_operation("shape()[0] for query or document was 0");
    }
    const auto query_length = std::uint32_t(query[0].size());
    const auto document_length = std::uint32_t(document[0].size());
    if (query_length != document_length) {
        throw invalid_operation(fmt::format("dimensions of query and document are different: ({} != {})",
                                            query_length, document_length));
    }
    query = as_float32(std::move(query));
    document = as_float32(std::move(document));
    const impl::element_view<float> q(impl::evaluated_bytes(query));
    const impl::element_view<float> d(impl::evaluated_bytes(document));
    // Rows of length 0 hold nothing to compare: the score is 0.
    if (query_length == 0) {
        return array::scalar(0.0f);
    }
    const std::int32_t length = std::int32_t(query_length);
    return array::scalar(kernels::maxsim(q.data(), q.size() / query_length, d.data(),
                                         d.size() / query_length, length));
}

array maxsim_float_128(array document, array query) {
    query = eval(std::move(query));
    document = eval(std::move(document));
    const impl::element_view<float> q(impl::evaluated_bytes(query));
    const impl::element_view<float> d(impl::evaluated_bytes(document));
    return array::scalar(kernels::maxsim_float_128(q.data(), q.size() / 128, d.data(), d.size() / 128));
}

array maxsim_binary_128(array document, array query) {
    query = eval(std::move(query));
    document = eval(std::move(document));
    const byte_span q = impl::evaluated_bytes(query);
    const byte_span d = impl::evaluated_bytes(document);
    return array::scalar(kernels::maxsim_binary_128(q.data(), q.size() / 16, d.data(), d.size() / 16));
}

}  // namespace nd
