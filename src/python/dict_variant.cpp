#include "python/dict_variant.hpp"

#include "python/convert.hpp"
#include "runtime/qen/const_json.hpp"

namespace base {

namespace {

bool compare(const nd::dict& left, const dict_variant& right, const char* host_method, bool negate) {
    if (const auto* element = std::get_if<nd::dict>(&right.value())) {
        return qen::json_values_equal(left.data(), element->data()) != negate;
    }
    const auto& host = std::get<pybind11::dict>(right.value());
    pybind11::object answer = host.attr(host_method)(py_core::dict_to_python(left, false));
    return answer.cast<bool>();
}

}  // namespace

bool operator==(const nd::dict& left, const dict_variant& right) { return compare(left, right, "__eq__", false); }

bool operator!=(const nd::dict& left, const dict_variant& right) { return compare(left, right, "__ne__", true); }

}  // namespace base
