#include <cstddef>
#include <cstdint>
#include <string_view>

#include "python/interpreter_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto split = text.find('|');
    if (split == std::string_view::npos) {
        velari_api_py::interpreter_version_error("3.11", text);
    } else {
        velari_api_py::interpreter_version_error(text.substr(0, split), text.substr(split + 1));
    }
    return 0;
}
