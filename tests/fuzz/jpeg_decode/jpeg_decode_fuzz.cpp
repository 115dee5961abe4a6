#include <cstddef>
#include <cstdint>
#include <exception>

#include "format/codecs/jpeg.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)codecs::jpeg_read_header(data, size);
    (void)codecs::jpeg_decode(data, size);
    return 0;
}
