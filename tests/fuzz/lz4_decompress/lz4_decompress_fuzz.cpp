#include <cstddef>
#include <cstdint>
#include <exception>

#include "format/codecs/exception.hpp"
#include "format/codecs/lz4.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        (void)codecs::lz4_decompress(data, size, 1, 1 << 24);
    } catch (const codecs::exception&) {
    }
    return 0;
}
