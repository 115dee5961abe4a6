// STL meshes on arbitrary bytes, through the codec and through the chunk decoder that turns the
// mesh into an array (a mesh without faces included).
#include <cstddef>
#include <cstdint>
#include <exception>
#include <span>

#include "format/chunks/decode.hpp"
#include "format/codecs/exception.hpp"
#include "format/codecs/stl.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        (void)codecs::stl_decode(data, size);
    } catch (const codecs::exception&) {
    }
    try {
        const nd::array mesh = chunk_format::decompress_sample(std::span<const std::uint8_t>(data, size), qen::shape{},
                                                               true, nd::dtype::float32, codecs::compression::stl);
        (void)mesh.shape();
    } catch (const std::exception&) {
    }
    return 0;
}
