#include "runtime/qen/json.hpp"

#include <boost/json.hpp>

#include <limits>
#include <new>

namespace qen {

namespace bj = boost::json;

static_assert(sizeof(bj::value) <= 24 && alignof(bj::value) <= 8, "json keeps its value in 24 bytes");

namespace {

bj::value* storage_value(std::byte* storage) noexcept {
    return std::launder(reinterpret_cast<bj::value*>(storage));
}

[[noreturn]] void wrong_kind(json_cref value, std::string_view expected) {
    throw exception("Expected a JSON {}, got {}.", expected, value.serialize());
}

}  // namespace

json_kind json_cref::kind() const noexcept {
    switch (value_->kind()) {
    case bj::kind::null:
        return json_kind::null;
    case bj::kind::bool_:
        return json_kind::boolean;
    case bj::kind::int64:
        return json_kind::int64;
    case bj::kind::uint64:
        return json_kind::uint64;
    case bj::kind::double_:
        return json_kind::double_number;
    case bj::kind::string:
        return json_kind::string;
    case bj::kind::array:
        return json_kind::array;
    case bj::kind::object:
        return json_kind::object;
    }
    return json_kind::null;
}

bool json_cref::is_number() const noexcept {
    return value_->is_number();
}

bool json_cref::as_bool() const {
    if (!value_->is_bool()) {
        wrong_kind(*this, "boolean");
    }
    return value_->get_bool();
}

std::int64_t json_cref::as_int64() const {
    if (value_->is_int64()) {
        return value_->get_int64();
    }
    if (value_->is_uint64() && value_->get_uint64() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return static_cast<std::int64_t>(value_->get_uint64());
    }
    wrong_kind(*this, "signed 64-bit integer");
}

std::uint64_t json_cref::as_uint64() const {
    if (value_->is_uint64()) {
        return value_->get_uint64();
    }
    if (value_->is_int64() && value_->get_int64() >= 0) {
        return static_cast<std::uint64_t>(value_->get_int64());
    }
    wrong_kind(*this, "unsigned 64-bit integer");
}

double json_cref::as_double() const {
    switch (value_->kind()) {
    case bj::kind::int64:
        return static_cast<double>(value_->get_int64());
    case bj::kind::uint64:
        return static_cast<double>(value_->get_uint64());
    case bj::kind::double_:
        return value_->get_double();
    default:
        wrong_kind(*this, "number");
    }
}

std::string_view json_cref::as_string() const {
    if (!value_->is_string()) {
        wrong_kind(*this, "string");
    }
    const auto& s = value_->get_string();
    return {s.data(), s.size()};
}

std::size_t json_cref::size() const noexcept {
    if (value_->is_array()) {
        return value_->get_array().size();
    }
    if (value_->is_object()) {
        return value_->get_object().size();
    }
    return 0;
}

json_cref json_cref::at(std::size_t index) const {
    if (!value_->is_array()) {
        wrong_kind(*this, "array");
    }
    const auto& array = value_->get_array();
    if (index >= array.size()) {
        throw exception("JSON array index {} is past its {} elements.", index, array.size());
    }
    return array[index];
}

bool json_cref::contains(std::string_view key) const noexcept {
    return value_->is_object() && value_->get_object().contains(key);
}

json_cref json_cref::get(std::string_view key) const noexcept {
    if (value_->is_object()) {
        if (const auto* member = value_->get_object().if_contains(key)) {
            return *member;
        }
    }
    static const bj::value null_value;
    return null_value;
}

std::vector<std::string> json_cref::keys() const {
    std::vector<std::string> out;
    if (value_->is_object()) {
        for (const auto& member : value_->get_object()) {
            out.emplace_back(member.key());
        }
    }
    return out;
}

std::string json_cref::to_string() const {
    switch (value_->kind()) {
    case bj::kind::null:
        return {};
    case bj::kind::bool_:
        return value_->get_bool() ? "true" : "false";
    case bj::kind::int64:
        return std::to_string(value_->get_int64());
    case bj::kind::uint64:
        return std::to_string(value_->get_uint64());
    case bj::kind::double_:
        return std::to_string(value_->get_double());
    case bj::kind::string: {
        const std::string_view text(value_->get_string().data(), value_->get_string().size());
        return std::string(text.substr(0, text.find('\0')));
    }
    default:
        return serialize();
    }
}

std::string json_cref::serialize() const {
    return bj::serialize(*value_);
}

bool operator==(json_cref left, json_cref right) noexcept {
    return *left.value_ == *right.value_;
}

const json_ref& json_ref::operator=(const json_ref& value) const {
    return *this = static_cast<json_cref>(value);
}

const json_ref& json_ref::operator=(json_cref value) const {
    if (&value.boost_value() != value_) {
        bj::value copy(value.boost_value(), boost_value().storage());
        boost_value() = std::move(copy);
    }
    return *this;
}

const json_ref& json_ref::operator=(json value) const {
    boost_value() = std::move(value.boost_value());
    return *this;
}

json_ref json_ref::operator[](std::string_view key) const {
    auto& value = boost_value();
    if (!value.is_object()) {
        value.emplace_object();
    }
    auto& object = value.get_object();
    if (auto* member = object.if_contains(key)) {
        return json_ref(*member);
    }
    return json_ref(object.emplace(key, nullptr).first->value());
}

json_ref json_ref::element(std::size_t index) const {
    if (!value_->is_array()) {
        wrong_kind(*this, "array");
    }
    auto& array = boost_value().get_array();
    if (index >= array.size()) {
        throw exception("JSON array index {} is past its {} elements.", index, array.size());
    }
    return json_ref(array[index]);
}

json_ref json_ref::push_back(json value) const {
    auto& target = boost_value();
    if (target.is_null()) {
        target.emplace_array();
    }
    if (!target.is_array()) {
        wrong_kind(*this, "array");
    }
    auto& array = target.get_array();
    array.push_back(std::move(value.boost_value()));
    return json_ref(array.back());
}

bool json_ref::erase(std::string_view key) const {
    return value_->is_object() && boost_value().get_object().erase(key) > 0;
}

void json::point_at_storage_() noexcept {
    value_ = storage_value(storage_);
}

json::json() noexcept {
    new (storage_) bj::value();
    point_at_storage_();
}
json::json(bool value) noexcept {
    new (storage_) bj::value(value);
    point_at_storage_();
}
json::json(long long value) noexcept {
    new (storage_) bj::value(static_cast<std::int64_t>(value));
    point_at_storage_();
}
json::json(unsigned long long value) noexcept {
    new (storage_) bj::value(static_cast<std::uint64_t>(value));
    point_at_storage_();
}
json::json(double value) noexcept {
    new (storage_) bj::value(value);
    point_at_storage_();
}
json::json(const char* value) {
    new (storage_) bj::value(bj::string_view(value ? value : ""));
    point_at_storage_();
}
json::json(std::string_view value) {
    new (storage_) bj::value(bj::string_view(value.data(), value.size()));
    point_at_storage_();
}
json::json(json_cref value) {
    new (storage_) bj::value(value.boost_value());
    point_at_storage_();
}
json::json(const bj::value& value) {
    new (storage_) bj::value(value);
    point_at_storage_();
}
json::json(bj::value&& value) noexcept {
    new (storage_) bj::value(std::move(value));
    point_at_storage_();
}
json::json(const json& other) : json_ref() {
    new (storage_) bj::value(other.boost_value());
    point_at_storage_();
}
json::json(json&& other) noexcept : json_ref() {
    new (storage_) bj::value(std::move(other.boost_value()));
    point_at_storage_();
}

json& json::operator=(const json& other) {
    if (this != &other) {
        bj::value copy(other.boost_value());
        boost_value() = std::move(copy);
    }
    return *this;
}

json& json::operator=(json&& other) noexcept {
    if (this != &other) {
        boost_value() = std::move(other.boost_value());
    }
    return *this;
}

json::~json() {
    boost_value().~value();
}

json json::object() {
    return json(bj::value(bj::object()));
}

json json::array() {
    return json(bj::value(bj::array()));
}

json json::parse(std::string_view text) {
    boost::system::error_code error;
    bj::value value = bj::parse(bj::string_view(text.data(), text.size()), error);
    if (error) {
        throw exception("Failed to parse JSON");
    }
    return json(std::move(value));
}

}  // namespace qen
