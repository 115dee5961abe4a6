#include "runtime/base/exception.hpp"

namespace base {

// Out of line so that the vtable and type information of the root live in one place.
exception::~exception() = default;

const char* exception::what() const noexcept {
    return message_.c_str();
}

std::string error_message(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

}  // namespace base
