// Values written to a column are validated against the column's type (dimensions, dtype,
// None-ness, dictionary keys) and converted to the type's form. Each step exists for one value
// and for a batch whose first axis runs over rows.
#pragma once

#include "nd/array.hpp"
#include "nd/types/type.hpp"

namespace nd {

// Throw when the value does not fit the type; every dictionary of a dictionary value is checked.
void validate_type(const type& t, const array& value);
void validate_batch_type(const type& t, const array& batch);

// The value in the type's form: None as a typed None array, dictionaries rebuilt after the
// schema (every one of them), numbers cast to the type's dtype.
array convert_to_type(const type& t, const array& value);
array convert_to_schema(const type& t, const array& value);
array convert_batch_to_type(const type& t, const array& batch);

}  // namespace nd
