// The dictionary implementations: over a JSON document, over the JSON text of one object
// (parsed on use), and over an ordered map of arrays.
#include "nd/impl/buffer_array.hpp"
#include "nd/json/json_array.hpp"
#include "runtime/qen/rapidjson.ipp"

#include <stdexcept>

namespace nd {

namespace {

// A missing key of a JSON-backed dictionary is a JSON lookup failure; of a map-backed one, the
// map's own.
[[noreturn]] void throw_key_not_found() { throw qen::exception("Key not found"); }

std::vector<std::string> member_names(const qen::const_json& value) {
    std::vector<std::string> names;
    for (auto it = value.begin(); it != value.end(); ++it) {
        names.emplace_back(it.name());
    }
    return names;
}

array member(const qen::const_json& value, std::string_view key) {
    const auto it = value.find(key);
    if (it == value.end()) {
        throw_key_not_found();
    }
    return from_json(it.value());
}

class const_json_dict final : public dict::holder_ {
public:
    explicit const_json_dict(qen::const_json value) : holder_(false, true), value_(std::move(value)) {}
    qen::const_json data() const override { return value_; }
    dict to_json() const override { return dict(std::make_shared<const_json_dict>(value_)); }
    std::vector<std::string> keys() const override { return member_names(value_); }
    bool contains(std::string_view key) const override { return value_.contains(key); }
    array at(std::string_view key) const override { return member(value_, key); }

private:
    qen::const_json value_;
};

class unsafe_serialized_dict final : public dict::holder_ {
public:
    explicit unsafe_serialized_dict(base::read_buffer text) : holder_(true, true), text_(std::move(text)) {}
    qen::const_json data() const override { return qen::const_json::parse(text_.string_view()); }
    std::string_view serialize() const override { return text_.string_view(); }
    dict to_json() const override { return dict(std::make_shared<const_json_dict>(data())); }
    std::vector<std::string> keys() const override { return member_names(data()); }
    bool contains(std::string_view key) const override { return data().contains(key); }
    array at(std::string_view key) const override { return member(data(), key); }

private:
    base::read_buffer text_;
};

class std_map_dict final : public dict::holder_ {
public:
    explicit std_map_dict(std::map<std::string, array> values) : holder_(false, false), values_(std::move(values)) {}
    qen::const_json data() const override {
        impl::throw_not_implemented("data() method is not implemented for this array.");
    }
    dict to_json() const override {
        auto document = std::make_shared<rapidjson::Document>(rapidjson::kObjectType);
        auto& allocator = document->GetAllocator();
        for (const auto& [key, value] : values_) {
            const qen::const_json converted = impl::array_to_json(value);
            document->AddMember(rapidjson::Value(key.data(), static_cast<rapidjson::SizeType>(key.size()), allocator),
                                rapidjson::Value(converted.rapid_value(), allocator), allocator);
        }
        return dict(std::make_shared<const_json_dict>(qen::const_json(std::move(document), nullptr)));
    }
    std::vector<std::string> keys() const override {
        std::vector<std::string> names;
        for (const auto& entry : values_) {
            names.push_back(entry.first);
        }
        return names;
    }
    bool contains(std::string_view key) const override { return values_.find(std::string(key)) != values_.end(); }
    array at(std::string_view key) const override {
        const auto it = values_.find(std::string(key));
        if (it == values_.end()) {
            throw std::out_of_range("Key not found");
        }
        return it->second;
    }

private:
    std::map<std::string, array> values_;
};

}  // namespace

dict make_const_json_dict(qen::const_json value) { return dict(std::make_shared<const_json_dict>(std::move(value))); }

dict make_unsafe_serialized_dict(base::read_buffer text) {
    return dict(std::make_shared<unsafe_serialized_dict>(std::move(text)));
}

dict dict::from_map(std::map<std::string, array> values) { return dict(std::make_shared<std_map_dict>(std::move(values))); }

qen::const_json dict::data() const { return checked_().data(); }

std::string dict::to_json_string() const {
    const holder_& h = checked_();
    if (h.serialized()) {
        return std::string(h.serialize());
    }
    if (h.json_available()) {
        return h.data().to_string();
    }
    return h.to_json().data().to_string();
}

bool dicts_equal(const dict& left, const dict& right) {
    const auto json_of = [](const dict& d) { return d.get()->json_available() ? d.data() : d.to_json().data(); };
    if (left.is_null() || right.is_null()) {
        return left.is_null() && right.is_null();
    }
    return qen::json_values_equal(json_of(left), json_of(right));
}

}  // namespace nd
