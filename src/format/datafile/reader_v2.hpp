// Readers of second-version data files (one packed array per file). The static reader reads one
// sample, or one range of samples, with one ranged read; the dynamic reader loads the shape and
// offset tables once and then reads single samples by their byte range; files of dictionaries
// stored by key, and every whole-file request, go through one shared whole-file load. Every count
// and offset read from a file is checked against the file's length before use.
#pragma once

#include "format/datafile/datafile.hpp"
#include "nd/io/packed.hpp"
#include "runtime/async/shared_promise.hpp"

#include <mutex>

namespace velari_core {

// Shared by the three readers: the record, the whole-file load and the header load.
class chunk_datafile_reader_v2_base : public datafile_reader {
public:
    chunk_datafile_reader_v2_base(std::shared_ptr<storage::reader> reader, nd::type type, datafile_header header,
                                  std::int32_t sample_count);

    bool is_in_use() const override { return false; }
    std::uint64_t estimated_size() const override { return header_.bytes; }
    async::promise<nd::array> request_all() override;
    async::promise<nd::array> request_range(std::int32_t start, std::int32_t end) override;
    async::promise<nd::array> request_bytes(std::int32_t index) override { return request_sample(index); }
    async::promise<nd::array> request_range_bytes(std::int32_t start, std::int32_t end) override {
        return request_range(start, end);
    }
    async::promise<nd::array> request_all_bytes() override { return request_all(); }

    const datafile_header& header() const noexcept { return header_; }

protected:
    // The parsed start of the file: its dtype and layout flags, and the tables of a dynamic file.
    struct file_tables {
        nd::array_header tables;
        nd::dtype dtype = nd::dtype::unknown;
        bool dynamic = false;
        bool columnar = false;
        qen::shape shape;  // static files: the stored array's shape
    };

    async::promise<std::shared_ptr<const file_tables>> tables_();
    async::promise<base::read_buffer> read_(std::uint64_t begin, std::uint64_t end) const;
    void check_range_(std::int64_t start, std::int64_t end) const;

    std::shared_ptr<storage::reader> reader_;
    nd::type type_;
    datafile_header header_;
    std::int32_t sample_count_;

private:
    std::mutex mutex_;
    async::shared_promise<std::shared_ptr<const file_tables>> header_load_;
    async::shared_promise<nd::array> full_load_;
};

class chunk_datafile_reader_v2_static final : public chunk_datafile_reader_v2_base {
public:
    using chunk_datafile_reader_v2_base::chunk_datafile_reader_v2_base;

    async::promise<nd::array> request_sample(std::int32_t index) override;
    async::promise<nd::array> request_range(std::int32_t start, std::int32_t end) override;
    async::promise<nd::array> request_sample_shape(std::int32_t index) override;
    async::promise<nd::array> request_range_shape(std::int32_t start, std::int32_t end) override;
    async::promise<nd::array> request_all_shapes() override;
};

class chunk_datafile_reader_v2_dynamic final : public chunk_datafile_reader_v2_base {
public:
    using chunk_datafile_reader_v2_base::chunk_datafile_reader_v2_base;

    async::promise<nd::array> request_sample(std::int32_t index) override;
    async::promise<nd::array> request_sample_shape(std::int32_t index) override;
    async::promise<nd::array> request_range_shape(std::int32_t start, std::int32_t end) override;
    async::promise<nd::array> request_all_shapes() override;
};

// Dictionaries stored key by key: every request reads the whole file once.
class chunk_datafile_reader_v2_struct final : public chunk_datafile_reader_v2_base {
public:
    using chunk_datafile_reader_v2_base::chunk_datafile_reader_v2_base;

    async::promise<nd::array> request_sample(std::int32_t index) override;
    async::promise<nd::array> request_sample_shape(std::int32_t index) override;
    async::promise<nd::array> request_range_shape(std::int32_t start, std::int32_t end) override;
    async::promise<nd::array> request_all_shapes() override;
};

class chunk_datafile_writer_v2 final : public datafile_writer {
public:
    chunk_datafile_writer_v2(std::shared_ptr<storage::writer> writer, std::shared_ptr<storage::reader> reader,
                             nd::type type)
        : storage_writer_(std::move(writer)), storage_reader_(std::move(reader)), type_(std::move(type)) {}

    async::promise<datafile_header> write(const nd::array& samples) override;

private:
    std::shared_ptr<storage::writer> storage_writer_;
    std::shared_ptr<storage::reader> storage_reader_;
    nd::type type_;
};

namespace impl {
// Rows [start, end) of a whole file's array: a view for packed arrays, the rows otherwise.
nd::array slice_rows(const nd::array& all, std::int64_t start, std::int64_t end);

std::shared_ptr<datafile_reader> make_reader_v2(std::shared_ptr<storage::reader> reader, const nd::type& type,
                                                const datafile_header& header, std::int32_t sample_count);
}  // namespace impl

}  // namespace velari_core
