#include "format/chunks/static_chunk.hpp"

#include <climits>

#include "format/chunks/exception.hpp"
#include "format/chunks/layout.hpp"
#include "nd/exception.hpp"
#include "runtime/async/async.hpp"

namespace chunk_format::impl {
namespace {

std::uint64_t element_size(nd::dtype d) { return nd::is_numeric(d) ? nd::dtype_size(d) : 1; }

nd::array view(const base::read_buffer& bytes, std::size_t offset, std::uint64_t length, qen::shape shape,
               nd::dtype dtype) {
    const base::read_buffer slice = bytes.subrange(offset, offset + length);
    return nd::array::from_shared_data(slice.owner(), slice.span(), std::move(shape), dtype);
}

qen::shape with_front(std::int64_t first, const qen::shape& rest) {
    std::vector<std::int64_t> extents{first};
    const auto r = rest.extents();
    extents.insert(extents.end(), r.begin(), r.end());
    return qen::shape(std::span<const std::int64_t>(extents));
}

}  // namespace

nd::array static_chunk_value::sample(std::int64_t i) const {
    return view(bytes, payload_offset + static_cast<std::size_t>(i) * sample_bytes, sample_bytes, shape.row_shape(),
                dtype);
}

static_chunk_value parse_static_chunk(const base::read_buffer& bytes, nd::dtype dtype) {
    const chunk_header header = parse_chunk_header(bytes.data(), bytes.size());
    static_chunk_value value;
    value.bytes = bytes;
    value.dtype = dtype;
    if (header.shape_run_count == 0 || header.sample_count == 0) {
        value.shape = qen::shape{0};
        value.payload_offset = header.payload_offset;
        return value;
    }
    if (header.shape_run_count != 1 || header.byte_run_count != 1) {
        throw invalid_chunk("Chunk has {} shape runs and {} byte-position runs; a fixed-shape chunk has one of each",
                            header.shape_run_count, header.byte_run_count);
    }
    const std::vector<std::int64_t> sample_shape = header.sample_shape(0);
    value.shape = with_front(header.sample_count, qen::shape(std::span<const std::int64_t>(sample_shape)));
    value.sample_bytes = element_size(dtype) * static_cast<std::uint64_t>(value.shape.row_shape().volume());
    value.payload_offset = header.payload_offset;
    const std::uint64_t needed = value.sample_bytes * header.sample_count;
    if (header.byte_run_at(0).length != value.sample_bytes || needed > bytes.size() - header.payload_offset) {
        throw invalid_chunk("Chunk of {} samples of {} bytes holds {} payload bytes", header.sample_count,
                            value.sample_bytes, bytes.size() - header.payload_offset);
    }
    return value;
}

async::promise<static_chunk_value> static_full_chunk::load(storage::fetch_options options) {
    std::lock_guard lock(mutex_);
    if (!shared_.valid()) {
        const chunk_source source = source_;
        auto parsed = source.reader->read(source.key, {0, 0}, options).then([source](base::read_buffer bytes) {
            source.loaded_bytes->fetch_add(bytes.size());
            return parse_static_chunk(bytes, source.dtype);
        });
        shared_ = async::shared_promise<static_chunk_value>(std::move(parsed));
    }
    auto waiter = shared_.get();
    waiter.set_priority(options.priority);
    return waiter;
}

async::promise<nd::array> static_full_chunk::request_array() {
    return load({}).then([](static_chunk_value value) {
        const std::uint64_t n = value.shape.empty() ? 0 : static_cast<std::uint64_t>(value.shape[0]);
        return view(value.bytes, value.payload_offset, n * value.sample_bytes, value.shape, value.dtype);
    });
}

async::promise<nd::array> static_full_chunk::request_bytes() {
    return load({}).then([](static_chunk_value value) {
        const std::int64_t n = value.shape.empty() ? 0 : value.shape[0];
        return view(value.bytes, value.payload_offset, static_cast<std::uint64_t>(n) * value.sample_bytes,
                    qen::shape{n, static_cast<std::int64_t>(value.sample_bytes)}, nd::dtype::bytes);
    });
}

async::promise<nd::array> static_full_chunk::request_sample(std::int64_t i, storage::fetch_options options) {
    if (i < 0 || static_cast<std::uint64_t>(i) >= source_.expected_samples) {
        throw nd::index_out_of_bounds(i, source_.expected_samples);
    }
    if (started_()) {
        return load(options).then([i](static_chunk_value value) { return value.sample(i); });
    }
    // Nothing loaded: read only this sample's bytes, the payload being the file's last bytes.
    const std::uint64_t length = element_size(source_.dtype) * static_cast<std::uint64_t>(sample_shape_.volume());
    const std::uint64_t payload = std::uint64_t{source_.expected_samples} * length;
    if (payload > file_size_) {
        throw invalid_chunk("Chunk file of {} bytes can't hold {} samples of {} bytes", file_size_,
                            source_.expected_samples, length);
    }
    const std::uint64_t first = file_size_ - payload + static_cast<std::uint64_t>(i) * length;
    const auto range = std::pair<std::int64_t, std::int64_t>(static_cast<std::int64_t>(first),
                                                              static_cast<std::int64_t>(first + length));
    auto loaded = source_.loaded_bytes;
    return source_.reader->read(source_.key, range, options)
        .then([shape = sample_shape_, dtype = source_.dtype, length, loaded](base::read_buffer bytes) {
            if (bytes.size() != length) {
                throw invalid_chunk("Sample read returned {} bytes, its shape needs {}", bytes.size(), length);
            }
            loaded->fetch_add(bytes.size());
            return nd::array::from_shared_data(bytes.owner(), bytes.span(), shape, dtype);
        });
}

}  // namespace chunk_format::impl
