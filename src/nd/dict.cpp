#include "nd/dict.hpp"

#include "nd/array.hpp"
#include "nd/impl/scalar_array.hpp"

namespace nd {

std::string_view dict::holder_::serialize() const {
    impl::throw_not_implemented("serialize() method is not implemented for this array.");
}

const dict::holder_& dict::checked_() const {
    if (!impl_) {
        throw invalid_operation("Null dict");
    }
    return *impl_;
}

std::string_view dict::serialize() const { return checked_().serialize(); }
dict dict::to_json() const { return checked_().to_json(); }
std::vector<std::string> dict::keys() const { return checked_().keys(); }
bool dict::contains(std::string_view key) const { return checked_().contains(key); }
array dict::at(std::string_view key) const { return checked_().at(key); }

array make_dict_array(dict d) {
    metadata meta;
    meta.dtype = dtype::object;
    meta.is_packed = true;
    return array::from_impl(impl::scalar_array{std::move(d)}, meta);
}

template <>
dict array::read_<dict>(std::int64_t i) const {
    if (meta_.is_packed) {
        // Only object arrays hold handles; other bytes are never read as one.
        if (meta_.dtype != dtype::object || meta_.is_none) {
            impl::throw_not_implemented("Can't convert array value to dict.");
        }
        const byte_span bytes = data();
        if (i < 0 || static_cast<std::size_t>(i + 1) * sizeof(dict) > bytes.size()) {
            throw index_out_of_bounds(i, static_cast<std::int64_t>(bytes.size() / sizeof(dict)));
        }
        // Packed object data holds live handles; copying one adds a reference.
        return *reinterpret_cast<const dict*>(bytes.data() + static_cast<std::size_t>(i) * sizeof(dict));
    }
    if (meta_.is_dynamic) {
        const auto [row, j] = locate_row_(i);
        return row.read_<dict>(j);
    }
    if (is_null()) {
        impl::throw_null_array();
    }
    return holder()->dict_value(i);
}

}  // namespace nd
