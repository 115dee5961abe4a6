// Test helper: the message of the error of class E that `f` throws, or "no error".
#pragma once

#include <string>

template <class E, class F>
std::string error_text(F&& f) {
    try {
        f();
    } catch (const E& e) {
        return e.what();
    }
    return "no error";
}
