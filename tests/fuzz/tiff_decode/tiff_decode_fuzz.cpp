#include <cstddef>
#include <cstdint>
#include <exception>

#include "format/codecs/exception.hpp"
#include "format/codecs/tiff.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        (void)codecs::tiff_decode(data, size);
    } catch (const codecs::exception&) {
    }
    return 0;
}
