// What a column has stored: the data files of each block (keyed by the block row they start at)
// and, for rows rewritten later, the data file and sample that hold their current value. Filled
// by the container when it replays add-block and update-data operations and by the column's own
// flushes; a column guards it with its mutex (column_view::lock_data).
#pragma once

#include "dataset/column/runs.hpp"
#include "format/datafile/datafile.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace velari::impl {

// Where a rewritten row's value lives: the data file and the sample inside it, and the column's
// update flush that wrote it (0 for files of the log), so that a flush completing late never
// hides a newer flush's value.
struct stored_location {
    velari_core::datafile file;
    std::uint32_t index = 0;
    std::uint64_t generation = 0;
};

using location_runs = runs<stored_location>;

// The weight of a data file in the size estimate: 20 for PNG or JPEG samples, else 7 (object
// samples) or 3 for LZ4 chunks, else 1.
float datafile_weight(const velari_core::datafile& file);

struct block_files {
    std::map<std::uint32_t, velari_core::datafile> files;  // first block row -> file
    std::uint32_t row_count = 0;
};

struct column_files {

    // Enter the files of a block from block row `first_row` on, each after the previous one's
    // samples; a first row already present keeps its file. The block's row count, the stored
    // bytes and the weight sum grow with them.
    void add_block(std::uint32_t block_id, std::uint32_t first_row, const std::vector<velari_core::datafile>& files);
    // Point the row id at sample `index` of the file (replacing an earlier location).
    void set_updated_row(std::uint64_t row_id, velari_core::datafile file, std::uint32_t index);
    // Take a block's files out again (rollback): bytes and weights fall with them.
    std::vector<velari_core::datafile> remove_block(std::uint32_t block_id);
    // Forget everything (a refresh replays the log again).
    void clear() noexcept;

    // The file holding block row `row` and the sample index inside it; none when the block or
    // the row is not covered.
    std::optional<std::pair<velari_core::datafile, std::uint32_t>> block_file(std::uint32_t block_id,
                                                                              std::uint32_t row) const;
    std::size_t file_count() const noexcept;
    // For each block in ascending id, the running sum of the blocks' row counts.
    std::vector<std::int64_t> chunk_ends() const;

    std::map<std::uint32_t, block_files> blocks;
    std::uint64_t total_bytes = 0;
    float total_weight = 0.0F;
    location_runs updates;  // updates.total(): distinct rewritten rows
    std::uint64_t updated_bytes = 0;
};

}  // namespace velari::impl
