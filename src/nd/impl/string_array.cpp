#include "nd/impl/string_array.hpp"

#include "nd/impl/contiguous.hpp"

namespace nd::impl {

template <class U>
U string_array::raw(std::int64_t i) const {
    if (i < 0 || static_cast<std::size_t>(i + 1) * sizeof(U) > text->size()) {
        throw_out_of_bounds(i, static_cast<std::int64_t>(text->size() / sizeof(U)));
    }
    U bits;
    std::memcpy(&bits, text->data() + i * sizeof(U), sizeof(U));
    return bits;
}

template std::uint8_t string_array::raw<std::uint8_t>(std::int64_t) const;
template std::uint16_t string_array::raw<std::uint16_t>(std::int64_t) const;
template std::uint32_t string_array::raw<std::uint32_t>(std::int64_t) const;
template std::uint64_t string_array::raw<std::uint64_t>(std::int64_t) const;

namespace {

metadata str_scalar_meta() {
    metadata meta;
    meta.dtype = dtype::str;
    meta.is_packed = true;
    return meta;
}

}  // namespace

array string_vector_array::subscript(std::int64_t i) const {
    if (i < 0 || static_cast<std::size_t>(i) >= state->strings.size()) {
        throw_out_of_bounds(i, static_cast<std::int64_t>(state->strings.size()));
    }
    return array::from_impl(string_array{std::make_shared<const std::string>(state->strings[static_cast<std::size_t>(i)])},
                            str_scalar_meta());
}

}  // namespace nd::impl

namespace nd {

array array::from_string(std::string text) {
    if (text.size() < storage_size) {
        array a;
        a.meta_ = impl::str_scalar_meta();
        a.meta_.kind = storage_kind::inline_value;
        a.set_payload_(text.data(), text.size());
        return a;
    }
    return from_impl(impl::string_array{std::make_shared<const std::string>(std::move(text))}, impl::str_scalar_meta());
}

array make_string_vector_array(std::vector<std::string> strings) {
    metadata meta;
    meta.ndim = 1;
    meta.dtype = dtype::str;
    meta.is_dynamic = true;
    const auto count = static_cast<std::int64_t>(strings.size());
    return array::from_impl(impl::string_vector_array{std::make_shared<const impl::string_vector_array::holder_t>(
                                impl::string_vector_array::holder_t{std::move(strings), qen::shape{count}})},
                            meta);
}

}  // namespace nd
