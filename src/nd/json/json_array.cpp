#include "nd/json/json_array.hpp"

#include "nd/convert.hpp"
#include "nd/impl/scalar_array.hpp"
#include "runtime/qen/rapidjson.ipp"

#include <fmt/format.h>

namespace nd {

namespace {

std::string json_text(qen::json_cref value) {
    switch (value.kind()) {
    case qen::json_kind::null: return {};
    case qen::json_kind::boolean: return value.as_bool() ? "true" : "false";
    case qen::json_kind::int64: return fmt::to_string(value.as_int64());
    case qen::json_kind::uint64: return fmt::to_string(value.as_uint64());
    case qen::json_kind::double_number: return fmt::format("{:f}", value.as_double());
    case qen::json_kind::string: return std::string(value.as_string());
    default: return value.to_string();
    }
}

}  // namespace

non_array_json::non_array_json(qen::json_cref value) : exception("The given json '{}' is not an array.", json_text(value)) {}

dict make_const_json_dict(qen::const_json value);

array from_json(const qen::const_json& value) {
    const rapidjson::Value& v = value.rapid_value();
    if (v.IsNull()) {
        return make_none_array(dtype::object, 0);
    }
    if (v.IsObject()) {
        return make_dict_array(make_const_json_dict(value));
    }
    if (v.IsBool()) {
        return array::scalar(v.GetBool());
    }
    if (v.IsDouble()) {
        return array::scalar(v.GetDouble());
    }
    if (v.IsInt64()) {
        const std::int64_t i = v.GetInt64();
        // [2^31, 2^32) reads as uint64; every other integer that fits int64 as int64.
        if (i >= (std::int64_t{1} << 31) && i < (std::int64_t{1} << 32)) {
            return array::scalar(static_cast<std::uint64_t>(i));
        }
        return array::scalar(i);
    }
    if (v.IsUint64()) {
        return array::scalar(v.GetUint64());
    }
    if (v.IsString()) {
        return array::from_string(std::string(v.GetString(), v.GetStringLength()));
    }
    metadata meta;
    meta.ndim = 255;
    meta.dtype = dtype::object;
    meta.is_dynamic = true;
    return array::from_impl(impl::json_array{std::make_shared<const qen::const_json>(value)}, meta);
}

namespace impl {

array json_array::element(std::int64_t i) const {
    if (i < 0 || static_cast<std::size_t>(i) >= value->size() || !value->is_array()) {
        throw qen::exception("Index out of range");
    }
    return from_json((*value)[static_cast<std::size_t>(i)]);
}

namespace {

qen::const_json scalar_json(const auto& setter) {
    auto document = std::make_shared<rapidjson::Document>();
    setter(*document);
    return {std::move(document), nullptr};
}

}  // namespace

qen::const_json array_to_json(const array& a) {
    if (a.is_none()) {
        return scalar_json([](rapidjson::Document& d) { d.SetNull(); });
    }
    const qen::shape shape = a.shape();
    if (!shape.is_scalar()) {
        std::vector<qen::const_json> values;
        for (std::int64_t i = 0; i < (shape.is_unknown() ? 0 : shape.front()); ++i) {
            values.push_back(array_to_json(a[i]));
        }
        return qen::const_json::from_array(values);
    }
    switch (a.dtype()) {
    case dtype::boolean: return scalar_json([&](rapidjson::Document& d) { d.SetBool(a.value<bool>(0)); });
    case dtype::uint8:
    case dtype::uint16:
    case dtype::uint32: return scalar_json([&](rapidjson::Document& d) { d.SetUint(a.value<std::uint32_t>(0)); });
    case dtype::uint64: return scalar_json([&](rapidjson::Document& d) { d.SetUint64(a.value<std::uint64_t>(0)); });
    case dtype::int8:
    case dtype::int16:
    case dtype::int32: return scalar_json([&](rapidjson::Document& d) { d.SetInt(a.value<std::int32_t>(0)); });
    case dtype::int64: return scalar_json([&](rapidjson::Document& d) { d.SetInt64(a.value<std::int64_t>(0)); });
    case dtype::float32:
    case dtype::float64:
    case dtype::bfloat16:
    case dtype::float16: return scalar_json([&](rapidjson::Document& d) { d.SetDouble(a.value<double>(0)); });
    case dtype::str: {
        const array evaluated = eval(a);  // keeps an inline text alive while it is copied
        const byte_span text = evaluated.data();
        return qen::const_json::from_string(reinterpret_cast<const char*>(text.data()), text.size());
    }
    case dtype::object: {
        const dict d = a.value<dict>(0);
        if (d.is_null()) {
            return scalar_json([](rapidjson::Document& doc) { doc.SetNull(); });
        }
        return d.get()->json_available() ? d.data() : d.to_json().data();
    }
    case dtype::bytes:
    case dtype::unknown:
        throw invalid_operation(fmt::format("Can't convert array of dtype '{}' to json", dtype_name(a.dtype())));
    default: throw unknown_dtype();
    }
}

}  // namespace impl

}  // namespace nd
