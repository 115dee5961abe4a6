#include "query/parser/scanner_support.hpp"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace hsql::impl {

void scanner_fatal_error(const char* message) {
    std::fprintf(stderr, "%s\n", message);
    throw scanner_failure("{}", message);
}

void unknown_character(char byte) { std::fprintf(stderr, "[SQL-Lexer-Error] Unknown Character: %c\n", byte); }

double read_float(const char* text, std::size_t size) {
    double value = 0;
    const auto [end, error] = std::from_chars(text, text + size, value);
    if (error == std::errc::result_out_of_range) {
        // Flex ends every token's text with a NUL byte, so the C conversion can read it; it gives
        // infinity on overflow and zero (or a subnormal) on underflow.
        return std::strtod(text, nullptr);
    }
    return value;
}

bool read_integer(const char* text, std::size_t size, bool decimal, std::int64_t& value) {
    if (decimal) {
        const auto [end, error] = std::from_chars(text, text + size, value, 10);
        return error == std::errc();
    }
    errno = 0;
    const long long converted = std::strtoll(text, nullptr, 0);
    if (errno == ERANGE) {
        return false;
    }
    value = converted;
    return true;
}

namespace {
thread_local std::string buffer;
constexpr std::size_t kept_buffer_capacity = 1 << 16;
}  // namespace

std::string& string_buffer() { return buffer; }

void reset_string_buffer() {
    if (buffer.capacity() > kept_buffer_capacity) {
        std::string().swap(buffer);
    } else {
        buffer.clear();
    }
}

}  // namespace hsql::impl
