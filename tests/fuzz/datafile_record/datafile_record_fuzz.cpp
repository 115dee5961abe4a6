// Stored data-file records and formats on arbitrary bytes: the first byte picks the record, the
// rest is its JSON. What reads is written back and read again; anything else must throw, never
// crash.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string_view>

#include "format/datafile/datafile.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    try {
        const auto value = qen::const_json::parse(text);
        if (data[0] % 2 == 0) {
            const auto record = velari_core::datafile::from_json(value);
            (void)velari_core::datafile::from_json(qen::const_json::parse(record.to_json().serialize()));
        } else {
            const auto format = velari_core::datafile_format_v2::from_json(value);
            (void)velari_core::datafile_format_v2::from_json(qen::const_json::parse(format.to_json().serialize()));
        }
    } catch (const std::exception&) {
    }
    return 0;
}
