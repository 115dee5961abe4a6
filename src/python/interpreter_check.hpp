// The first step of module start-up: the module refuses an interpreter of another minor
// version than the one it was compiled for.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velari_api_py {

// Return the ImportError text when `version_text` (as Py_GetVersion gives it) is not of the
// `built_for` minor version ("3.11"), or nothing when it is.
std::optional<std::string> interpreter_version_error(std::string_view built_for, std::string_view version_text);

}  // namespace velari_api_py
