// .npy input: either a float32 array whose elements can all be read, or an error.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <sstream>
#include <string>

#include "nd/io/npy.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    try {
        const nd::array a = nd::npy_load(in);
        const nd::byte_span bytes = a.data();
        volatile std::uint8_t sink = 0;
        for (const std::uint8_t b : bytes) {
            sink = sink ^ b;
        }
    } catch (const std::exception&) {
    }
    return 0;
}
