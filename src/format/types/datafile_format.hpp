// How a column's data is stored: the compressions of chunks and samples and how the writer cuts
// the data into chunks, with the JSON object that column types and data file records keep.
#pragma once

#include <cstdint>
#include <variant>

#include "format/codecs/compression.hpp"
#include "runtime/qen/const_json.hpp"
#include "runtime/qen/json.hpp"

namespace velari_core {

// Target size of one chunk in bytes.
struct num_bytes {
    std::int64_t count = 8'000'000;
    friend bool operator==(const num_bytes&, const num_bytes&) = default;
};

// Number of rows in one chunk; the count must be greater than 0.
struct num_rows {
    std::int64_t count;
    explicit num_rows(std::int64_t rows);
    friend bool operator==(const num_rows&, const num_rows&) = default;
};

using chunk_strategy = std::variant<num_bytes, num_rows>;

// Data kept in chunk data files, with these compressions.
struct chunk_format {
    codecs::compression chunk_compression = codecs::compression::null;
    codecs::compression sample_compression = codecs::compression::null;
    friend bool operator==(const chunk_format&, const chunk_format&) = default;
};

struct datafile_format {
    // The empty state holds no format yet; users take the chunk format.
    std::variant<std::monostate, chunk_format> format = chunk_format{};
    chunk_strategy strategy = num_bytes{};

    // {"type": "chunk", "strategy": {"type", "data"}, "data": {"chunk_compression",
    // "sample_compression"}}, members in that order.
    qen::json to_json() const;
    // Read that object. Throws invalid_chunk_strategy_type, velari_core::exception for a count
    // below 1, unknown_format for a type other than "chunk" (checked after the strategy), and
    // qen::exception "Key not found" for a missing member.
    static datafile_format from_json(const qen::const_json& value);
    // The chunk format with these codes and num_bytes `bytes`. The sample compression must be
    // null, png, jpeg, nii, nii.gz, dcm or lz4 (else unsupported_sample_compression), the chunk
    // compression null or lz4 (else unsupported_chunk_compression).
    static datafile_format make_checked(codecs::compression sample, codecs::compression chunk, std::int64_t bytes);

    friend bool operator==(const datafile_format&, const datafile_format&) = default;
};

}  // namespace velari_core
