#include "nd/io/array_file.hpp"

#include "nd/impl/contiguous.hpp"
#include "nd/impl/dense_array.hpp"
#include "runtime/base/system.hpp"

#include <bit>
#include <fstream>
#include <mutex>

namespace nd {

static_assert(std::endian::native == std::endian::little, "array files are little-endian");

namespace {

constexpr std::int32_t written_version = 2;
constexpr std::uint8_t int64_shape_record = 8;
constexpr std::uint8_t uint32_shape_record = 3;
constexpr std::uint64_t max_dimensions = 255;

template <class T>
void put(std::ostream& stream, T value) {
    stream.write(reinterpret_cast<const char*>(&value), sizeof(T));
}

// Elements of fixed-size files are numeric: str, object and bytes elements are in-memory
// handles that mean nothing in a file.
void check_element_dtype(nd::dtype d) {
    if (code(d) > 15) {
        throw unknown_dtype();
    }
    if (is_non_numeric(d)) {
        throw exception("Array files hold numeric elements; dtype {} can't be stored in them.", dtype_name(d));
    }
}

// Product of the extents, or -1 when it overflows 64 bits or an extent is negative.
std::int64_t checked_volume(const qen::shape& shape) {
    std::int64_t product = 1;
    for (std::size_t k = 0; k < shape.size(); ++k) {
        if (shape[k] < 0 || __builtin_mul_overflow(product, shape[k], &product)) {
            return -1;
        }
    }
    return product;
}

}  // namespace

void array_stream_write_shape(std::ostream& stream, const qen::shape& shape) {
    put<std::uint8_t>(stream, int64_shape_record);
    put<std::uint64_t>(stream, shape.size());
    for (std::size_t k = 0; k < shape.size(); ++k) {
        put<std::int64_t>(stream, shape[k]);
    }
}

array_stream_writer::array_stream_writer(std::ostream& stream, qen::shape shape, nd::dtype element_dtype, bool dynamic)
    : stream_(stream), shape_(std::move(shape)), total_(shape_.volume()), element_dtype_(element_dtype), dynamic_(dynamic) {
    check_element_dtype(element_dtype_);
    put<std::int32_t>(stream_, written_version);
    put<std::uint8_t>(stream_, dynamic_ ? 1 : 0);
    array_stream_write_shape(stream_, shape_);
    put<std::uint8_t>(stream_, code(element_dtype_));
    put<std::int64_t>(stream_, total_);
}

void array_stream_writer::write_elements_(const array& a) {
    const array packed = eval(a);
    if (packed.dtype() == element_dtype_) {
        const byte_span bytes = packed.data();
        stream_.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return;
    }
    visit_numeric(element_dtype_, [&]<class T>() {
        for (std::int64_t i = 0, n = packed.volume(); i < n; ++i) {
            put<T>(stream_, packed.value<T>(i));
        }
    });
}

void array_stream_writer::write(const array& a) {
    if (a.is_null()) {
        impl::throw_null_array();
    }
    const qen::shape shape = a.shape();
    if (shape.is_scalar()) {
        if (!shape_.is_scalar()) {
            throw invalid_operation("Can't write scalar as sub-array of the multidimensional array.");
        }
        if (written_ != 0) {
            throw invalid_operation("Trying to write more data, than the actual array requires.");
        }
        write_elements_(a);
        written_ += 1;
        return;
    }
    const qen::shape row_shape = shape_.row_shape();
    const std::int64_t rows = shape.is_unknown() ? 0 : shape.front();
    if (!a.is_dynamic() && rows > 0) {
        // Every row has the array's row shape: check once, then write the rows in one go.
        if (!(shape.row_shape() == row_shape)) {
            throw invalid_operation("Shape mismatch of the sub array and main array during write.");
        }
        if (written_ + rows * row_shape.volume() > total_) {
            throw invalid_operation("Trying to write more data, than the actual array requires.");
        }
        write_elements_(a);
        written_ += rows * row_shape.volume();
    } else {
        for (std::int64_t i = 0; i < rows; ++i) {
            const array row = a[i];
            const qen::shape s = row.shape();
            if (!(s == row_shape)) {
                throw invalid_operation("Shape mismatch of the sub array and main array during write.");
            }
            write_elements_(row);
            written_ += s.volume();
            if (written_ > total_) {
                throw invalid_operation("Trying to write more data, than the actual array requires.");
            }
        }
    }
    stream_.flush();
}

void array_stream_writer::finish() const {
    if (written_ != total_) {
        throw invalid_operation(
            fmt::format("The data was not fully written. Expected - {} bytes, written - {} bytes.", total_, written_));
    }
}

namespace {

// Reads fields in order and fails with a clear error when the stream ends early.
class stream_reader {
public:
    explicit stream_reader(std::istream& stream) : stream_(stream) {}

