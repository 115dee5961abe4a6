#include "nd/impl/vector_array.hpp"

#include "nd/impl/dense_array.hpp"

#include <boost/container/small_vector.hpp>

namespace nd {

array make_uint32_vector_array(std::vector<unsigned int> values) {
    const auto n = static_cast<std::int64_t>(values.size());
    return array::from_vector_with_shape(std::move(values), qen::shape{n});
}

array make_array_with_transform(array source, std::vector<std::int32_t> transform) {
    const qen::shape shape = source.shape();  // "Null array" for a null source
    metadata meta;
    meta.ndim = static_cast<std::uint8_t>(shape.size());
    meta.dtype = source.dtype();
    meta.is_dynamic = source.is_dynamic();
    meta.has_eval = true;
    return array::from_impl(impl::array_with_transform{std::move(source), std::move(transform)}, meta);
}

array shape_to_array(const array& a) {
    const qen::shape shape = a.shape();
    boost::container::small_vector<unsigned int, 4> values;
    for (std::size_t k = 0; k < shape.size(); ++k) {
        values.push_back(static_cast<unsigned int>(shape[k]));
    }
    const auto n = static_cast<std::int64_t>(values.size());
    return array::from_vector_with_shape(std::move(values), qen::shape{n});
}

}  // namespace nd
