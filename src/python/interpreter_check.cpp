#include "python/interpreter_check.hpp"

#include <fmt/format.h>

namespace velari_api_py {

std::optional<std::string> interpreter_version_error(std::string_view built_for, std::string_view version_text) {
    // "3.1" must not pass for "3.11", nor "3.11" for "3.1": the character after the prefix
    // must not continue the minor number.
    const bool same_prefix = version_text.substr(0, built_for.size()) == built_for;
    const bool minor_ends = version_text.size() == built_for.size() ||
                            (version_text.size() > built_for.size() &&
                             (version_text[built_for.size()] < '0' || version_text[built_for.size()] > '9'));
    if (same_prefix && minor_ends) {
        return std::nullopt;
    }
    return fmt::format(
        "Python version mismatch: module was compiled for Python {}, but the interpreter version is incompatible: {}.",
        built_for, version_text);
}

}  // namespace velari_api_py
