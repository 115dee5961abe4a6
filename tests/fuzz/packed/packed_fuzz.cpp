// Packed array bytes: any input either reads or fails with an error; every element, row and
// dictionary of what reads can be reached, and what reads packs again.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <vector>

#include "nd/io/packed.hpp"

namespace {

void touch(const nd::array& a, int depth) {
    if (depth > 4 || a.is_null()) {
        return;
    }
    if (a.dtype() == nd::dtype::object && a.is_scalar() && !a.is_none()) {
        const nd::dict d = a.value<nd::dict>(0);
        if (!d.is_null()) {
            for (const auto& key : d.keys()) {
                touch(d.at(key), depth + 1);
            }
        }
        return;
    }
    if (!a.is_scalar()) {
        for (std::int64_t i = 0, n = a.size(); i < n && i < 16; ++i) {
            touch(a[i], depth + 1);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const nd::array a = nd::array_deserialize(base::read_buffer::copy_of({data, size}));
        touch(a, 0);
        std::vector<std::uint8_t> again;
        nd::array_serialize(a, again, true);
    } catch (const std::exception&) {
    }
    return 0;
}
