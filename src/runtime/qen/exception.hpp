// Errors of the JSON values, shapes and index mappings (namespace qen).
#pragma once

#include "runtime/base/exception.hpp"

#include <cstdint>

namespace qen {

struct exception : base::exception {
    using base::exception::exception;
};

// A subscript beyond the number of dimensions of a shape.
struct out_of_range : exception {
    using exception::exception;
    out_of_range(std::int64_t dimensions, std::int64_t requested)
        : exception("Can't subscript more than dimensions. Shape has {} dimensions, but {} were requested.",
                    dimensions, requested) {}
};

}  // namespace qen
