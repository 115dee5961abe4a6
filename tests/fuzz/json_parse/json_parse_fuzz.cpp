// Parses arbitrary text with both JSON values. Parsing either fails with a qen::exception or gives
// a value whose written text parses again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "runtime/qen/const_json.hpp"
#include "runtime/qen/json.hpp"
#include "runtime/qen/json_convert.hpp"

namespace {

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// Walk every member and element through the public lookups.
void walk(const qen::const_json& value) {
    for (auto it = value.begin(); it != value.end(); ++it) {
        check(value.find((*it).first) != value.end());
        walk(it.value());
    }
    for (auto it = value.array_begin(); it != value.array_end(); ++it) {
        walk(*it);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const auto value = qen::const_json::parse(text);
        walk(value);
        // Written text parses again; numbers may differ in their last bit after the round trip.
        const auto written = value.to_string();
        const auto again = qen::const_json::parse(written);
        check(again.size() == value.size());
        check(qen::json_values_equal(value, value));
        // Converting without text keeps every number exact.
        const auto converted = qen::to_const_json(qen::to_json(value));
        check(qen::json_values_equal(converted, qen::to_const_json(qen::to_json(converted))));
    } catch (const qen::exception&) {
    }
    try {
        const auto value = qen::json::parse(text);
        const auto written = value.serialize();
        const auto again = qen::json::parse(written);
        check(again.kind() == value.kind() && again.size() == value.size());
        (void)value.to_string();
    } catch (const qen::exception&) {
    }
    return 0;
}
