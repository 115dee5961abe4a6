// The JSON form of index mappings, stored in log operations and pickles: one object per mapping,
// {"type": <kind>, "data": <payload>}, nested for chains, casts and merged mappings.
#include <boost/json.hpp>

#include <limits>

#include "runtime/qen/const_json.hpp"
#include "runtime/qen/index_mapping.hpp"
#include "runtime/qen/json.hpp"

namespace qen {

namespace {

namespace bj = boost::json;

template <class T>
bj::value to_boost(const index_mapping_t<T>& mapping);

template <class T>
bj::array integers(std::initializer_list<T> values) {
    bj::array out;
    for (const auto v : values) {
        out.emplace_back(static_cast<std::int64_t>(v));
    }
    return out;
}

template <class T>
bj::value to_boost(const index_mapping_t<T>& mapping) {
    using m = index_mapping_t<T>;
    const auto& alternatives = mapping.alternatives();
    if (alternatives.valueless_by_exception()) {
        return bj::object();
    }
    bj::object out;
    out["type"] = to_string(mapping.kind());
    std::visit(
        [&]<class A>(const A& a) {
            if constexpr (std::is_same_v<A, typename m::trivial_t>) {
                out["data"] = static_cast<std::int64_t>(a.count);
            } else if constexpr (std::is_same_v<A, typename m::slice_t>) {
                out["data"] = integers<T>({a.start, a.stop, a.step});
            } else if constexpr (std::is_same_v<A, typename m::list_t>) {
                bj::array values;
                values.reserve(a.values->size());
                for (const auto v : *a.values) {
                    values.emplace_back(static_cast<std::int64_t>(v));
                }
                out["data"] = std::move(values);
            } else if constexpr (std::is_same_v<A, typename m::chain_t>) {
                bj::object data;
                data["first"] = to_boost(a.pair->first);
                data["second"] = to_boost(a.pair->second);
                out["data"] = std::move(data);
            } else if constexpr (std::is_same_v<A, typename m::single_index_t>) {
                out["data"] = static_cast<std::int64_t>(a.value);
            } else if constexpr (std::is_same_v<A, typename m::cast_t>) {
                out["data"] = to_boost(*a.inner);
            } else if constexpr (std::is_same_v<A, typename m::repeated_t>) {
                out["data"] = integers<T>({a.value, a.count});
            } else if constexpr (std::is_same_v<A, typename m::merged_t>) {
                if (a.merged->parts.empty()) {
                    // Zero rows. Readers take {"type": "merged", "data": {}} for "no mapping".
                    out["type"] = "list";
                    out["data"] = bj::array();
                    return;
                }
                bj::array parts;
                parts.reserve(a.merged->parts.size());
                for (const auto& part : a.merged->parts) {
                    parts.push_back(to_boost(part));
                }
                out["data"] = std::move(parts);
            }
        },
        alternatives);
    return out;
}

[[noreturn]] void cannot_deserialize() {
    throw exception("Cannot deserialize input json");
}

template <class T>
T read_integer(const const_json& value) {
    if (value.is_int64()) {
        const std::int64_t v = value.as_int64();
        if (v >= std::numeric_limits<T>::min() && v <= std::numeric_limits<T>::max()) {
            return static_cast<T>(v);
        }
    }
    throw exception("Index mapping JSON holds {} where an integer of {} bits is expected.", value.to_string(),
                    sizeof(T) * 8);
}

bool is_empty_object(const const_json& value) {
    return value.is_object() && value.size() == 0;
}

}  // namespace

template <class T>
json index_mapping_t<T>::to_json() const
    requires std::is_signed_v<T>
{
    return json(to_boost(*this));
}

template <class T>
index_mapping_t<T> index_mapping_t<T>::from_json(const const_json& value)
    requires std::is_signed_v<T>
{
    return from_json_(value, 0);
}

template <class T>
index_mapping_t<T> index_mapping_t<T>::from_json_(const const_json& value, int depth)
    requires std::is_signed_v<T>
{
    if (depth >= index_mapping_max_depth) {
        throw exception("Index mapping JSON is nested deeper than {} levels.", index_mapping_max_depth);
    }
    if (!value.is_object()) {
        cannot_deserialize();
    }
    const auto type_member = value.find("type");
    if (type_member == value.end() || !type_member.value().is_string()) {
        cannot_deserialize();
    }
    const std::string_view type = type_member.value().as_string();
    const auto data_member = value.find("data");
    const const_json data = data_member == value.end() ? const_json() : data_member.value();
    if (type == "merged" && is_empty_object(data)) {
        // What a merged mapping without parts is written as: zero rows, not "no mapping".
        return make_merged_always({});
    }
    if (data.is_null() || is_empty_object(data)) {
        return index_mapping_t();
    }
    if (type == "trivial") {
        return make_trivial(read_integer<T>(data));
    }
    if (type == "slice") {
        if (data.is_array() && data.size() == 3) {
            return make_slice(read_integer<T>(data[0]), read_integer<T>(data[1]), read_integer<T>(data[2]));
        }
        return make_slice(0, 0, 0);
    }
    if (type == "list") {
        std::vector<T> values;
        if (data.is_array()) {
            values.reserve(data.size());
            for (auto it = data.array_begin(); it != data.array_end(); ++it) {
                values.push_back(read_integer<T>(*it));
            }
        }
        return make_list(std::move(values));
    }
    if (type == "chain") {
        const auto side = [&](std::string_view name) {
            const auto found = data.find(name);
            return from_json_(found == data.end() ? const_json() : found.value(), depth + 1);
        };
        auto first = side("first");
        auto second = side("second");
        return make_chain(std::move(first), std::move(second));
    }
    if (type == "single_index") {
        return make_single_index(read_integer<T>(data));
    }
    if (type == "cast") {
        return make_cast(partner_type::from_json_(data, depth + 1));
    }
    if (type == "repeated") {
        if (data.is_array() && data.size() == 2) {
            return make_repeated(read_integer<T>(data[0]), read_integer<T>(data[1]));
        }
        return make_repeated(0, 0);
    }
    if (type == "merged") {
        std::vector<index_mapping_t> parts;
        if (data.is_array()) {
            parts.reserve(data.size());
            for (auto it = data.array_begin(); it != data.array_end(); ++it) {
                parts.push_back(from_json_(*it, depth + 1));
            }
        }
        return make_merged_always(std::move(parts));
    }
    throw exception("Type {} is not known", type);
}

template json index_mapping_t<int>::to_json() const;
template json index_mapping_t<long long>::to_json() const;
template index_mapping_t<int> index_mapping_t<int>::from_json(const const_json&);
template index_mapping_t<long long> index_mapping_t<long long>::from_json(const const_json&);
template index_mapping_t<int> index_mapping_t<int>::from_json_(const const_json&, int);
template index_mapping_t<long long> index_mapping_t<long long>::from_json_(const const_json&, int);

}  // namespace qen
