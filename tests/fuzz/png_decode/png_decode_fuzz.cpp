#include <cstddef>
#include <cstdint>
#include <exception>

#include "format/codecs/png.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)codecs::png_read_header(data, size);
    (void)codecs::png_decode(data, size);
    return 0;
}
