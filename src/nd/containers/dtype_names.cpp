// Reading dtypes from their names: the canonical names of the dtype table and the aliases that
// stored types use ("str32" and "text" for str; "Any", "List" and "object" for object).
#include "nd/types/type.hpp"

#include "runtime/base/log.hpp"
#include "runtime/qen/const_json.hpp"

#include <array>
#include <utility>

namespace nd {

nd::dtype array_dtype_from_name(std::string_view name) {
    // Every name is compared exactly: no case folding, no trimming.
    static constexpr std::array<std::pair<std::string_view, nd::dtype>, 21> names = {{
        {"bool", dtype::boolean},   {"uint8", dtype::uint8},     {"uint16", dtype::uint16},
        {"uint32", dtype::uint32},  {"uint64", dtype::uint64},   {"int8", dtype::int8},
        {"int16", dtype::int16},    {"int32", dtype::int32},     {"int64", dtype::int64},
        {"float32", dtype::float32}, {"float64", dtype::float64}, {"float16", dtype::float16},
        {"bfloat16", dtype::bfloat16}, {"str", dtype::str},      {"str32", dtype::str},
        {"text", dtype::str},       {"Any", dtype::object},      {"List", dtype::object},
        {"object", dtype::object},  {"bytes", dtype::bytes},     {"", dtype::unknown},
    }};
    for (const auto& [candidate, d] : names) {
        if (candidate == name && d != dtype::unknown) {
            return d;
        }
    }
    throw unknown_dtype("Unknown dtype: {}", name);
}

nd::dtype array_dtype_from_name(const qen::const_json& value) {
    if (value.is_null() || (value.is_object() && value.size() == 0)) {
        base::log_message(base::log_level::warning, "velari", "null datatype");
        return dtype::unknown;
    }
    if (!value.is_string()) {
        throw unknown_dtype("Unknown dtype: {}", value.to_string());
    }
    return array_dtype_from_name(value.as_string());
}

}  // namespace nd
