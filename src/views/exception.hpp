// Errors of the view interfaces (heimdall) and of the view combinators (heimdall_common).
#pragma once

#include "runtime/base/exception.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace heimdall {

struct exception : base::exception {
    using base::exception::exception;
};

// An operation a view cannot perform: "Invalid operation - " followed by the reason.
struct invalid_operation : exception {
    explicit invalid_operation(std::string_view what) : exception("Invalid operation - {}", what) {}
};

struct column_does_not_exist : exception {
    explicit column_does_not_exist(std::string_view name) : exception("Column '{}' does not exist", name) {}
    explicit column_does_not_exist(std::int32_t id) : exception("Column '{}' does not exist", id) {}
};

}  // namespace heimdall

namespace heimdall_common {

struct exception : base::exception {
    using base::exception::exception;
};

struct invalid_operation : exception {
    explicit invalid_operation(std::string_view what) : exception("Invalid operation - {}", what) {}
};

}  // namespace heimdall_common
