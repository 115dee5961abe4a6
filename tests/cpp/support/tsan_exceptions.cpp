// Thread-checked test builds only: makes the hand-over of exceptions between threads visible to
// ThreadSanitizer.
//
// An exception reaches another thread inside a std::exception_ptr (a promise fails on a worker,
// the test catches the error on its own thread). The object's reference count lives in the C++
// runtime library, which is not instrumented, so the checker cannot see that the thread which
// drops the last reference (and runs the destructor and frees the object) comes after every other
// thread's reads of it, and reports a race. The two ways instrumented code drops a reference,
// leaving a catch block and releasing an exception_ptr, are wrapped here under one mutex that the
// checker does see: the last release then follows every earlier one.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>

namespace {

std::mutex& release_order() {
    static std::mutex m;
    return m;
}

void* next_symbol(const char* name) {
    void* symbol = dlsym(RTLD_NEXT, name);
    if (symbol == nullptr) {
        std::fprintf(stderr, "tsan_exceptions: %s not found\n", name);
        std::abort();
    }
    return symbol;
}

}  // namespace

extern "C" void __cxa_end_catch() {
    static auto* real = reinterpret_cast<void (*)()>(next_symbol("__cxa_end_catch"));
    std::lock_guard guard(release_order());
    real();
}

void std::__exception_ptr::exception_ptr::_M_release() noexcept {
    static auto* real = reinterpret_cast<void (*)(exception_ptr*)>(
        next_symbol("_ZNSt15__exception_ptr13exception_ptr10_M_releaseEv"));
    std::lock_guard guard(release_order());
    real(this);
}
