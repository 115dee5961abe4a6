#include <cstddef>
#include <cstdint>
#include <exception>

#include "format/codecs/apng.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)codecs::apng_decode(data, size);
    return 0;
}
