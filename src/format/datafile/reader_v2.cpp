#include "format/datafile/reader_v2.hpp"

#include "nd/impl/buffer_array.hpp"
#include "nd/impl/dynamic_array.hpp"
#include "nd/impl/empty_array.hpp"
#include "runtime/async/chain.hpp"
#include "runtime/async/main_queue.hpp"
#include "storage/provider.hpp"
#include "storage/queues.hpp"

#include <climits>
#include <cstring>
#include <limits>

namespace velari_core {

namespace {

constexpr storage::fetch_options first_priority{INT_MAX, storage::memory_policy::in_memory};
// Whole files are immutable: local providers may map them instead of copying.
constexpr storage::fetch_options whole_file{INT_MAX, storage::memory_policy::mapped};

[[noreturn]] void throw_corrupted(const std::string& path, std::string_view what) {
    throw datafile_corrupted("Data file {} is damaged: {}", path, what);
}

}  // namespace

nd::array impl::slice_rows(const nd::array& all, std::int64_t start, std::int64_t end) {
    if (!all.is_dynamic() && all.is_packed()) {
        return all.range(start, end);
    }
    std::vector<nd::array> rows;
    rows.reserve(static_cast<std::size_t>(end - start));
    for (auto k = start; k < end; ++k) {
        rows.push_back(all[k]);
    }
    if (rows.empty()) {
        return nd::make_empty_dynamic_array(0, all.dtype());
    }
    return nd::make_dynamic_array(std::move(rows));
}

namespace {

nd::array shapes_array(nd::dtype dtype, std::vector<qen::shape> shapes) {
    if (shapes.empty()) {
        return nd::make_empty_dynamic_array(0, dtype);
    }
    return nd::make_empty_dynamic_array(dtype, std::move(shapes));
}

// Reads little-endian fields from the start of a file, failing on the first byte past the end.
class prefix_cursor {
public:
    prefix_cursor(const std::string& path, std::span<const std::uint8_t> bytes) : path_(path), bytes_(bytes) {}

