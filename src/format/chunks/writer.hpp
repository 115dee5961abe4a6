// Chunk writers: collect the samples of one chunk, keep its run tables and build its payload in
// one of three layouts (uncompressed, compressed per sample, compressed as a whole with LZ4).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "format/chunks/layout.hpp"
#include "format/codecs/compression.hpp"
#include "nd/array.hpp"

namespace chunk_format {

class chunk_writer {
public:
    virtual ~chunk_writer();

    // Add one sample.
    virtual void add_sample(nd::array sample) = 0;
    // Add the rows of `batch` along its first axis; a scalar is one sample. A null array throws
    // nd::invalid_operation "Null array".
    void add_array(const nd::array& batch);
    // The payload size estimate: exact for the uncompressed and sample-compressed layouts, LZ4's
    // worst case for the chunk-compressed one.
    virtual std::uint64_t size() const = 0;
    codecs::compression chunk_compression() const noexcept { return chunk_compression_; }
    codecs::compression sample_compression() const noexcept { return sample_compression_; }
    const std::string& version() const noexcept { return version_; }
    const run_tables& tables() const noexcept { return tables_; }
    // The payload as stored. Call once, after the last sample.
    virtual std::vector<std::uint8_t> take_bytes() = 0;
    // The whole chunk: header, then the payload. Call once, after the last sample.
    std::vector<std::uint8_t> build();

protected:
    chunk_writer(codecs::compression chunk, codecs::compression sample)
        : chunk_compression_(chunk), sample_compression_(sample) {}
    // Record a sample whose stored bytes are `bytes`.
    void append_(const qen::shape& shape, bool none, std::span<const std::uint8_t> bytes);

    std::string version_{chunk_version};
    codecs::compression chunk_compression_;
    codecs::compression sample_compression_;
    run_tables tables_;
    std::vector<std::uint8_t> payload_;
};

// The writer a column's compressions call for: chunk-compressed when `chunk` is set (the sample
// compression is then not applied), sample-compressed when only `sample` is, else uncompressed.
std::unique_ptr<chunk_writer> make_chunk_writer(codecs::compression chunk, codecs::compression sample);

// Build one chunk of `batch` (rows along the first axis) for the column's compressions.
std::vector<std::uint8_t> build_chunk(const nd::array& batch, codecs::compression chunk, codecs::compression sample);

// Compress one sample's element bytes: null copies them, png and jpeg encode an image of
// (height, width[, channels]), lz4 makes a length-prefixed block. Other codes throw
// compression_type_is_not_supported.
std::vector<std::uint8_t> compress_sample(const nd::array& sample, codecs::compression code);

// The shape of an already compressed sample, from its header: (height, width, channels) for
// PNG and JPEG bytes (also under lz4), (1) for medical and other LZ4 bytes, (triangles, 3, 3)
// for STL. Bytes that no decoder would read back throw invalid_sample; a compression without a
// header rule throws wrong_sample_compression.
qen::shape compressed_sample_shape(std::span<const std::uint8_t> bytes, codecs::compression code);

namespace impl {

class uncompressed_chunk final : public chunk_writer {
public:
    uncompressed_chunk() : chunk_writer(codecs::compression::null, codecs::compression::null) {}
    void add_sample(nd::array sample) override;
    std::uint64_t size() const override { return payload_.size(); }
    std::vector<std::uint8_t> take_bytes() override { return std::move(payload_); }
};

class sample_compressed_chunk final : public chunk_writer {
public:
    explicit sample_compressed_chunk(codecs::compression sample) : chunk_writer(codecs::compression::null, sample) {}
    void add_sample(nd::array sample) override;
    std::uint64_t size() const override { return payload_.size(); }
    std::vector<std::uint8_t> take_bytes() override { return std::move(payload_); }
};

class chunk_compressed_chunk final : public chunk_writer {
public:
    explicit chunk_compressed_chunk(codecs::compression chunk) : chunk_writer(chunk, codecs::compression::null) {}
    void add_sample(nd::array sample) override;
    std::uint64_t size() const override;
    std::vector<std::uint8_t> take_bytes() override;
};

}  // namespace impl
}  // namespace chunk_format
