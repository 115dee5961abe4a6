#include "runtime/base/exception.hpp"

namespace base {

// Out of line so that the vtable and type information of the root live in one place.
exception::~exception() = default;

const char* exception::what() const noexcept {
    return message_.c_str();
}

}  // namespace base
