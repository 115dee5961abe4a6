#include <cstddef>
#include <cstdint>
#include <exception>

#include "format/chunks/decode.hpp"
#include "format/chunks/exception.hpp"
#include "format/chunks/layout.hpp"
#include "format/codecs/exception.hpp"

// The first byte picks the sample compression and dtype; the rest is a stored chunk.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    const auto code = static_cast<codecs::compression>(data[0] % 18);
    const auto dtype = static_cast<nd::dtype>((data[0] >> 3) % 11);
    ++data, --size;
    try {
        const auto header = chunk_format::parse_chunk_header(data, size);
        // Readers check a chunk against the sample count its data file records; a stored record
        // of a few thousand samples stands in for it here.
        constexpr std::uint32_t recorded_samples = 1u << 16;
        const auto offsets = chunk_format::make_sample_offsets(recorded_samples, header,
                                                               static_cast<std::uint32_t>(header.payload_offset));
        chunk_format::check_offsets_within(offsets, size - header.payload_offset);
        for (std::uint32_t i = 0; i + 1 < offsets.size() && i < header.sample_count && i < 64; ++i) {
            const auto shape = header.sample_shape(i);
            const std::span<const std::uint8_t> bytes(data + offsets[i], offsets[i + 1] - offsets[i]);
            try {
                (void)chunk_format::decompress_sample(bytes, qen::shape(std::span<const std::int64_t>(shape)), false,
                                                      dtype, code);
            } catch (const std::exception&) {
                // a sample that doesn't decode is an error of that sample, never a crash
            }
        }
    } catch (const chunk_format::exception&) {
    }
    return 0;
}
