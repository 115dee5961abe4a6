#include <cstddef>
#include <cstdint>
#include <exception>

#include "format/codecs/exception.hpp"
#include "format/codecs/jpeg2000.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        (void)codecs::jpeg2000_decode(data, size);
    } catch (const codecs::exception&) {
    }
    try {
        (void)codecs::jpeg2000_decode_codestream(data, size);
    } catch (const codecs::exception&) {
    }
    return 0;
}
