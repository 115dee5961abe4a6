// The right operand of the Dict class's comparisons: a Python dict or a dictionary element. The
// Python dict is tried first, then the Dict class, each first without and then with implicit
// conversion.
#pragma once

#include <pybind11/pybind11.h>

#include "nd/dict.hpp"

#include <variant>

namespace base {

class dict_variant {
public:
    dict_variant() = default;
    explicit dict_variant(pybind11::dict host) : value_(std::move(host)) {}
    explicit dict_variant(nd::dict element) : value_(std::move(element)) {}

    const std::variant<pybind11::dict, nd::dict>& value() const noexcept { return value_; }

    // A dictionary element equals another when their JSON values are equal by the engine's JSON
    // equality (member order aside, 1 equal to 1.0, true unequal to 1). Against a Python dict,
    // the dict's own __eq__ decides, given the element converted to a Python dict.
    friend bool operator==(const nd::dict& left, const dict_variant& right);
    friend bool operator!=(const nd::dict& left, const dict_variant& right);

private:
    std::variant<pybind11::dict, nd::dict> value_;
};

}  // namespace base

namespace pybind11::detail {

template <>
struct type_caster<::base::dict_variant> {
    PYBIND11_TYPE_CASTER(::base::dict_variant, const_name("Union[dict, Dict]"));

    bool load(handle source, bool convert) {
        if (source && PyDict_Check(source.ptr())) {
            value = ::base::dict_variant(reinterpret_borrow<dict>(source));
            return true;
        }
        make_caster<nd::dict> element;
        if (element.load(source, false) || (convert && element.load(source, true))) {
            value = ::base::dict_variant(cast_op<nd::dict&>(element));
            return true;
        }
        return false;
    }
};

}  // namespace pybind11::detail
