// Errors of the chunk layer. Every failure kind is its own class below chunk_format::exception.
#pragma once

#include "runtime/base/exception.hpp"

namespace chunk_format {

struct exception : base::exception {
    using base::exception::exception;
};

// A sample whose number of dimensions differs from the chunk's.
struct dimensions_mismatch : exception {
    using exception::exception;
};

// Already compressed bytes in a sample compression whose header gives no shape.
struct wrong_sample_compression : exception {
    using exception::exception;
};

// A sample compression the writers can't produce.
struct compression_type_is_not_supported : exception {
    using exception::exception;
};

// A sample, dimension or chunk too large for the layout's 32-bit fields.
struct sample_too_large : exception {
    using exception::exception;
};

// A chunk whose header contradicts itself or its byte length.
struct invalid_chunk : exception {
    using exception::exception;
};

// Stored bytes that don't decode to the shape and dtype they were stored with.
struct invalid_sample : exception {
    using exception::exception;
};

// A sample index outside the chunk.
struct chunk_corrupted : exception {
    using exception::exception;
};

}  // namespace chunk_format
