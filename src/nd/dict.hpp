// nd::dict: the dictionary element of object arrays. A handle of two words (implementation and
// shared owner); a handle with neither is the null dictionary. Implementations keep a JSON
// document, a serialised JSON text, or an ordered map of arrays.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qen {
class const_json;
}

namespace nd {

class array;

class dict {
public:
    class holder_ {
    public:
        holder_(bool serialized, bool json_available) noexcept
            : serialized_(serialized), json_available_(json_available) {}
        virtual ~holder_() = default;
        // The dictionary as JSON; map-backed dictionaries refuse.
        virtual qen::const_json data() const = 0;
        // The stored JSON text of a serialised dictionary; other kinds refuse.
        virtual std::string_view serialize() const;
        // An equivalent document-backed dictionary.
        virtual dict to_json() const = 0;
        virtual std::vector<std::string> keys() const = 0;
        virtual bool contains(std::string_view key) const = 0;
        // The value of key; a missing key fails with "Key not found".
        virtual array at(std::string_view key) const = 0;

        bool serialized() const noexcept { return serialized_; }
        bool json_available() const noexcept { return json_available_; }

    private:
        bool serialized_;
        bool json_available_;
    };

    // The null dictionary.
    dict() noexcept = default;
    // A dictionary over an ordered map of arrays.
    static dict from_map(std::map<std::string, array> values);
    explicit dict(std::shared_ptr<const holder_> holder) noexcept : impl_(std::move(holder)) {}

    bool is_null() const noexcept { return impl_ == nullptr; }
    explicit operator bool() const noexcept { return impl_ != nullptr; }
    const holder_* get() const noexcept { return impl_.get(); }
    long use_count() const noexcept { return impl_.use_count(); }

    // Each of these fails on the null dictionary with nd::invalid_operation "Null dict".
    qen::const_json data() const;
    std::string_view serialize() const;
    dict to_json() const;
    std::vector<std::string> keys() const;
    bool contains(std::string_view key) const;
    array at(std::string_view key) const;
    // The dictionary's JSON text (compact; the stored text of a serialised dictionary).
    std::string to_json_string() const;

private:
    const holder_& checked_() const;

    std::shared_ptr<const holder_> impl_;
};

static_assert(sizeof(dict) == 16);

}  // namespace nd
