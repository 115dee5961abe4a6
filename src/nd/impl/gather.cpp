#include "nd/impl/gather.hpp"

#include "nd/impl/dense_array.hpp"

#include <boost/container/vector.hpp>

#include <string>
#include <vector>

namespace nd::impl {
namespace {

struct piece {
    std::size_t offset;
    std::size_t length;
};

// Append every element of a (row-major) to the buffer, recording where each one lies.
void collect(const array& a, std::string& buffer, std::vector<piece>& pieces) {
    if (a.is_null()) {
        throw_null_array();
    }
    if (a.is_scalar()) {
        const byte_span bytes = a.data();
        pieces.push_back({buffer.size(), bytes.size()});
        buffer.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return;
    }
    const std::int64_t rows = a.size();
    for (std::int64_t i = 0; i < rows; ++i) {
        collect(a[i], buffer, pieces);
    }
}

template <class E>
array views_over(std::shared_ptr<const std::string> buffer, const std::vector<piece>& pieces, const qen::shape& shape) {
    boost::container::vector<E> elements;
    elements.reserve(pieces.size());
    for (const piece& p : pieces) {
        if constexpr (std::is_same_v<E, std::string_view>) {
            elements.emplace_back(buffer->data() + p.offset, p.length);
        } else {
            elements.emplace_back(reinterpret_cast<const std::uint8_t*>(buffer->data()) + p.offset, p.length);
        }
    }
    return array::from_vector_with_shape(std::move(elements), shape, std::move(buffer));
}

}  // namespace

array gather_non_numeric(const array& a) {
    const qen::shape shape = a.shape();
    const nd::dtype d = a.dtype();
    if (d == nd::dtype::object) {
        const std::int64_t n = shape.volume();
        boost::container::vector<dict> elements;
        elements.reserve(static_cast<std::size_t>(n));
        for (std::int64_t i = 0; i < n; ++i) {
            elements.push_back(a.value<dict>(i));
        }
        return array::from_vector_with_shape(std::move(elements), shape);
    }
    auto buffer = std::make_shared<std::string>();
    std::vector<piece> pieces;
    pieces.reserve(static_cast<std::size_t>(shape.volume()));
    collect(a, *buffer, pieces);
    if (static_cast<std::int64_t>(pieces.size()) != shape.volume()) {
        throw invalid_dynamic_eval_shapes_missmatch();
    }
    if (d == nd::dtype::str) {
        return views_over<std::string_view>(std::move(buffer), pieces, shape);
    }
    if (d == nd::dtype::bytes) {
        return views_over<std::span<const std::uint8_t>>(std::move(buffer), pieces, shape);
    }
    throw_non_numeric(d);
}

}  // namespace nd::impl
