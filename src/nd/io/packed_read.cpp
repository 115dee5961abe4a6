// Reader of packed array bytes: static bodies become views over the bytes, dynamic bodies are
// read one sub-array at a time through their parsed tables. Every position is checked.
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

void array_header::parse(byte_span body) { parse_(body, std::nullopt); }

void array_header::parse_tables(byte_span tables, std::uint64_t data_length) { parse_(tables, data_length); }

void array_header::parse_(byte_span body, std::optional<std::uint64_t> data_length) {
    cursor in(body, data_offset);
    keys.clear();
    if (dtype == dtype::object) {
        const std::uint64_t k = in.count(9, "keys");
        for (std::uint64_t i = 0; i < k; ++i) {
            const std::uint64_t length = in.get<std::uint64_t>("key length");
            const byte_span name = in.take(length, "key");
            const auto key_dtype = static_cast<nd::dtype>(in.get<std::uint8_t>("key dtype"));
            keys.emplace_back(std::string(reinterpret_cast<const char*>(name.data()), name.size()), key_dtype);
        }
    }
    const std::uint64_t n = in.count(8, "shape records");
    shapes.clear();
    for (std::uint64_t i = 0; i < n; ++i) {
        shapes.push_back(in.shape());
    }
    if (in.count(1, "flags") != n) {
        throw_damaged(in.position() - 8, "flag count differs from the shape count");
    }
    const byte_span flag_bytes = in.take(n, "flags");
    flags.assign(flag_bytes.begin(), flag_bytes.end());
    if (in.count(8, "offsets") != n + 1) {
        throw_damaged(in.position() - 8, "offset count differs from the shape count + 1");
    }
    offsets.resize(n + 1);
    for (auto& o : offsets) {
        o = in.get<std::uint64_t>("offset");
    }
    data_offset = in.position();
    for (std::size_t i = 0; i < n; ++i) {
        if (offsets[i] > offsets[i + 1]) {
            throw_damaged(data_offset, fmt::format("offset {} lies after offset {}", i, i + 1));
        }
    }
    if (offsets.front() != 0 || offsets.back() > data_length.value_or(in.remaining())) {
        throw_damaged(data_offset, "the offsets do not lie inside the data area");
    }
    if (!keys.empty() && keys.size() != n) {
        throw_damaged(data_offset, "key count differs from the column count");
    }
}

namespace {

array read_object_columns(base::read_buffer region, std::uint64_t count);
array read_dynamic(base::read_buffer region, nd::dtype dtype);

// Per-dictionary texts: one dictionary is a scalar, any other number a list.
array read_texts(byte_span region) {
    cursor in(region);
    const std::uint64_t m = in.count(8, "dictionaries");
    boost::container::vector<dict> dicts;
    for (std::uint64_t i = 0; i < m; ++i) {
        const std::uint64_t length = in.get<std::uint64_t>("text length");
        dicts.push_back(make_unsafe_serialized_dict(base::read_buffer::copy_of(in.take(length, "text"))));
    }
    if (m == 1) {
        return make_dict_array(std::move(dicts.front()));
    }
    return array::from_vector_with_shape(std::move(dicts), qen::shape{static_cast<std::int64_t>(m)});
}

base::read_buffer sub_buffer(const base::read_buffer& whole, byte_span part) {
    return base::read_buffer(part.data(), part.size(), whole.owner());
}

array read_part(const base::read_buffer& region, const array_header& header, std::size_t i, nd::dtype dtype);

// Sub-array i of a dynamic body, read with the given dtype.
array read_region(const base::read_buffer& body, const array_header& header, std::size_t i, nd::dtype dtype) {
    const byte_span area = body.span().subspan(header.data_offset);
    const byte_span part = area.subspan(header.offsets[i], header.offsets[i + 1] - header.offsets[i]);
    return read_part(sub_buffer(body, part), header, i, dtype);
}

// Sub-array i from its own bytes.
array read_part(const base::read_buffer& region, const array_header& header, std::size_t i, nd::dtype dtype) {
    const byte_span part = region.span();
    if (dtype == dtype::object && header.columnar) {
        return read_object_columns(region, header.count);
    }
    if (header.flags[i] != 0) {
        if (dtype == dtype::object) {
            // Object sub-arrays stored as dynamic bodies are column-wise: that is what writers put there.
            const qen::shape& s = header.shapes[i];
            return read_object_columns(region, s.empty() ? 0 : static_cast<std::uint64_t>(std::max<std::int64_t>(s.front(), 0)));
        }
        return read_dynamic(region, dtype);
    }
    if (dtype == dtype::object) {
        return read_texts(part);
    }
    return make_buffer_array(region, header.shapes[i], dtype);
}

// A dynamic body: one sub-array per stored shape, read when asked for.
struct full_buffer_array {
    struct state {
        base::read_buffer body;
        array_header header;
        nd::dtype dtype;
    };
    std::shared_ptr<const state> s;

