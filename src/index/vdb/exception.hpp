// Errors of the vector index library: the library's root, requests an index kind cannot serve
// (also raised by k-means and the clustered index), and failures inside a graph index.
#pragma once

#include "runtime/base/exception.hpp"

#include <string>

namespace vdb {

struct exception : base::exception {
    using base::exception::exception;
};

// A request the chosen index kind cannot serve; the message is "Invalid Operation: " + text.
struct invalid_operation : exception {
    explicit invalid_operation(const std::string& text) : exception("Invalid Operation: {}", text) {}
};

struct hnsw_error : exception {
    using exception::exception;
};

}  // namespace vdb
