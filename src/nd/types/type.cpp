#include "nd/types/type.hpp"

#include "runtime/qen/const_json.hpp"
#include "runtime/qen/json.hpp"

#include <stdexcept>

namespace nd {

type type::array(element_type element, std::uint8_t n) {
    const std::vector<std::int64_t> open(n, -1);
    return with_shape(std::move(element), qen::shape(std::span<const std::int64_t>(open)));
}

bool operator==(const type& a, const type& b) {
    if (!(a.shape_ == b.shape_) || a.element_.index() != b.element_.index()) {
        return false;
    }
    if (const auto* s = a.schema_ptr()) {
        return *s == *b.schema_ptr();
    }
    return a.element_dtype() == b.element_dtype();
}

void schema::insert_member(std::string name, type t) {
    if (positions_.count(name) != 0) {
        return;
    }
    positions_.emplace(name, members_.size());
    members_.emplace_back(std::move(name), std::move(t));
}

const type& schema::at(std::string_view name) const {
    const auto it = positions_.find(std::string(name));
    if (it == positions_.end()) {
        throw std::out_of_range("map::at:  key not found");
    }
    return members_[it->second].second;
}

qen::json type::to_json() const {
    qen::json scalar_type = qen::json::object();
    if (const schema* s = schema_ptr()) {
        qen::json members = qen::json::object();
        for (const auto& [name, member] : *s) {
            members[name] = member.to_json();
        }
        scalar_type["schema"] = std::move(members);
    } else {
        scalar_type["dtype"] = dtype_name(element_dtype());
    }
    qen::json out = qen::json::object();
    out["scalar_type"] = std::move(scalar_type);
    out["shape"] = shape_.to_json();
    return out;
}

type type::from_json(const qen::const_json& value) {
    qen::shape shape;
    if (value.is_object() && value.contains("shape")) {
        shape = qen::shape::from_json(value.at("shape"));
    }
    const qen::const_json scalar_type = value.at("scalar_type");
    if (scalar_type.is_object() && scalar_type.contains("schema")) {
        schema s;
        const qen::const_json members = scalar_type.at("schema");
        for (auto it = members.begin(); it != members.end(); ++it) {
            s.insert_member(std::string(it.name()), from_json(it.value()));
        }
        return with_shape(std::make_shared<const schema>(std::move(s)), std::move(shape));
    }
    const qen::const_json name = scalar_type.at("dtype");
    return with_shape(array_dtype_from_name(name), std::move(shape));
}

std::string type_to_string(const type::element_type& element) {
    if (const auto* d = std::get_if<0>(&element)) {
        return *d == dtype::str ? std::string("text") : std::string(dtype_name(*d));
    }
    std::string out;
    for (const auto& [name, member] : *std::get<1>(element)) {
        if (!out.empty()) {
            out += '\n';
        }
        if (member.schema_ptr() != nullptr) {
            out += name + ":\n" + type_repr(member, true);
        } else {
            out += name + ": " + type_repr(member);
        }
    }
    return out;
}

std::string type_repr(const type& t, bool indent) {
    std::string text = type_to_string(t.element());
    if (!t.shape().is_scalar()) {
        text = "array(dtype=" + text + ", shape=" + t.shape().to_string() + ")";
    }
    if (!indent) {
        return text;
    }
    std::string out = "    ";
    for (const char c : text) {
        out += c;
        if (c == '\n') {
            out += "    ";
        }
    }
    return out;
}

}  // namespace nd
