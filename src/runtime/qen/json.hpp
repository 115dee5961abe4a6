// qen::json: the engine's writable JSON value (null, bool, signed and unsigned 64-bit integers,
// double, string, array, object with members in insertion order), used to build and read REST
// bodies, log operations and settings. The value lives in a qen::json; json_ref and json_cref
// are borrowed handles to a value inside one (a member or an element) and must not outlive it.
// Code that needs the whole library includes <boost/json.hpp> and uses boost_value().
// Thread safety: like a plain value; concurrent reads are safe.
#pragma once

#include <boost/json/fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/qen/exception.hpp"

namespace qen {

class json;

enum class json_kind : std::uint8_t { null, boolean, int64, uint64, double_number, string, array, object };

// A read-only handle to a JSON value.
class json_cref {
public:
    json_cref(const boost::json::value& value) noexcept : value_(&value) {}
    json_cref(const json& value) noexcept;

    json_kind kind() const noexcept;
    bool is_null() const noexcept { return kind() == json_kind::null; }
    bool is_bool() const noexcept { return kind() == json_kind::boolean; }
    bool is_number() const noexcept;
    bool is_integer() const noexcept { return kind() == json_kind::int64 || kind() == json_kind::uint64; }
    bool is_string() const noexcept { return kind() == json_kind::string; }
    bool is_array() const noexcept { return kind() == json_kind::array; }
    bool is_object() const noexcept { return kind() == json_kind::object; }

    // Typed reads; a value of another kind, or an integer outside the target type, throws
    // qen::exception.
    bool as_bool() const;
    std::int64_t as_int64() const;
    std::uint64_t as_uint64() const;
    double as_double() const;  // any number
    std::string_view as_string() const;

    // Elements of an array or members of an object; 0 for other kinds.
    std::size_t size() const noexcept;
    // Element `index` of an array; throws qen::exception for another kind or past the end.
    json_cref at(std::size_t index) const;
    // Whether an object has a member `key`.
    bool contains(std::string_view key) const noexcept;
    // The member `key` of an object, or a process-wide null for a missing member or a value that
    // is not an object. Never fails.
    json_cref get(std::string_view key) const noexcept;
    // The member names of an object in order; empty for other kinds.
    std::vector<std::string> keys() const;

    // The text of the value: "" for null, "true"/"false", decimal integers, doubles with six
    // decimals, a string's characters up to its first NUL, compact JSON for arrays and objects.
    std::string to_string() const;
    // Compact JSON text of the value.
    std::string serialize() const;

    const boost::json::value& boost_value() const noexcept { return *value_; }

    friend bool operator==(json_cref left, json_cref right) noexcept;

protected:
    json_cref() noexcept : value_(nullptr) {}

    const boost::json::value* value_;
};

// A writable handle to a JSON value inside a qen::json. Assigning to it writes the value it points
// at; copies point at the same value.
class json_ref : public json_cref {
public:
    explicit json_ref(boost::json::value& value) noexcept : json_cref(value) {}
    json_ref(const json_ref&) = default;

    // Write `value` into the referenced value.
    const json_ref& operator=(const json_ref& value) const;
    const json_ref& operator=(json_cref value) const;
    const json_ref& operator=(json value) const;

    // The member `key`, appended as null when missing; a value that is not an object becomes an
    // empty object first.
    json_ref operator[](std::string_view key) const;
    // Element `index` of an array; throws qen::exception for another kind or past the end.
    json_ref element(std::size_t index) const;
    // Append to an array; null becomes an empty array first, another kind throws qen::exception.
    json_ref push_back(json value) const;
    // Remove the member `key` of an object; whether it was there.
    bool erase(std::string_view key) const;

    boost::json::value& boost_value() const noexcept { return *const_cast<boost::json::value*>(value_); }

protected:
    json_ref() noexcept = default;
};

// An owned JSON value.
class json : public json_ref {
public:
    json() noexcept;
    json(std::nullptr_t) noexcept : json() {}
    json(bool value) noexcept;
    json(int value) noexcept : json(static_cast<long long>(value)) {}
    json(long value) noexcept : json(static_cast<long long>(value)) {}
    json(long long value) noexcept;
    json(unsigned value) noexcept : json(static_cast<unsigned long long>(value)) {}
    json(unsigned long value) noexcept : json(static_cast<unsigned long long>(value)) {}
    json(unsigned long long value) noexcept;
    json(double value) noexcept;
    json(const char* value);
    json(std::string_view value);
    json(const std::string& value) : json(std::string_view(value)) {}
    explicit json(json_cref value);
    json(const boost::json::value& value);
    json(boost::json::value&& value) noexcept;

    json(const json& other);
    json(json&& other) noexcept;
    json& operator=(const json& other);
    json& operator=(json&& other) noexcept;
    ~json();

    // The mutating operations of json_ref, for non-const values only.
    json_ref operator[](std::string_view key) { return json_ref::operator[](key); }
    json_cref operator[](std::string_view key) const = delete;  // use get() to read
    json_ref element(std::size_t index) { return json_ref::element(index); }
    json_ref push_back(json value) { return json_ref::push_back(std::move(value)); }
    bool erase(std::string_view key) { return json_ref::erase(key); }
    boost::json::value& boost_value() noexcept { return json_ref::boost_value(); }
    const boost::json::value& boost_value() const noexcept { return json_cref::boost_value(); }

    static json object();
    static json array();
    // Parse strict standard JSON (nesting at most 32 levels); throws qen::exception
    // "Failed to parse JSON" on invalid input.
    static json parse(std::string_view text);

private:
    void point_at_storage_() noexcept;

    alignas(8) std::byte storage_[24];  // the boost::json::value, constructed in place
};

inline json_cref::json_cref(const json& value) noexcept : value_(&value.json_cref::boost_value()) {}

}  // namespace qen
