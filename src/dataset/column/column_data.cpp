#include "dataset/column/column_data.hpp"

#include "format/codecs/compression.hpp"

namespace velari::impl {

float datafile_weight(const velari_core::datafile& file) {
    const auto* chunk = std::get_if<velari_core::datafile_format_v2::chunk>(&file.format().value);
    if (chunk == nullptr) {
        return 1.0F;
    }
    const auto sample = static_cast<codecs::compression>(chunk->sample_compression);
    if (sample == codecs::compression::png || sample == codecs::compression::jpeg) {
        return 20.0F;
    }
    if (static_cast<codecs::compression>(chunk->chunk_compression) == codecs::compression::lz4) {
        return chunk->type.element_dtype() == nd::dtype::object ? 7.0F : 3.0F;
    }
    return 1.0F;
}

void column_files::add_block(std::uint32_t block_id, std::uint32_t first_row,
                             const std::vector<velari_core::datafile>& files) {
    auto& entry = blocks[block_id];
    std::uint32_t row = first_row;
    for (const auto& file : files) {
        entry.files.try_emplace(row, file);
        total_bytes += file.header().bytes;
        total_weight += datafile_weight(file);
        row += static_cast<std::uint32_t>(file.size());
    }
    entry.row_count += row - first_row;
}

void column_files::set_updated_row(std::uint64_t row_id, velari_core::datafile file, std::uint32_t index) {
    updates.set(row_id, stored_location{std::move(file), index});
}

std::vector<velari_core::datafile> column_files::remove_block(std::uint32_t block_id) {
    std::vector<velari_core::datafile> removed;
    auto it = blocks.find(block_id);
    if (it == blocks.end()) {
        return removed;
    }
    for (auto& [row, file] : it->second.files) {
        total_bytes -= std::min<std::uint64_t>(total_bytes, file.header().bytes);
        total_weight -= datafile_weight(file);
        removed.push_back(file);
    }
    blocks.erase(it);
    return removed;
}

void column_files::clear() noexcept {
    blocks.clear();
    total_bytes = 0;
    total_weight = 0.0F;
    updates.clear();
    updated_bytes = 0;
}

std::optional<std::pair<velari_core::datafile, std::uint32_t>> column_files::block_file(std::uint32_t block_id,
                                                                                         std::uint32_t row) const {
    const auto block = blocks.find(block_id);
    if (block == blocks.end()) {
        return std::nullopt;
    }
    auto it = block->second.files.upper_bound(row);
    if (it == block->second.files.begin()) {
        return std::nullopt;
    }
    --it;
    if (row - it->first >= static_cast<std::uint32_t>(it->second.size())) {
        return std::nullopt;
    }
    return std::pair{it->second, row - it->first};
}

std::size_t column_files::file_count() const noexcept {
    std::size_t count = 0;
    for (const auto& [id, block] : blocks) {
        count += block.files.size();
    }
    return count;
}

std::vector<std::int64_t> column_files::chunk_ends() const {
    std::vector<std::int64_t> ends;
    std::int64_t sum = 0;
    for (const auto& [id, block] : blocks) {
        sum += block.row_count;
        ends.push_back(sum);
    }
    return ends;
}

}  // namespace velari::impl
