// Conversions between arrays and JSON: a JSON value as an array (JSON arrays lazily, element by
// element), an array as JSON, and the dictionary implementations over JSON documents and texts.
#pragma once

#include "nd/array.hpp"
#include "runtime/qen/const_json.hpp"
#include "runtime/qen/json.hpp"

namespace nd {

// A JSON value that had to be an array and is not.
struct non_array_json : exception {
    explicit non_array_json(qen::json_cref value);
};

// The value as an array: null -> None, object -> dictionary scalar over the same document,
// number/bool/string -> scalar, array -> lazy dynamic array over the same document.
array from_json(const qen::const_json& value);

namespace impl {

// Any array as JSON (None as null); a dictionary scalar over a document shares it.
qen::const_json array_to_json(const array& a);

// A JSON array presented as a dynamic object array; elements are converted when read.
struct json_array {
    std::shared_ptr<const qen::const_json> value;

    qen::shape shape() const { return qen::shape{static_cast<std::int64_t>(value->size())}; }
    template <class U>
    U raw(std::int64_t i) const { return element(i).template value<U>(0); }
    array subscript(std::int64_t i) const { return element(i); }
    array element(std::int64_t i) const;
};

}  // namespace impl

// Dictionary elements: equality by the engine's JSON equality, and the JSON text.
bool dicts_equal(const dict& left, const dict& right);

}  // namespace nd