    void read(void* target, std::size_t size, std::string_view what) {
        stream_.read(static_cast<char*>(target), static_cast<std::streamsize>(size));
        if (!stream_ || static_cast<std::size_t>(stream_.gcount()) != size) {
            throw exception("Array file is truncated: can't read the {} at offset {}.", what, offset_);
        }
        offset_ += size;
    }
    template <class T>
    T get(std::string_view what) {
        T value;
        read(&value, sizeof(T), what);
        return value;
    }

private:
    std::istream& stream_;
    std::uint64_t offset_ = 0;
};

template <class Extent>
qen::shape read_dimensions(stream_reader& in, std::uint64_t n) {
    std::vector<Extent> extents(n);
    in.read(extents.data(), n * sizeof(Extent), "dimensions");
    return qen::shape(std::span<const Extent>(extents));
}

}  // namespace

array array_stream_read(std::istream& stream) {
    stream_reader in(stream);
    const auto version = in.get<std::int32_t>("version");
    in.get<std::uint8_t>("dynamic flag");
    if (version != 1 && version != 2) {
        throw invalid_operation(fmt::format("Unsupported version of the array: {}", version));
    }
    const auto record = in.get<std::uint8_t>("shape record dtype");
    if (record != (version == 2 ? int64_shape_record : uint32_shape_record)) {
        throw invalid_operation("Dtype mismatch");
    }
    const auto n = in.get<std::uint64_t>("dimension count");
    if (n > max_dimensions) {
        throw exception("Array file has {} dimensions; at most {} are supported.", n, max_dimensions);
    }
    const qen::shape shape = version == 2 ? read_dimensions<std::int64_t>(in, n) : read_dimensions<std::uint32_t>(in, n);
    const auto element_dtype = static_cast<nd::dtype>(in.get<std::uint8_t>("element dtype"));
    check_element_dtype(element_dtype);
    const auto count = in.get<std::int64_t>("element count");
    const std::int64_t volume = checked_volume(shape);
    if (volume < 0 || count != volume) {
        throw exception("Array file announces {} elements for shape {}.", count, shape.to_string());
    }
    return visit_numeric(element_dtype, [&]<class T>() {
        // Grow with the data actually read, so a damaged count cannot size the allocation.
        constexpr std::size_t chunk = (std::size_t{1} << 24) / sizeof(T);
        boost::container::vector<T> elements;
        for (std::size_t have = 0; have < static_cast<std::size_t>(count);) {
            const std::size_t step = std::min(chunk, static_cast<std::size_t>(count) - have);
            elements.resize(have + step);
            in.read(elements.data() + have, step * sizeof(T), "elements");
            have += step;
        }
        return array::from_vector_with_shape(std::move(elements), shape);
    });
}

namespace {

[[noreturn]] void throw_damaged(const std::string& path, std::uint64_t offset, std::string_view what) {
    throw exception("Array file '{}' is damaged at offset {}: {}.", path, offset, what);
}

// Bounds-checked reads from a mapped file.
struct mapped_reader {
    const std::string& path;
    byte_span bytes;

    template <class T>
    T get(std::uint64_t offset, std::string_view what) const {
        if (offset > bytes.size() || bytes.size() - offset < sizeof(T)) {
            throw_damaged(path, offset, fmt::format("the file ends before the {}", what));
        }
        T value;
        std::memcpy(&value, bytes.data() + offset, sizeof(T));
        return value;
    }
    template <class Extent>
    qen::shape dimensions(std::uint64_t offset, std::uint64_t n) const {
        std::vector<Extent> extents(n);
        for (std::uint64_t k = 0; k < n; ++k) {
            extents[k] = get<Extent>(offset + k * sizeof(Extent), "dimensions");
        }
        return qen::shape(std::span<const Extent>(extents));
    }
};

// A record-list file: one int64 length and that many text bytes per row. Row offsets are found
// once, on first use, so reaching any row costs the same.
struct record_list_array {
    struct state {
        std::shared_ptr<const void> owner;
        byte_span records;
        std::int64_t rows;
        std::string path;
        mutable std::once_flag indexed;
        mutable std::vector<std::uint64_t> offsets;

