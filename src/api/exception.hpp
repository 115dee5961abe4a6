// Errors of the public dataset API (namespace velari_api).
#pragma once

#include "runtime/base/exception.hpp"

#include <string_view>

namespace velari_api {

struct exception : base::exception {
    using base::exception::exception;
};

// A data-type name that names no data type; the text is the caller's, not lower-cased.
struct unknown_string_type : exception {
    explicit unknown_string_type(std::string_view text)
        : exception("The string '{}' is not convertible to data type.", text) {}
};

}  // namespace velari_api
