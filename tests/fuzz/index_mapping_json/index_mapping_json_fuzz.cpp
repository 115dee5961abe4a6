// Reads arbitrary text as the JSON form of an index mapping. Whatever the input, reading either
// fails with a qen::exception or gives a mapping whose size, lookups, materialised values,
// iteration and written form agree with each other.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "runtime/qen/const_json.hpp"
#include "runtime/qen/index_mapping.hpp"
#include "runtime/qen/json.hpp"

namespace {

constexpr long long materialise_limit = 1 << 12;

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

template <class T>
void exercise(const qen::const_json& value) {
    using mapping = qen::index_mapping_t<T>;
    mapping m;
    try {
        m = mapping::from_json(value);
    } catch (const qen::exception&) {
        return;
    }
    const T size = m.size();
    check(size >= 0);
    const auto text = m.to_json().serialize();
    const auto again = mapping::from_json(qen::const_json::parse(text));
    check(again.size() == size);
    check(again.to_json().serialize() == text);
    if (size > materialise_limit) {
        return;
    }
    std::vector<T> values;
    try {
        values = m.to_vector();
    } catch (const qen::index_out_of_range&) {
        return;  // a chain whose inner positions lie outside its first mapping
    }
    check(values.size() == static_cast<std::size_t>(size));
    std::size_t i = 0;
    for (auto it = m.begin(); it != m.end(); ++it, ++i) {
        check(i < values.size());
        check(*it == values[i]);
        check(m[static_cast<T>(i)] == values[i]);
    }
    check(i == values.size());
    check(again.to_vector() == values);
    try {
        m[size];
        check(false);
    } catch (const qen::index_out_of_range&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    qen::const_json value;
    try {
        value = qen::const_json::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const qen::exception&) {
        return 0;
    }
    exercise<long long>(value);
    exercise<int>(value);
    return 0;
}
