// Conversion between the two JSON values without going through text, so numbers keep their exact
// integer or double value and no writer's number format is involved.
#pragma once

#include "runtime/qen/const_json.hpp"
#include "runtime/qen/json.hpp"

namespace qen {

// A writable copy of a read-only value.
json to_json(const const_json& value);

// A read-only value over a new document holding a copy of `value`. Object members keep their
// order. A double that is not finite has no JSON form and throws qen::exception.
const_json to_const_json(json_cref value);

}  // namespace qen
