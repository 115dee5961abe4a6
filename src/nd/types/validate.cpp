#include "nd/types/validate.hpp"

#include "nd/cast/cast.hpp"
#include "nd/impl/dynamic_array.hpp"
#include "nd/impl/scalar_array.hpp"

#include <map>

namespace nd {

namespace {

bool compatible(nd::dtype value, nd::dtype expected) {
    return value == expected || (is_numeric(value) && is_numeric(expected));
}

// The dimension count of a type as an 8-bit number (255: any).
std::uint8_t type_ndim(const type& t) { return static_cast<std::uint8_t>(t.shape().size()); }

bool accepts_anything(const type& t) { return t.shape().is_unknown() || type_ndim(t) == 255; }

void check_none_for_scalar(const type& t) {
    const nd::dtype d = t.schema_ptr() != nullptr ? dtype::object : t.element_dtype();
    if (t.schema_ptr() != nullptr || (d != dtype::str && d != dtype::bytes && d != dtype::unknown)) {
        throw invalid_operation("None value for scalar type");
    }
}

void check_dtype(nd::dtype value, nd::dtype expected) {
    if (!compatible(value, expected)) {
        throw cannot_cast_dtype(dtype_name(value), dtype_name(expected));
    }
}

void validate_dict(const schema& s, const dict& d) {
    const std::vector<std::string> keys = d.keys();
    if (s.size() != keys.size()) {
        throw exception("Schema has {} key(s), while provided {}.", s.size(), keys.size());
    }
    for (const std::string& key : keys) {
        const array value = d.at(key);
        if (!s.contains(key)) {
            throw exception("Key '{}' does not exists in schema.", key);
        }
        const type& member = s.at(key);
        if (!value.is_none() && !compatible(value.dtype(), member.element_dtype())) {
            throw cannot_cast_dtype(dtype_name(value.dtype()),
                                    fmt::format("{} for key '{}'", dtype_name(member.element_dtype()), key));
        }
        validate_type(member, value);
    }
}

// Every dictionary of an object value, in row-major order.
template <class F>
void for_each_dict(const array& value, F&& f) {
    array source = value;
    if (!source.is_packed() && !source.is_dynamic()) {
        source = eval(value);
    }
    for (std::int64_t i = 0, n = source.volume(); i < n; ++i) {
        f(source.value<dict>(i));
    }
}

array none_for(const type& t, nd::dtype d) {
    return make_none_array(d, t.shape().is_unknown() ? 255 : type_ndim(t));
}

dict convert_dict(const schema& s, const dict& d) {
    std::map<std::string, array> converted;
    for (const std::string& key : d.keys()) {
        converted.emplace(key, convert_to_type(s.at(key), d.at(key)));
    }
    return dict::from_map(std::move(converted));
}

}  // namespace

void validate_type(const type& t, const array& value) {
    if (accepts_anything(t)) {
        return;
    }
    const std::uint8_t n = type_ndim(t);
    if (value.is_null()) {
        impl::throw_null_array();
    }
    if (value.is_none()) {
        if (n > 0) {
            return;
        }
        check_none_for_scalar(t);
    }
    if (n != value.ndim()) {
        throw invalid_type_dimensions(n, value.ndim());
    }
    if (value.dtype() == dtype::object && t.schema_ptr() != nullptr && !value.is_none()) {
        const schema& s = *t.schema_ptr();
        for_each_dict(value, [&](const dict& d) { validate_dict(s, d); });
    }
    if (value.is_none()) {
        return;
    }
    check_dtype(value.dtype(), t.element_dtype());
}

void validate_batch_type(const type& t, const array& batch) {
    if (accepts_anything(t)) {
        return;
    }
    const std::uint8_t n = type_ndim(t);
    bool any_none = batch.is_none();
    bool all_none = batch.is_none();
    if (batch.is_dynamic()) {
        any_none = false;
        all_none = true;
        for (auto it = batch.begin(), end = batch.end(); it != end && (all_none || !any_none); ++it) {
            const bool none = (*it).is_none();
            any_none = any_none || none;
            all_none = all_none && none;
        }
    }
    if (n > 0 && all_none) {
        return;
    }
    if (n == 0 && any_none) {
        check_none_for_scalar(t);
    }
    if (n + 1 != batch.ndim()) {
        throw invalid_type_dimensions(n + 1, batch.ndim());
    }
    if (batch.dtype() == dtype::object) {
        for (const array& row : batch) {
            validate_type(t, row);
        }
    }
    if (!all_none) {
        check_dtype(batch.dtype(), t.element_dtype());
    }
}

array convert_to_type(const type& t, const array& value) {
    if (value.is_none()) {
        return none_for(t, t.element_dtype());
    }
    if (t.schema_ptr() != nullptr) {
        return convert_to_schema(t, value);
    }
    return cast(t.element_dtype(), value);
}

array convert_to_schema(const type& t, const array& value) {
    const schema* s = t.schema_ptr();
    if (s == nullptr) {
        return value;
    }
    if (value.is_null()) {
        impl::throw_null_array();
    }
    if (value.is_scalar()) {
        return make_dict_array(convert_dict(*s, eval(value).value<dict>(0)));
    }
    std::vector<array> rows;
    rows.reserve(static_cast<std::size_t>(value.size()));
    for (const array& row : value) {
        rows.push_back(convert_to_schema(t, row));
    }
    return make_dynamic_array(std::move(rows));
}

array convert_batch_to_type(const type& t, const array& batch) {
    if (t.schema_ptr() == nullptr && !batch.is_dynamic()) {
        return cast_value(t.element_dtype(), batch);
    }
    std::vector<array> rows;
    rows.reserve(static_cast<std::size_t>(batch.size()));
    for (const array& row : batch) {
        if (row.is_none()) {
            rows.push_back(none_for(t, t.element_dtype()));
        } else if (t.schema_ptr() != nullptr) {
            rows.push_back(convert_to_schema(t, row));
        } else {
            rows.push_back(cast(t.element_dtype(), row));
        }
    }
    return make_dynamic_array(std::move(rows));
}

}  // namespace nd