    qen::shape shape() const { return qen::shape{static_cast<std::int64_t>(s->header.shapes.size())}; }
    template <class U>
    U raw(std::int64_t p) const { return subscript(p).template value<U>(0); }
    array subscript(std::int64_t i) const {
        if (i < 0 || static_cast<std::size_t>(i) >= s->header.shapes.size()) {
            impl::throw_out_of_bounds(i, static_cast<std::int64_t>(s->header.shapes.size()));
        }
        return read_region(s->body, s->header, static_cast<std::size_t>(i), s->dtype);
    }
};

array read_dynamic(base::read_buffer region, nd::dtype dtype) {
    auto s = std::make_shared<full_buffer_array::state>(full_buffer_array::state{std::move(region), {}, dtype});
    s->header.parse(s->body.span());
    metadata meta;
    meta.ndim = static_cast<std::uint8_t>(1 + (s->header.shapes.empty() ? 0 : s->header.shapes.front().size()));
    meta.dtype = dtype;
    meta.is_dynamic = true;
    return array::from_impl(full_buffer_array{std::move(s)}, meta);
}

// Dictionaries stored column by column: element j maps every key to element j of its column
// (a column shorter than the count has no value for the later dictionaries).
struct object_buffer_array {
    struct state {
        std::vector<std::pair<std::string, array>> columns;
        std::uint64_t count;
    };
    std::shared_ptr<const state> s;

    qen::shape shape() const { return qen::shape{static_cast<std::int64_t>(s->count)}; }
    template <class U>
    U raw(std::int64_t) const { throw_non_numeric(dtype::object); }
    array subscript(std::int64_t j) const {
        if (j < 0 || static_cast<std::uint64_t>(j) >= s->count) {
            impl::throw_out_of_bounds(j, static_cast<std::int64_t>(s->count));
        }
        std::map<std::string, array> values;
        for (const auto& [key, column] : s->columns) {
            if (!column.is_scalar() && j < column.size()) {
                values.emplace(key, column[j]);
            }
        }
        return make_dict_array(dict::from_map(std::move(values)));
    }
};

array read_object_columns(base::read_buffer region, std::uint64_t count) {
    array_header header;
    header.dtype = dtype::object;
    header.columnar = true;
    header.count = count;
    header.parse(region.span());
    auto s = std::make_shared<object_buffer_array::state>();
    s->count = count;
    for (std::size_t i = 0; i < header.keys.size(); ++i) {
        s->columns.emplace_back(header.keys[i].first, read_region(region, header, i, header.keys[i].second));
    }
    metadata meta;
    meta.ndim = 1;
    meta.dtype = dtype::object;
    meta.is_dynamic = true;
    return array::from_impl(object_buffer_array{std::move(s)}, meta);
}

}  // namespace

array array_header::make_element(base::read_buffer bytes, std::size_t i, nd::dtype element_dtype) const {
    if (i >= shapes.size() || i + 1 >= offsets.size()) {
        throw_damaged(data_offset, fmt::format("sub-array {} is not in the tables of {}", i, shapes.size()));
    }
    if (bytes.size() != offsets[i + 1] - offsets[i]) {
        throw_damaged(data_offset + offsets[i], fmt::format("sub-array {} holds {} bytes, not {}", i, bytes.size(),
                                                            offsets[i + 1] - offsets[i]));
    }
    return read_part(bytes, *this, i, element_dtype);
}

array array_deserialize(base::read_buffer bytes) {
    cursor in(bytes.span());
    in.get<std::int32_t>("version");
    const bool dynamic = in.get<std::uint8_t>("dynamic flag") != 0;
    const auto dtype = static_cast<nd::dtype>(in.get<std::uint8_t>("dtype"));
    if (dtype == dtype::object) {
        if (in.get<std::uint8_t>("columnar flag") != 0) {
            const auto count = in.get<std::uint64_t>("count");
            return read_object_columns(sub_buffer(bytes, bytes.span().subspan(in.position())), count);
        }
    }
    const byte_span body = bytes.span().subspan(in.position());
    if (dynamic) {
        return read_dynamic(sub_buffer(bytes, body), dtype);
    }
    const qen::shape shape = in.shape();
    const byte_span data = bytes.span().subspan(in.position());
    if (dtype == dtype::object) {
        return read_texts(data);
    }
    return make_buffer_array(sub_buffer(bytes, data), shape, dtype);
}

}  // namespace nd
