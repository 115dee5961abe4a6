#include "runtime/qen/json_convert.hpp"

#include <boost/json.hpp>

#include <cmath>
#include <limits>

#include "runtime/qen/rapidjson.ipp"

namespace qen {

namespace {

namespace bj = boost::json;

bj::value to_boost(const rapidjson::Value& value) {
    switch (value.GetType()) {
    case rapidjson::kNullType:
        return nullptr;
    case rapidjson::kFalseType:
        return false;
    case rapidjson::kTrueType:
        return true;
    case rapidjson::kNumberType:
        if (value.IsDouble()) {
            return value.GetDouble();
        }
        if (value.IsInt64()) {
            return value.GetInt64();
        }
        return value.GetUint64();
    case rapidjson::kStringType:
        return bj::string(value.GetString(), value.GetStringLength());
    case rapidjson::kArrayType: {
        bj::array array;
        array.reserve(value.Size());
        for (const auto& element : value.GetArray()) {
            array.push_back(to_boost(element));
        }
        return array;
    }
    case rapidjson::kObjectType: {
        bj::object object;
        object.reserve(value.MemberCount());
        for (const auto& member : value.GetObject()) {
            const bj::string_view key(member.name.GetString(), member.name.GetStringLength());
            // The first of duplicate names wins, as in every lookup of a read-only value.
            if (!object.contains(key)) {
                object.emplace(key, to_boost(member.value));
            }
        }
        return object;
    }
    }
    return nullptr;
}

rapidjson::SizeType checked_length(std::size_t size) {
    if (size > std::numeric_limits<rapidjson::SizeType>::max()) {
        throw exception("A JSON value holds at most {} elements or bytes, not {}.",
                        std::numeric_limits<rapidjson::SizeType>::max(), size);
    }
    return static_cast<rapidjson::SizeType>(size);
}

rapidjson::Value to_rapid(const bj::value& value, rapidjson::Document::AllocatorType& allocator) {
    switch (value.kind()) {
    case bj::kind::null:
        return rapidjson::Value();
    case bj::kind::bool_:
        return rapidjson::Value(value.get_bool());
    case bj::kind::int64:
        return rapidjson::Value(static_cast<std::int64_t>(value.get_int64()));
    case bj::kind::uint64:
        return rapidjson::Value(static_cast<std::uint64_t>(value.get_uint64()));
    case bj::kind::double_:
        if (!std::isfinite(value.get_double())) {
            throw exception("The number {} has no JSON form.", value.get_double());
        }
        return rapidjson::Value(value.get_double());
    case bj::kind::string: {
        const auto& s = value.get_string();
        return rapidjson::Value(s.data(), checked_length(s.size()), allocator);
    }
    case bj::kind::array: {
        rapidjson::Value array(rapidjson::kArrayType);
        array.Reserve(checked_length(value.get_array().size()), allocator);
        for (const auto& element : value.get_array()) {
            array.PushBack(to_rapid(element, allocator), allocator);
        }
        return array;
    }
    case bj::kind::object: {
        rapidjson::Value object(rapidjson::kObjectType);
        for (const auto& member : value.get_object()) {
            rapidjson::Value key(member.key().data(), checked_length(member.key().size()), allocator);
            object.AddMember(key, to_rapid(member.value(), allocator), allocator);
        }
        return object;
    }
    }
    return rapidjson::Value();
}

}  // namespace

json to_json(const const_json& value) {
    return json(to_boost(value.rapid_value()));
}

const_json to_const_json(json_cref value) {
    auto document = std::make_shared<rapidjson::Document>();
    auto root = to_rapid(value.boost_value(), document->GetAllocator());
    static_cast<rapidjson::Value&>(*document) = root;  // moves: RapidJSON assignment transfers
    return {std::move(document), nullptr};
}

}  // namespace qen
