// Stored image, mask and medical bytes decoded by their leading bytes. The first input byte picks
// the dtype asked for; the rest are the stored bytes.
#include <cstddef>
#include <cstdint>
#include <exception>

#include "format/types/sample_decode.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const auto dtype = static_cast<nd::dtype>(data[0] % 17);
    try {
        const nd::array a = velari_core::decode_compressed_sample(data + 1, size - 1, dtype);
        // Reading the result checks that it holds what its shape claims.
        (void)nd::eval(a).data();
    } catch (const std::exception&) {
        // Refusing damaged bytes is the expected outcome.
    }
    return 0;
}
