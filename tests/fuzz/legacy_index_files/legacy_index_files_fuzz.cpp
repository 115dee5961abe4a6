#include <cstddef>
#include <cstdint>
#include <exception>
#include <span>
#include <string_view>

#include "legacy/format/chunk_id_encoder.hpp"
#include "legacy/format/errors.hpp"
#include "legacy/format/index_files.hpp"

// The first byte picks the file: chunk index (with lookups of its first, last and middle rows),
// tiles index (with the tile counts of each row), sequence index, credentials index (with key
// lookups) or chunk set; the rest is the file.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    const int file = data[0] % 5;
    const std::span<const std::uint8_t> bytes(data + 1, size - 1);
    namespace impl = mirel::impl;
    try {
        switch (file) {
        case 0: {
            const auto encoder = impl::chunk_id_encoder::decode(bytes);
            const std::int64_t rows = encoder.row_count();
            for (const std::int64_t row : {std::int64_t{0}, rows / 2, rows - 1, rows}) {
                try {
                    (void)encoder.locate(row);
                    (void)encoder.resolve(row, 0);
                    (void)encoder.resolve(row, 2);
                } catch (const mirel::dataset_corrupted&) {
                }
            }
            break;
        }
        case 1: {
            impl::tile_shapes tiles;
            impl::decode_tiles_index(bytes, tiles, "tiles_index/unsharded");
            for (const auto& [row, shapes] : tiles) {
                (void)impl::tiles_per_dimension(shapes);
            }
            break;
        }
        case 2: (void)impl::decode_sequence_index(bytes, "sequence_index/unsharded"); break;
        case 3: {
            const auto index = impl::credentials_index::decode(
                base::read_buffer::copy_of(bytes), "creds_index/unsharded");
            if (!index.empty()) {
                for (const std::int64_t row : {std::int64_t{0}, std::int64_t{7}, std::int64_t{1} << 40}) {
                    (void)index.key_number(row);
                }
            }
            break;
        }
        default: {
            impl::chunk_locations_map locations;
            impl::decode_chunk_set(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                                   locations, "chunk_set");
            break;
        }
        }
    } catch (const mirel::dataset_corrupted&) {
    }
    return 0;
}