    template <class T>
    T get(std::string_view what) {
        if (bytes_.size() - position_ < sizeof(T)) {
            throw_corrupted(path_, fmt::format("the header ends before the {}", what));
        }
        T value;
        std::memcpy(&value, bytes_.data() + position_, sizeof(T));
        position_ += sizeof(T);
        return value;
    }
    std::uint64_t position() const noexcept { return position_; }

private:
    const std::string& path_;
    std::span<const std::uint8_t> bytes_;
    std::uint64_t position_ = 0;
};

// Whether elements of `extents` of `width` bytes each fit in `length` bytes, without overflow.
bool fits(const std::vector<std::int64_t>& extents, std::uint64_t width, std::uint64_t length) {
    std::uint64_t room = length / width;  // elements that fit
    for (const auto e : extents) {
        if (e == 0) {
            return true;
        }
        room /= static_cast<std::uint64_t>(e);
    }
    std::uint64_t volume = 1;
    for (const auto e : extents) {
        volume *= static_cast<std::uint64_t>(e);
    }
    return room >= 1 && volume * width <= length;
}

}  // namespace

chunk_datafile_reader_v2_base::chunk_datafile_reader_v2_base(std::shared_ptr<storage::reader> reader, nd::type type,
                                                             datafile_header header, std::int32_t sample_count)
    : reader_(std::move(reader)), type_(std::move(type)), header_(std::move(header)), sample_count_(sample_count) {}

async::promise<base::read_buffer> chunk_datafile_reader_v2_base::read_(std::uint64_t begin, std::uint64_t end) const {
    if (begin == end && begin != 0) {
        return async::make_fulfilled_promise(base::read_buffer());
    }
    return reader_->read(header_.path, {static_cast<std::int64_t>(begin), static_cast<std::int64_t>(end)},
                         begin == 0 && end == 0 ? whole_file : first_priority);
}

void chunk_datafile_reader_v2_base::check_range_(std::int64_t start, std::int64_t end) const {
    if (start < 0 || start > end || end > sample_count_) {
        throw std::out_of_range(fmt::format("Samples [{}, {}) are not in data file {} of {} samples", start, end,
                                            header_.path, sample_count_));
    }
}

async::promise<nd::array> chunk_datafile_reader_v2_base::request_all() {
    std::unique_lock lock(mutex_);
    if (!full_load_.valid()) {
        auto self = shared_from_this();
        full_load_ = async::shared_promise<nd::array>(
            read_(0, 0).then([self, path = header_.path, bytes = header_.bytes,
                              count = sample_count_](base::read_buffer buffer) {
                // Providers may hand back more than asked for; the record says how long the file is.
                if (buffer.size() < bytes) {
                    throw_corrupted(path, fmt::format("it holds {} bytes, its record says {}", buffer.size(), bytes));
                }
                const base::read_buffer file(buffer.data(), bytes, buffer.owner());
                nd::array all = nd::array_deserialize(file);
                const std::int64_t samples = all.is_scalar() ? 1 : all.size();
                if (samples != count) {
                    throw_corrupted(path, fmt::format("it holds {} samples, its record says {}", samples, count));
                }
                return all;
            }));
    }
    auto load = full_load_;
    lock.unlock();
    return load.get();
}

async::promise<nd::array> chunk_datafile_reader_v2_base::request_range(std::int32_t start, std::int32_t end) {
    check_range_(start, end);
    return request_all().then([start, end](nd::array all) { return impl::slice_rows(all, start, end); });
}

async::promise<std::shared_ptr<const chunk_datafile_reader_v2_base::file_tables>> chunk_datafile_reader_v2_base::tables_() {
    std::unique_lock lock(mutex_);
    if (!header_load_.valid()) {
        const std::int64_t header_size = header_.header_size;
        if (header_size < 6 || static_cast<std::uint64_t>(header_size) > header_.bytes) {
            throw_corrupted(header_.path, fmt::format("its header size {} does not fit its {} bytes", header_size,
                                                      header_.bytes));
        }
        auto self = shared_from_this();
        header_load_ = async::shared_promise<std::shared_ptr<const file_tables>>(
            read_(0, static_cast<std::uint64_t>(header_size))
                .then([self, path = header_.path, header_size, bytes = header_.bytes](base::read_buffer buffer) {
                    if (buffer.size() < static_cast<std::uint64_t>(header_size)) {
                        throw_corrupted(path, fmt::format("its header holds {} of {} bytes", buffer.size(), header_size));
                    }
                    const auto prefix = buffer.span().subspan(0, static_cast<std::size_t>(header_size));
                    auto t = std::make_shared<file_tables>();
                    prefix_cursor in(path, prefix);
                    in.get<std::int32_t>("version");
                    t->dynamic = in.get<std::uint8_t>("dynamic flag") != 0;
                    t->dtype = static_cast<nd::dtype>(in.get<std::uint8_t>("dtype"));
                    if (nd::code(t->dtype) > nd::code(nd::dtype::unknown)) {
                        throw_corrupted(path, fmt::format("its dtype code {} is unknown", nd::code(t->dtype)));
                    }
                    if (t->dtype == nd::dtype::object && in.get<std::uint8_t>("struct flag") != 0) {
                        t->columnar = true;
                        in.get<std::uint64_t>("sample count");
                    }
                    const std::uint64_t data_length = bytes - static_cast<std::uint64_t>(header_size);
                    if (t->columnar) {
                        // Read whole by the struct path.
                    } else if (!t->dynamic) {
                        const auto ndim = in.get<std::uint64_t>("dimension count");
                        if (ndim > 255) {
                            throw_corrupted(path, fmt::format("it has {} dimensions", ndim));
                        }
                        std::vector<std::int64_t> extents(ndim);
                        for (auto& e : extents) {
                            e = in.get<std::int64_t>("extent");
                            if (e < 0) {
                                throw_corrupted(path, fmt::format("it has a negative extent {}", e));
                            }
                        }
                        t->shape = qen::shape(std::span<const std::int64_t>(extents));
                        if (nd::is_numeric(t->dtype) && !fits(extents, nd::dtype_size(t->dtype), data_length)) {
                            throw_corrupted(path, fmt::format("its shape {} does not fit its {} data bytes",
                                                              t->shape.to_string(), data_length));
                        }
                    } else {
                        // Entry tables carry no fields section, whatever the dtype: the header's
                        // dtype stays unknown so that none is looked for.
                        t->tables.position = in.position();
                        t->tables.parse_tables(prefix, data_length);
                    }
                    if (!t->columnar) {
                        const std::uint64_t data_start = t->dynamic ? t->tables.position : in.position();
                        if (data_start != static_cast<std::uint64_t>(header_size)) {
                            throw_corrupted(path, fmt::format("its tables end at byte {}, its record says {}", data_start,
                                                              header_size));
                        }
                    }
                    return std::shared_ptr<const file_tables>(std::move(t));
                }));
    }
    auto load = header_load_;
    lock.unlock();
    return load.get();
}

// --- static layout: fixed-size samples right after the header

namespace {

// Bytes per sample of a static file of a numeric dtype.
std::uint64_t row_bytes(const qen::shape& shape, nd::dtype dtype) {
    std::uint64_t n = nd::dtype_size(dtype);
    for (std::size_t k = 1; k < shape.size(); ++k) {
        n *= static_cast<std::uint64_t>(shape[k]);
    }
    return n;
}

}  // namespace

async::promise<nd::array> chunk_datafile_reader_v2_static::request_sample(std::int32_t index) {
    check_range_(index, static_cast<std::int64_t>(index) + 1);
    return request_range(index, index + 1).then([](nd::array rows) { return rows[0]; });
}

async::promise<nd::array> chunk_datafile_reader_v2_static::request_range(std::int32_t start, std::int32_t end) {
    check_range_(start, end);
    auto self = std::static_pointer_cast<chunk_datafile_reader_v2_static>(shared_from_this());
    return tables_().then([self, start, end](std::shared_ptr<const file_tables> t) -> async::promise<nd::array> {
        if (!nd::is_numeric(t->dtype) || t->shape.empty()) {
            return self->chunk_datafile_reader_v2_base::request_range(start, end);
        }
        if (t->shape.front() != self->sample_count_) {
            throw_corrupted(self->header_.path, fmt::format("it holds {} samples, its record says {}", t->shape.front(),
                                                            self->sample_count_));
        }
        const std::uint64_t width = row_bytes(t->shape, t->dtype);
        const auto begin = static_cast<std::uint64_t>(self->header_.header_size) + width * static_cast<std::uint64_t>(start);
        const std::uint64_t length = width * static_cast<std::uint64_t>(end - start);
        qen::shape shape = t->shape.with_front(end - start);
        return self->read_(begin, begin + length)
            .then([shape = std::move(shape), dtype = t->dtype, length, path = self->header_.path](base::read_buffer buffer) {
                if (buffer.size() < length) {
                    throw_corrupted(path, fmt::format("a read of {} bytes returned {}", length, buffer.size()));
                }
                return nd::make_buffer_array(base::read_buffer(buffer.data(), length, buffer.owner()), shape, dtype);
            });
    });
}

async::promise<nd::array> chunk_datafile_reader_v2_static::request_sample_shape(std::int32_t index) {
    check_range_(index, static_cast<std::int64_t>(index) + 1);
    return tables_().then([](std::shared_ptr<const file_tables> t) {
        return nd::make_empty_array(t->dtype, t->shape.row_shape());
    });
}

async::promise<nd::array> chunk_datafile_reader_v2_static::request_range_shape(std::int32_t start, std::int32_t end) {
    check_range_(start, end);
    return tables_().then([start, end](std::shared_ptr<const file_tables> t) {
        return shapes_array(t->dtype, std::vector<qen::shape>(static_cast<std::size_t>(end - start), t->shape.row_shape()));
    });
}

async::promise<nd::array> chunk_datafile_reader_v2_static::request_all_shapes() {
    return request_range_shape(0, sample_count_);
}

// --- dynamic layout: tables once, then one ranged read per sample

async::promise<nd::array> chunk_datafile_reader_v2_dynamic::request_sample(std::int32_t index) {
    check_range_(index, static_cast<std::int64_t>(index) + 1);
    auto self = std::static_pointer_cast<chunk_datafile_reader_v2_dynamic>(shared_from_this());
    return tables_().then([self, index](std::shared_ptr<const file_tables> t) -> async::promise<nd::array> {
        const auto& tables = t->tables;
        const auto i = static_cast<std::size_t>(index);
        if (i >= tables.shapes.size()) {
            throw_corrupted(self->header_.path, fmt::format("its tables hold {} samples, its record says {}",
                                                            tables.shapes.size(), self->sample_count_));
        }
        const std::uint64_t begin = tables.position + tables.offsets[i];
        const std::uint64_t end = tables.position + tables.offsets[i + 1];
        return self->read_(begin, end).then([t, i, begin, end, path = self->header_.path](base::read_buffer buffer) {
            if (buffer.size() < end - begin) {
                throw_corrupted(path, fmt::format("a read of {} bytes returned {}", end - begin, buffer.size()));
            }
            return t->tables.make_element(base::read_buffer(buffer.data(), end - begin, buffer.owner()), i, t->dtype);
        });
    });
}

async::promise<nd::array> chunk_datafile_reader_v2_dynamic::request_sample_shape(std::int32_t index) {
    return request_range_shape(index, index + 1).then([](nd::array shapes) { return shapes[0]; });
}

async::promise<nd::array> chunk_datafile_reader_v2_dynamic::request_range_shape(std::int32_t start, std::int32_t end) {
    check_range_(start, end);
    auto path = header_.path;
    return tables_().then([start, end, path](std::shared_ptr<const file_tables> t) {
        const auto& shapes = t->tables.shapes;
        if (static_cast<std::size_t>(end) > shapes.size()) {
            throw_corrupted(path, fmt::format("its tables hold {} samples, not {}", shapes.size(), end));
        }
        return shapes_array(t->dtype, std::vector<qen::shape>(shapes.begin() + start, shapes.begin() + end));
    });
}

async::promise<nd::array> chunk_datafile_reader_v2_dynamic::request_all_shapes() {
    return request_range_shape(0, sample_count_);
}

// --- dictionaries by key: the whole file

async::promise<nd::array> chunk_datafile_reader_v2_struct::request_sample(std::int32_t index) {
    check_range_(index, static_cast<std::int64_t>(index) + 1);
    return request_all().then([index](nd::array all) { return all[index]; });
}

async::promise<nd::array> chunk_datafile_reader_v2_struct::request_sample_shape(std::int32_t index) {
    return request_range_shape(index, index + 1).then([](nd::array shapes) { return shapes[0]; });
}

async::promise<nd::array> chunk_datafile_reader_v2_struct::request_range_shape(std::int32_t start, std::int32_t end) {
    check_range_(start, end);
    return request_all().then([start, end](nd::array all) {
        std::vector<qen::shape> shapes;
        for (auto k = start; k < end; ++k) {
            shapes.push_back(all[k].shape());
        }
        return shapes_array(all.dtype(), std::move(shapes));
    });
}

async::promise<nd::array> chunk_datafile_reader_v2_struct::request_all_shapes() {
    return request_range_shape(0, sample_count_);
}

// --- writer

async::promise<datafile_header> chunk_datafile_writer_v2::write(const nd::array& samples) {
    auto self = std::static_pointer_cast<chunk_datafile_writer_v2>(shared_from_this());
    const bool has_schema = type_.schema_ptr() != nullptr;
    return storage::impl::run_on_background_queue(
               [samples, has_schema] {
                   auto bytes = std::make_shared<std::vector<std::uint8_t>>();
                   const nd::header_info info = nd::array_serialize(samples, *bytes, has_schema);
                   return std::make_pair(std::move(bytes), info);
               },
               INT_MAX)
        .then([self, has_schema](std::pair<std::shared_ptr<std::vector<std::uint8_t>>, nd::header_info> made) {
            datafile_header layout;
            layout.shape = made.second.shape;
            layout.header_size = static_cast<std::int64_t>(made.second.data_offset);
            layout.is_static = made.second.evaluated;
            layout.has_schema = has_schema;
            return impl::store_datafile(self->storage_writer_, self->storage_reader_, std::move(made.first),
                                        std::move(layout));
        });
}

std::shared_ptr<datafile_writer> make_chunk_datafile_writer_v2(const datafile_format_v2::chunk_v2& format,
                                                               std::shared_ptr<storage::writer> writer,
                                                               std::shared_ptr<storage::reader> reader) {
    return std::make_shared<chunk_datafile_writer_v2>(std::move(writer), std::move(reader), format.type);
}

namespace impl {

std::shared_ptr<datafile_reader> make_reader_v2(std::shared_ptr<storage::reader> reader, const nd::type& type,
                                                const datafile_header& header, std::int32_t sample_count) {
    if (header.is_static) {
        return std::make_shared<chunk_datafile_reader_v2_static>(std::move(reader), type, header, sample_count);
    }
    if (header.has_schema) {
        return std::make_shared<chunk_datafile_reader_v2_struct>(std::move(reader), type, header, sample_count);
    }
    return std::make_shared<chunk_datafile_reader_v2_dynamic>(std::move(reader), type, header, sample_count);
}

}  // namespace impl

}  // namespace velari_core
