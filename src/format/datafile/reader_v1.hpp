// First-version data files: one chunk of the chunk layout per file. The reader reads the header
// and single samples by their byte ranges until a range or whole-file request arrives, then
// reads the whole file once and serves everything from it; chunk-compressed files are always
// read whole. The writer builds the chunk on the background queue and stores it.
#pragma once

#include "format/chunks/full_chunk.hpp"
#include "format/chunks/partial_chunk.hpp"
#include "format/chunks/static_chunk.hpp"
#include "format/datafile/datafile.hpp"

#include <mutex>

namespace velari_core {

class chunk_datafile_reader final : public datafile_reader {
public:
    chunk_datafile_reader(std::shared_ptr<storage::reader> reader, std::string path, std::uint64_t bytes,
                          std::int32_t sample_count, nd::type type, std::uint8_t chunk_compression,
                          std::uint8_t sample_compression);

    bool is_in_use() const override;
    std::uint64_t estimated_size() const override { return estimated_size_; }
    async::promise<nd::array> request_sample(std::int32_t index) override;
    async::promise<nd::array> request_range(std::int32_t start, std::int32_t end) override;
    async::promise<nd::array> request_all() override;
    async::promise<nd::array> request_sample_shape(std::int32_t index) override;
    async::promise<nd::array> request_range_shape(std::int32_t start, std::int32_t end) override;
    async::promise<nd::array> request_all_shapes() override;
    async::promise<nd::array> request_bytes(std::int32_t index) override;
    async::promise<nd::array> request_range_bytes(std::int32_t start, std::int32_t end) override;
    async::promise<nd::array> request_all_bytes() override;

private:
    // The whole-file accesses, made on the first whole-file request (at once for chunk-compressed
    // files); both empty while the partial access serves.
    struct whole {
        std::shared_ptr<::chunk_format::impl::full_chunk> full;
        std::shared_ptr<::chunk_format::impl::static_full_chunk> fixed;
        explicit operator bool() const noexcept { return full || fixed; }
    };
    whole whole_(bool start);
    void check_range_(std::int64_t start, std::int64_t end) const;

    ::chunk_format::impl::chunk_source source_;
    std::uint64_t bytes_;
    std::uint64_t estimated_size_;
    qen::shape sample_shape_;
    bool fixed_size_;
    std::shared_ptr<::chunk_format::impl::partial_chunk> partial_;
    mutable std::mutex mutex_;
    whole whole_file_;
};

class chunk_datafile_writer final : public datafile_writer {
public:
    chunk_datafile_writer(std::shared_ptr<storage::writer> writer, std::shared_ptr<storage::reader> reader,
                          datafile_format_v2::chunk format)
        : storage_writer_(std::move(writer)), storage_reader_(std::move(reader)), format_(std::move(format)) {}

    async::promise<datafile_header> write(const nd::array& samples) override;

private:
    std::shared_ptr<storage::writer> storage_writer_;
    std::shared_ptr<storage::reader> storage_reader_;
    datafile_format_v2::chunk format_;
};

std::shared_ptr<datafile_writer> make_chunk_datafile_writer(const datafile_format_v2::chunk& format,
                                                            std::shared_ptr<storage::writer> writer,
                                                            std::shared_ptr<storage::reader> reader);

}  // namespace velari_core
