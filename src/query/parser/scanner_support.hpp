// Helpers the generated scanner calls from its rule actions: number conversion, the per-thread
// string buffer, the lexical error lines and the failure raised for fatal scanner errors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "runtime/base/exception.hpp"

namespace hsql::impl {

// A fatal scanner failure (no memory for a buffer, a broken buffer); it never leaves the parser.
struct scanner_failure : base::exception {
    using base::exception::exception;
};

// Write the scanner's fatal message to the standard error stream and throw scanner_failure.
[[noreturn]] void scanner_fatal_error(const char* message);

// Write "[SQL-Lexer-Error] Unknown Character: <byte>" to the standard error stream.
void unknown_character(char byte);

// The text of a float token as a double; out-of-range values become infinity or zero.
double read_float(const char* text, std::size_t size);

// The text of an integer token: decimal when `decimal`, else with the C library's automatic base
// (a leading 0 means octal). False when the value does not fit 64 bits.
bool read_integer(const char* text, std::size_t size, bool decimal, std::int64_t& value);

// The buffer a string literal is collected in: one per thread.
std::string& string_buffer();

// Empty the string buffer for a new literal, giving back the memory of a very long one.
void reset_string_buffer();

}  // namespace hsql::impl
