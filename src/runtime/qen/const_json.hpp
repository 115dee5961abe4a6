// qen::const_json: the engine's read-only JSON value. A parsed document is shared by every value
// taken from it, so members and elements can be stored and captured by continuations without
// copying and without dangling. Code that needs the document itself includes
// "runtime/qen/rapidjson.ipp" and uses rapid_value().
// Thread safety: documents never change after parsing; any number of threads may read them.
#pragma once

#include "runtime/qen/rapidjson_config.hpp"

#include <rapidjson/fwd.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/qen/exception.hpp"

namespace qen {

class const_json {
public:
    using document_ptr = std::shared_ptr<const rapidjson::Document>;

    class array_iterator;
    class member_iterator;

    // A null value.
    const_json() noexcept = default;
    // The value `value` inside `document` (nullptr: the document's root).
    const_json(document_ptr document, const rapidjson::Value* value) noexcept
        : document_(std::move(document)), value_(value) {}

    // Parse one JSON value, skipping a leading byte-order mark; anything but whitespace after it,
    // nesting deeper than max_depth, or any syntax error throws qen::exception
    // "Failed to parse JSON".
    static const_json parse(std::string_view text);
    static const_json parse(const char* data, std::size_t size) { return parse(std::string_view(data, size)); }
    // A new document whose root is a string holding a copy of the bytes (nullptr: "").
    static const_json from_string(const char* data, std::size_t size);
    // A new document whose root is an array of deep copies of `values`.
    static const_json from_array(const std::vector<const_json>& values);

    static constexpr int max_depth = 512;

    bool is_null() const noexcept;
    bool is_bool() const noexcept;
    bool is_number() const noexcept;
    bool is_integer() const noexcept;  // stored as an integer (not a double)
    bool is_int64() const noexcept;    // an integer that fits 64 signed bits
    bool is_string() const noexcept;
    bool is_array() const noexcept;
    bool is_object() const noexcept;

    // Typed reads; another type, or an integer outside the target type, throws qen::exception.
    bool as_bool() const;
    std::int64_t as_int64() const;
    std::uint64_t as_uint64() const;
    double as_double() const;  // any number
    std::string_view as_string() const;
    // The integers of an array in order; a value that is not an array gives an empty list.
    std::vector<std::int64_t> as_int64_vector() const;

    // Elements of an array or members of an object; 0 for other types.
    std::size_t size() const noexcept;
    // Element `index` of an array; throws qen::exception for another type or past the end.
    const_json operator[](std::size_t index) const;

    // Members of an object (begin == end for other types).
    member_iterator begin() const noexcept;
    member_iterator end() const noexcept;
    // The first member named `key`, or end().
    member_iterator find(std::string_view key) const noexcept;
    bool contains(std::string_view key) const noexcept;
    // The member `key`; throws qen::exception "Key not found" when missing or not an object.
    const_json at(std::string_view key) const;

    // Elements of an array (an empty range for other types).
    array_iterator array_begin() const noexcept;
    array_iterator array_end() const noexcept;

    // Compact JSON text.
    std::string to_string() const;

    const document_ptr& document() const noexcept { return document_; }
    // The value itself (a shared null for a default-constructed const_json).
    const rapidjson::Value& rapid_value() const noexcept;

private:
    document_ptr document_;
    const rapidjson::Value* value_ = nullptr;
};

// Position of one element of an array value; random access.
class const_json::array_iterator {
public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = const_json;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = const_json;

    array_iterator() noexcept = default;
    array_iterator(const rapidjson::Value* position, document_ptr document) noexcept
        : position_(position), document_(std::move(document)) {}

    const_json operator*() const noexcept { return {document_, position_}; }
    const_json operator[](difference_type n) const noexcept;
    array_iterator& operator++() noexcept;
    array_iterator operator++(int) noexcept {
        auto copy = *this;
        ++*this;
        return copy;
    }
    array_iterator& operator--() noexcept;
    array_iterator& operator+=(difference_type n) noexcept;
    array_iterator& operator-=(difference_type n) noexcept { return *this += -n; }
    friend array_iterator operator+(array_iterator it, difference_type n) noexcept { return it += n; }
    friend array_iterator operator-(array_iterator it, difference_type n) noexcept { return it -= n; }
    friend difference_type operator-(const array_iterator& a, const array_iterator& b) noexcept;
    bool operator==(const array_iterator& other) const noexcept { return position_ == other.position_; }
    auto operator<=>(const array_iterator& other) const noexcept { return position_ <=> other.position_; }

private:
    const rapidjson::Value* position_ = nullptr;
    document_ptr document_;
};

// Position of one member of an object value.
class const_json::member_iterator {
public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::pair<std::string_view, const_json>;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = value_type;

    member_iterator() noexcept = default;
    member_iterator(const void* position, document_ptr document) noexcept
        : position_(position), document_(std::move(document)) {}

    // The member's name and value.
    value_type operator*() const noexcept;
    std::string_view name() const noexcept;
    const_json value() const noexcept;
    member_iterator& operator++() noexcept;
    member_iterator operator++(int) noexcept {
        auto copy = *this;
        ++*this;
        return copy;
    }
    bool operator==(const member_iterator& other) const noexcept { return position_ == other.position_; }

private:
    const void* position_ = nullptr;  // a rapidjson member, or null
    document_ptr document_;
};

// The engine's JSON equality: at the top level a boolean equals the number 1 (true) or 0 (false);
// otherwise values are equal when they have the same type and equal contents, numbers by value
// (as doubles when either is a double), objects whatever their member order.
bool json_values_equal(const const_json& left, const const_json& right);

}  // namespace qen
