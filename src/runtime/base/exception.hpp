// The root of every error the engine throws. Each component derives its own root from
// base::exception and one class per failure kind from that root; messages are formatted once,
// at construction, with "{}" placeholders.
#pragma once

#include <fmt/format.h>

#include <exception>
#include <map>
#include <string>
#include <utility>

namespace base {

class exception : public std::exception {
public:
    using details_type = std::map<std::string, std::string>;

    // Format the message from `format` and `args`; what() returns it unchanged.
    template <class... Args>
    explicit exception(fmt::format_string<Args...> format, Args&&... args)
        : message_(fmt::format(format, std::forward<Args>(args)...)) {}

    exception(const exception&) = default;
    exception& operator=(const exception&) = default;
    ~exception() override;

    const char* what() const noexcept override;
    const std::string& message() const noexcept { return message_; }

    // Named details of the failure (a provider's status and code, say), copied with the error.
    const details_type& details() const noexcept { return details_; }
    details_type& details() noexcept { return details_; }

private:
    std::string message_;
    details_type details_;
};

// A broken internal invariant: never caused by user input.
struct internal_error : exception {
    using exception::exception;
};

// A file could not be opened, examined or mapped into memory by base::map_file.
struct mmap_failed : exception {
    explicit mmap_failed(const std::string& path) : exception("Can't open file '{}' for mmap.", path) {}
};

// The message of an error, for log lines and summaries; "unknown error" for what is no
// std::exception.
std::string error_message(const std::exception_ptr& error);

}  // namespace base

// Check an internal invariant in debug and sanitizer builds; never used for user input.
#if defined(VELARI_ASSERTIONS)
#define VELARI_ASSERT(condition, what)                                                             \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            throw ::base::internal_error("Assertion failed at {}:{}: {}", __FILE__, __LINE__, what); \
        }                                                                                          \
    } while (false)
#else
#define VELARI_ASSERT(condition, what) \
    do {                               \
    } while (false)
#endif
