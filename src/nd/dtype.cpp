#include "nd/dtype.hpp"

namespace nd {

void throw_non_numeric(dtype d) {
    throw non_numeric_dtype("Dtype {} is not numeric.", dtype_name(d));
}

void throw_unknown_dtype() { throw unknown_dtype(); }

}  // namespace nd
