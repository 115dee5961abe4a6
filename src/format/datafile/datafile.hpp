// Chunk data files: one object per run of a column's samples, written once under a new random
// name and read back by a reader chosen from the file's record. The layout record says which
// version a file has: "chunk" (one chunk of the chunk layout, for compressed columns) or "chunkV2"
// (one packed array, for columns without compression).
#pragma once

#include "format/types/exception.hpp"
#include "nd/array.hpp"
#include "nd/types/type.hpp"
#include "runtime/async/promise.hpp"
#include "runtime/qen/const_json.hpp"
#include "runtime/qen/json.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace storage {
class reader;
class writer;
}  // namespace storage

namespace velari_core {

// A stored file's size differs from the bytes written: the store did not keep the whole file.
struct datafile_size_mismatch : exception {
    using exception::exception;
};
// A data file whose bytes contradict its record or themselves.
struct datafile_corrupted : exception {
    using exception::exception;
};

// The layout of a data file and what its reader needs.
struct datafile_format_v2 {
    struct chunk {
        nd::type type;
        std::uint8_t chunk_compression = 0;
        std::uint8_t sample_compression = 0;
        friend bool operator==(const chunk&, const chunk&) = default;
    };
    struct chunk_v2 {
        nd::type type;
        friend bool operator==(const chunk_v2&, const chunk_v2&) = default;
    };
    std::variant<std::monostate, chunk, chunk_v2> value;

    // "chunkV2" when both codes (chunk compression, sample compression) are 0, else "chunk".
    static datafile_format_v2 make(const nd::type& type, std::pair<std::uint8_t, std::uint8_t> compressions);

    // {"type": "chunk" | "chunkV2", "data": {"type", and for "chunk" "chunk_compression" and
    // "sample_compression" by name}}.
    qen::json to_json() const;
    // Another "type" throws unknown_format "The format '{}' is unknown".
    static datafile_format_v2 from_json(const qen::const_json& value);

    friend bool operator==(const datafile_format_v2&, const datafile_format_v2&) = default;
};

// What a writer returns for the file it stored.
struct datafile_header {
    std::string path;
    std::uint64_t bytes = 0;
    std::uint64_t last_modified = 0;
    std::string checksum;
    qen::shape shape;              // second version: the stored array's full shape
    std::int64_t header_size = 0;  // second version: where the data begins
    bool is_static = false;
    bool has_schema = false;

    friend bool operator==(const datafile_header&, const datafile_header&) = default;
};

// The record of one data file as the operation log keeps it; copies share one payload.
class datafile {
public:
    struct data {
        datafile_header header;
        datafile_format_v2 format;
        std::int32_t size = 0;  // samples in the file
    };

    explicit datafile(data value) : data_(std::make_shared<const data>(std::move(value))) {}

    const datafile_header& header() const noexcept { return data_->header; }
    const datafile_format_v2& format() const noexcept { return data_->format; }
    std::int32_t size() const noexcept { return data_->size; }

    // Keys "path", "checksum", "formatV2", "size", "bytes", "isStatic", "hasSchema",
    // "headerSize", "shape"; the modification time is not kept.
    qen::json to_json() const;
    // Reads that form, or an older record whose "format" object holds the compressions and whose
    // "type" holds the type (a "chunk" file).
    static datafile from_json(const qen::const_json& value);

private:
    std::shared_ptr<const data> data_;
};

class datafile_reader : public std::enable_shared_from_this<datafile_reader> {
public:
    virtual ~datafile_reader() = default;
    // True while a load is pending or handed-out arrays still use loaded data.
    virtual bool is_in_use() const = 0;
    // Bytes the file's decoded samples are expected to take in memory.
    virtual std::uint64_t estimated_size() const = 0;
    // Positions are inside the file: 0 <= index < samples, 0 <= start <= end <= samples.
    virtual async::promise<nd::array> request_sample(std::int32_t index) = 0;
    virtual async::promise<nd::array> request_range(std::int32_t start, std::int32_t end) = 0;
    virtual async::promise<nd::array> request_all() = 0;
    virtual async::promise<nd::array> request_sample_shape(std::int32_t index) = 0;
    virtual async::promise<nd::array> request_range_shape(std::int32_t start, std::int32_t end) = 0;
    virtual async::promise<nd::array> request_all_shapes() = 0;
    virtual async::promise<nd::array> request_bytes(std::int32_t index) = 0;
    virtual async::promise<nd::array> request_range_bytes(std::int32_t start, std::int32_t end) = 0;
    virtual async::promise<nd::array> request_all_bytes() = 0;
};

class datafile_writer : public std::enable_shared_from_this<datafile_writer> {
public:
    virtual ~datafile_writer() = default;
    // Store one new file holding the samples (first axis) and return its header.
    virtual async::promise<datafile_header> write(const nd::array& samples) = 0;
};

// "{uuid}.{extension}".
std::string make_datafile_name(std::string_view extension);

// A reader for the record; reads nothing yet. The empty format throws std::bad_variant_access.
std::shared_ptr<datafile_reader> create_datafile_reader(const datafile_format_v2& format, const datafile& record,
                                                        std::shared_ptr<storage::reader> reader);

std::shared_ptr<datafile_writer> make_chunk_datafile_writer_v2(const datafile_format_v2::chunk_v2& format,
                                                               std::shared_ptr<storage::writer> writer,
                                                               std::shared_ptr<storage::reader> reader);

namespace impl {

// The end of every write: store bytes under a new name, read the stored object's metadata back
// and build the header (with the layout fields given). A stored size other than the bytes
// written fails the write with datafile_size_mismatch; files above 50,000,000 bytes log a warning.
async::promise<datafile_header> store_datafile(std::shared_ptr<storage::writer> writer,
                                               std::shared_ptr<storage::reader> reader,
                                               std::shared_ptr<std::vector<std::uint8_t>> bytes,
                                               datafile_header layout);

}  // namespace impl

}  // namespace velari_core
