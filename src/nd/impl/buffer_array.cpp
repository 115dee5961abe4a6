#include "nd/impl/buffer_array.hpp"

#include "nd/impl/scalar_array.hpp"

namespace nd {

array make_buffer_array(base::read_buffer bytes, const qen::shape& shape, nd::dtype dtype) {
    if (dtype == dtype::object) {
        if (bytes.empty()) {
            return make_none_array(dtype::object, static_cast<std::uint8_t>(shape.size()));
        }
        return make_dict_array(make_unsafe_serialized_dict(std::move(bytes)));
    }
    const std::uint8_t width = element_width(dtype);
    if (is_numeric(dtype)) {
        const std::int64_t volume = shape.volume();
        std::uint64_t needed = 0;
        if (shape.is_unknown() || volume < 0 || __builtin_mul_overflow(static_cast<std::uint64_t>(volume), width, &needed) ||
            needed != bytes.size()) {
            throw exception("A buffer of {} bytes does not hold a {} array of shape {} ({} bytes).", bytes.size(),
                            dtype_name(dtype), shape.to_string(), needed);
        }
    }
    return array::from_shared_data(bytes.owner(), bytes.span(), shape, dtype);
}

array make_flat_buffer_array(base::read_buffer bytes, nd::dtype dtype) {
    if (dtype == dtype::object) {
        throw exception("Can't make an object array over raw bytes.");
    }
    const std::uint8_t width = element_width(dtype);
    const auto extent = static_cast<std::int64_t>(bytes.size() / width);
    return array::from_shared_data(bytes.owner(), bytes.span(), qen::shape{extent}, dtype);
}

}  // namespace nd