        void index() const {
            std::call_once(indexed, [this] {
                std::vector<std::uint64_t> found;
                found.reserve(static_cast<std::size_t>(std::min<std::int64_t>(rows, records.size() / 8)));
                std::uint64_t position = 0;
                for (std::int64_t r = 0; r < rows; ++r) {
                    std::uint64_t length;
                    if (records.size() - position < 8) {
                        throw_damaged(path, position, fmt::format("the record list ends before record {}", r));
                    }
                    std::memcpy(&length, records.data() + position, 8);
                    if (records.size() - position - 8 < length) {
                        throw_damaged(path, position, fmt::format("record {} runs past the end of the file", r));
                    }
                    found.push_back(position);
                    position += 8 + length;
                }
                offsets = std::move(found);
            });
        }
    };
    std::shared_ptr<const state> s;

    qen::shape shape() const { return qen::shape{s->rows}; }
    byte_span data() const noexcept { return s->records; }
    template <class U>
    U raw(std::int64_t i) const {
        return impl::contiguous_bytes{s->owner, s->records.data(), s->records.size()}.raw<U>(i);
    }
    array subscript(std::int64_t i) const {
        s->index();
        if (i < 0 || i >= s->rows) {
            impl::throw_out_of_bounds(i, s->rows);
        }
        const std::uint64_t position = s->offsets[static_cast<std::size_t>(i)];
        std::uint64_t length;
        std::memcpy(&length, s->records.data() + position, 8);
        return array::from_shared_data(s->owner, s->records.subspan(position + 8, length),
                                       qen::shape{static_cast<std::int64_t>(length)}, dtype::str);
    }
};

array load_mapped(const std::string& path, bool dynamic) {
    const base::memory_buffer mapping = base::map_file(path);
    const mapped_reader in{path, mapping.span()};
    const auto version = in.get<std::int32_t>(0, "version");
    if (version != 1 && version != 2) {
        throw invalid_operation("Unsupported version");
    }
    const auto record = in.get<std::uint8_t>(5, "shape record dtype");
    if (record != (version == 2 ? int64_shape_record : uint32_shape_record)) {
        throw_damaged(path, 5, fmt::format("shape record dtype {} does not match version {}", record, version));
    }
    const auto n = in.get<std::uint64_t>(6, "dimension count");
    if (n > max_dimensions) {
        throw_damaged(path, 6, fmt::format("{} dimensions", n));
    }
    const std::uint64_t width = version == 2 ? 8 : 4;
    const qen::shape shape = version == 2 ? in.dimensions<std::int64_t>(14, n) : in.dimensions<std::uint32_t>(14, n);
    const std::uint64_t element_record = 14 + n * width;
    const auto element_dtype = static_cast<nd::dtype>(in.get<std::uint8_t>(element_record, "element dtype"));
    const auto count = in.get<std::int64_t>(element_record + 1, "element count");
    const std::uint64_t payload = element_record + 9;
    const std::uint64_t available = mapping.size() - std::min<std::uint64_t>(payload, mapping.size());

    if (dynamic) {
        if (element_dtype != dtype::str || shape.size() != 1 || shape.front() < 0) {
            throw_damaged(path, element_record, "not a record list of texts");
        }
        if (count < 0 || static_cast<std::uint64_t>(count) > available) {
            throw_damaged(path, element_record + 1, fmt::format("record list of {} bytes, {} present", count, available));
        }
        metadata meta;
        meta.ndim = 1;
        meta.dtype = dtype::str;
        meta.is_packed = true;
        auto s = std::make_shared<record_list_array::state>();
        s->owner = mapping.owner();
        s->records = mapping.span().subspan(payload, static_cast<std::size_t>(count));
        s->rows = shape.front();
        s->path = path;
        return array::from_impl(record_list_array{std::move(s)}, meta);
    }
    check_element_dtype(element_dtype);
    const std::int64_t volume = checked_volume(shape);
    if (volume < 0 || count != volume) {
        throw_damaged(path, element_record + 1, fmt::format("{} elements announced for shape {}", count, shape.to_string()));
    }
    const std::uint64_t size = static_cast<std::uint64_t>(count) * dtype_size(element_dtype);
    if (size / dtype_size(element_dtype) != static_cast<std::uint64_t>(count) || size > available) {
        throw_damaged(path, payload, fmt::format("{} element bytes needed, {} present", size, available));
    }
    return array::from_shared_data(mapping.owner(), mapping.span().subspan(payload, size), shape, element_dtype);
}

}  // namespace

array array_file_load(const std::string& path, bool map, bool dynamic) {
    if (map) {
        return load_mapped(path, dynamic);
    }
    std::ifstream stream(path, std::ios::binary);
    if (!stream.is_open()) {
        throw invalid_operation("Can't open specified file for reading.");
    }
    return array_stream_read(stream);
}

}  // namespace nd
