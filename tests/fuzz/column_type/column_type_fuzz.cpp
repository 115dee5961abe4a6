// Stored column types on arbitrary bytes: JSON that reads as a type is written back, read again
// and described; anything else must throw, never crash.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string_view>

#include "format/types/type.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const auto value = qen::const_json::parse(std::string_view(reinterpret_cast<const char*>(data), size));
        const auto type = velari_core::type::from_json(value);
        (void)type.to_string();
        const auto again = velari_core::type::from_json(qen::const_json::parse(type.to_json().serialize()));
        (void)(again == type);
    } catch (const std::exception&) {
    }
    return 0;
}
