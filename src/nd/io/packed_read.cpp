// Reader of packed array bytes: the dense form becomes a view over the bytes, the header form a
// buffer array whose entries are read one at a time through the parsed header. Every count,
// length and offset is checked against the bytes.
#include "nd/io/packed.hpp"

#include "nd/impl/buffer_array.hpp"
#include "nd/impl/contiguous.hpp"
#include "nd/impl/dense_array.hpp"
#include "nd/impl/scalar_array.hpp"

#include <map>
#include <optional>

namespace nd {

namespace {

constexpr std::uint64_t max_dimensions = 255;

[[noreturn]] void throw_damaged(std::uint64_t offset, std::string_view what) {
    throw exception("Packed array bytes are damaged at offset {}: {}.", offset, what);
}

// Bounds-checked reads from a span.
class cursor {
public:
    explicit cursor(byte_span bytes, std::uint64_t position = 0) : bytes_(bytes), position_(position) {}

    std::uint64_t position() const noexcept { return position_; }
    std::uint64_t remaining() const noexcept { return bytes_.size() - std::min<std::uint64_t>(position_, bytes_.size()); }

    template <class T>
    T get(std::string_view what) {
        if (remaining() < sizeof(T)) {
            throw_damaged(position_, fmt::format("the bytes end before the {}", what));
        }
        T value;
        std::memcpy(&value, bytes_.data() + position_, sizeof(T));
        position_ += sizeof(T);
        return value;
    }
    // A count of items of at least item_size bytes each that must still fit.
    std::uint64_t count(std::uint64_t item_size, std::string_view what) {
        const auto n = get<std::uint64_t>(what);
        if (n > remaining() / item_size) {
            throw_damaged(position_ - 8, fmt::format("{} {} do not fit in {} bytes", n, what, remaining()));
        }
        return n;
    }
    byte_span take(std::uint64_t size, std::string_view what) {
        if (remaining() < size) {
            throw_damaged(position_, fmt::format("the bytes end inside the {}", what));
        }
        const byte_span out = bytes_.subspan(position_, size);
        position_ += size;
        return out;
    }
    qen::shape shape() {
        const std::uint64_t n = count(8, "extents");
        if (n > max_dimensions) {
            throw_damaged(position_ - 8, fmt::format("{} dimensions", n));
        }
        std::vector<std::int64_t> extents(n);
        for (auto& e : extents) {
            e = get<std::int64_t>("extent");
        }
        return qen::shape(std::span<const std::int64_t>(extents));
    }

private:
    byte_span bytes_;
    std::uint64_t position_;
};

}  // namespace

void array_header::parse(byte_span bytes) { parse_(bytes, std::nullopt); }

void array_header::parse_tables(byte_span tables, std::uint64_t data_length) { parse_(tables, data_length); }

void array_header::parse_(byte_span bytes, std::optional<std::uint64_t> data_length) {
    cursor in(bytes, position);
    std::vector<field> parsed_fields;
    if (dtype == dtype::object) {
        const std::uint64_t k = in.count(9, "fields");
        for (std::uint64_t i = 0; i < k; ++i) {
            const std::uint64_t length = in.get<std::uint64_t>("field name length");
            const byte_span name = in.take(length, "field name");
            const auto field_dtype = static_cast<nd::dtype>(in.get<std::uint8_t>("field dtype"));
            parsed_fields.push_back({std::string(reinterpret_cast<const char*>(name.data()), name.size()), field_dtype});
        }
    }
    const std::uint64_t n = in.count(8, "shape records");
    std::vector<qen::shape> parsed_shapes;
    parsed_shapes.reserve(n);
    for (std::uint64_t i = 0; i < n; ++i) {
        parsed_shapes.push_back(in.shape());
    }
    if (in.count(1, "nested flags") != n) {
        throw_damaged(in.position() - 8, "nested flag count differs from the shape count");
    }
    const byte_span flag_bytes = in.take(n, "nested flags");
    if (in.count(8, "offsets") != n + 1) {
        throw_damaged(in.position() - 8, "offset count differs from the shape count + 1");
    }
    std::vector<std::uint64_t> parsed_offsets(n + 1);
    for (auto& o : parsed_offsets) {
        o = in.get<std::uint64_t>("offset");
    }
    const std::uint64_t data_start = in.position();
    for (std::size_t i = 0; i < n; ++i) {
        if (parsed_offsets[i] > parsed_offsets[i + 1]) {
            throw_damaged(data_start, fmt::format("offset {} lies after offset {}", i, i + 1));
        }
    }
    if (parsed_offsets.front() != 0 || parsed_offsets.back() > data_length.value_or(in.remaining())) {
        throw_damaged(data_start, "the offsets do not lie inside the data area");
    }
    if (dtype == dtype::object && !parsed_fields.empty() && parsed_fields.size() != n) {
        throw_damaged(data_start, "field count differs from the entry count");
    }
    // Nothing changes until the whole header has been read.
    fields = std::move(parsed_fields);
    shapes = std::move(parsed_shapes);
    nested.assign(flag_bytes.begin(), flag_bytes.end());
    offsets = std::move(parsed_offsets);
    position = data_start;
}

namespace {

// A dict list: one dict is a scalar, any other number a one-dimensional array. Each text is
// copied, so the dicts do not keep the buffer alive.
array read_dict_list(byte_span region) {
    cursor in(region);
    const std::uint64_t m = in.count(8, "dicts");
    boost::container::vector<dict> dicts;
    dicts.reserve(m);
    for (std::uint64_t i = 0; i < m; ++i) {
        const std::uint64_t length = in.get<std::uint64_t>("dict length");
        dicts.push_back(make_unsafe_serialized_dict(base::read_buffer::copy_of(in.take(length, "dict"))));
    }
    if (m == 1) {
        return make_dict_array(std::move(dicts.front()));
    }
    return array::from_vector_with_shape(std::move(dicts), qen::shape{static_cast<std::int64_t>(m)});
}

// The bytes of entry i of a parsed header, within the buffer the header was parsed from.
shared_bytes entry_bytes(const shared_bytes& buffer, const array_header& header, std::size_t i) {
    const std::uint64_t begin = header.position + header.offsets[i];
    return base::read_buffer(buffer.data() + begin, header.offsets[i + 1] - header.offsets[i], buffer.owner());
}

shared_bytes tail_of(const shared_bytes& buffer, std::uint64_t begin) {
    return base::read_buffer(buffer.data() + begin, buffer.size() - begin, buffer.owner());
}

}  // namespace

namespace impl {

array entry_to_array(const array_header& header, const shared_bytes& entry, nd::dtype d, std::size_t k) {
    if (k >= header.shapes.size() || k >= header.nested.size()) {
        throw_damaged(header.position, fmt::format("entry {} is not in the tables of {}", k, header.shapes.size()));
    }
    if (d == dtype::object && header.objects_as_structs != 0) {
        return make_object_buffer_array(object_buffer_array(entry, header.row_count));
    }
    if (header.nested[k] != 0) {
        if (d == dtype::object) {
            // Nested object entries are written as struct buffers of the entry's rows.
            const qen::shape& s = header.shapes[k];
            const std::int64_t rows = s.empty() ? 0 : std::max<std::int64_t>(s.front(), 0);
            return make_object_buffer_array(object_buffer_array(entry, static_cast<std::uint64_t>(rows)));
        }
        return make_full_buffer_array(full_buffer_array(entry, d));
    }
    if (d == dtype::object) {
        return read_dict_list(entry.span());
    }
    return make_buffer_array(entry, header.shapes[k], d);
}

full_buffer_array::full_buffer_array(shared_bytes buffer, nd::dtype dtype) {
    auto s = std::make_shared<state>(state{{}, std::move(buffer), dtype});
    s->header.read(s->buffer);
    state_ = std::move(s);
}

array full_buffer_array::element(std::int64_t i) const {
    const array_header& h = state_->header;
    if (i < 0 || static_cast<std::uint64_t>(i) >= h.shapes.size()) {
        throw index_out_of_bounds(i, static_cast<std::int64_t>(h.shapes.size()));
    }
    const auto k = static_cast<std::size_t>(i);
    return entry_to_array(h, entry_bytes(state_->buffer, h, k), state_->dtype, k);
}

object_buffer_array::object_buffer_array(shared_bytes buffer, std::uint64_t row_count) {
    auto s = std::make_shared<state>();
    s->buffer = std::move(buffer);
    s->row_count = row_count;
    s->header.dtype = dtype::object;
    s->header.row_count = row_count;
    s->header.objects_as_structs = 1;
    s->header.read(s->buffer);
    // Every field's column is read once here, not for every row; a later field of a name
    // replaces an earlier one.
    std::map<std::string, array, std::less<>> columns;
    for (std::size_t k = 0; k < s->header.fields.size(); ++k) {
        const auto& f = s->header.fields[k];
        columns.insert_or_assign(f.name, entry_to_array(s->header, entry_bytes(s->buffer, s->header, k), f.dtype, k));
    }
    s->columns.assign(std::make_move_iterator(columns.begin()), std::make_move_iterator(columns.end()));
    state_ = std::move(s);
}

array object_buffer_array::row(std::int64_t i) const {
    if (i < 0 || static_cast<std::uint64_t>(i) >= state_->row_count) {
        throw index_out_of_bounds(i, static_cast<std::int64_t>(state_->row_count));
    }
    std::map<std::string, array> values;
    for (const auto& [name, column] : state_->columns) {
        if (column.is_scalar()) {
            // A one-row field stored as a dict list reads back as that dict.
            if (i == 0 && state_->row_count == 1) {
                values.emplace(name, column);
            }
        } else if (i < column.size()) {
            values.emplace(name, column[i]);
        }
    }
    return make_dict_array(dict::from_map(std::move(values)));
}

}  // namespace impl

array make_full_buffer_array(impl::full_buffer_array&& a) {
    const auto& shapes = a.header().shapes;
    metadata meta;
    meta.ndim = static_cast<std::uint8_t>(1 + (shapes.empty() ? 0 : shapes.front().size()));
    meta.dtype = a.dtype();
    meta.is_dynamic = true;
    return array::from_impl(std::move(a), meta);
}

array make_object_buffer_array(impl::object_buffer_array&& a) {
    metadata meta;
    meta.ndim = 1;
    meta.dtype = dtype::object;
    meta.is_dynamic = true;
    return array::from_impl(std::move(a), meta);
}

array array_header::make_element(base::read_buffer bytes, std::size_t i, nd::dtype element_dtype) const {
    if (i >= shapes.size() || i + 1 >= offsets.size()) {
        throw_damaged(position, fmt::format("sub-array {} is not in the tables of {}", i, shapes.size()));
    }
    if (bytes.size() != offsets[i + 1] - offsets[i]) {
        throw_damaged(position + offsets[i], fmt::format("sub-array {} holds {} bytes, not {}", i, bytes.size(),
                                                         offsets[i + 1] - offsets[i]));
    }
    return impl::entry_to_array(*this, bytes, element_dtype, i);
}

array array_deserialize(base::read_buffer bytes) {
    cursor in(bytes.span());
    in.get<std::int32_t>("version");
    const bool dynamic = in.get<std::uint8_t>("dynamic flag") != 0;
    const auto dtype = static_cast<nd::dtype>(in.get<std::uint8_t>("dtype"));
    if (dtype == dtype::object && in.get<std::uint8_t>("struct flag") != 0) {
        const auto row_count = in.get<std::uint64_t>("row count");
        return make_object_buffer_array(impl::object_buffer_array(tail_of(bytes, in.position()), row_count));
    }
    if (dynamic) {
        return make_full_buffer_array(impl::full_buffer_array(tail_of(bytes, in.position()), dtype));
    }
    const qen::shape shape = in.shape();
    if (dtype == dtype::object) {
        return read_dict_list(bytes.span().subspan(in.position()));
    }
    return make_buffer_array(tail_of(bytes, in.position()), shape, dtype);
}

}  // namespace nd
