#include <cstddef>
#include <cstdint>
#include <exception>

#include "format/codecs/exception.hpp"
#include "format/codecs/nifti.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        (void)codecs::nifti_decode(data, size, 64);
    } catch (const std::exception&) {
        // codecs::exception, or the standard error for datatypes without an element type
    }
    return 0;
}
