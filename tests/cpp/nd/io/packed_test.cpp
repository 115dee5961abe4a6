#include <gtest/gtest.h>

#include "nd/impl/buffer_array.hpp"
#include "nd/impl/dense_array.hpp"
#include "nd/impl/dynamic_array.hpp"
#include "nd/impl/scalar_array.hpp"
#include "nd/impl/string_array.hpp"
#include "nd/io/packed.hpp"
#include "nd/json/json_array.hpp"
#include "../test_util.hpp"
#include "../../runtime/error_text.hpp"

namespace {

using nd::dtype;
using nd_test::elements;
using nd_test::text_of;

std::vector<std::uint8_t> pack(const nd::array& a, bool columnar = false, nd::header_info* info = nullptr) {
    std::vector<std::uint8_t> bytes;
    const nd::header_info i = nd::array_serialize(a, bytes, columnar);
    if (info != nullptr) {
        *info = i;
    }
    return bytes;
}

nd::array unpack(const std::vector<std::uint8_t>& bytes) { return nd::array_deserialize(base::read_buffer::copy_of(bytes)); }

// Little-endian builder for expected bytes.
struct expect_bytes {
    std::vector<std::uint8_t> b;
    template <class T>
    expect_bytes& put(T v) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(&v);
        b.insert(b.end(), p, p + sizeof(T));
        return *this;
    }
    expect_bytes& u64(std::uint64_t v) { return put(v); }
    expect_bytes& u8(std::uint8_t v) { return put(v); }
    expect_bytes& text(std::string_view t) {
        b.insert(b.end(), t.begin(), t.end());
        return *this;
    }
    expect_bytes& preamble(std::uint8_t dynamic, dtype d) { return put<std::int32_t>(1).u8(dynamic).u8(nd::code(d)); }
};

nd::array json(std::string_view text) { return nd::from_json(qen::const_json::parse(text)); }

nd::array dict_list(std::initializer_list<std::string_view> texts) {
    std::vector<nd::array> rows;
    for (const auto t : texts) {
        rows.push_back(json(t));
    }
    return nd::make_dynamic_array(std::move(rows));
}

std::vector<std::string> dict_texts(const nd::array& a) {
    std::vector<std::string> out;
    for (std::int64_t i = 0, n = a.volume(); i < n; ++i) {
        out.push_back(nd::impl::array_to_json(nd::make_dict_array(a.value<nd::dict>(i))).to_string());
    }
    return out;
}

template <class T>
nd::array dense(std::initializer_list<T> values, const qen::shape& shape) {
    return nd::array::from_vector_with_shape(boost::container::vector<T>(values), shape);
}

TEST(packed, static_layout_examples) {
    const auto scalar = pack(nd::array::scalar(1.5f));
    EXPECT_EQ(scalar, expect_bytes().preamble(0, dtype::float32).u64(0).put(1.5f).b);
    EXPECT_EQ(scalar.size(), 18u);
    EXPECT_EQ(unpack(scalar).value<float>(0), 1.5f);

    nd::header_info info;
    const auto matrix = pack(dense<std::int32_t>({1, 2, 3, 4, 5, 6}, {2, 3}), true, &info);
    EXPECT_EQ(matrix.size(), 54u);
    EXPECT_TRUE(info.evaluated);
    EXPECT_TRUE(info.columnar);
    EXPECT_EQ(info.data_offset, 30u);
    EXPECT_EQ(info.shape, (qen::shape{2, 3}));
    const auto buffer = base::read_buffer::copy_of(matrix);
    const nd::array read = nd::array_deserialize(buffer);
    EXPECT_EQ(read.shape(), (qen::shape{2, 3}));
    EXPECT_EQ(read.data().data(), buffer.data() + 30);  // a view, not a copy
    EXPECT_EQ(elements(read), (std::vector<double>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(pack(dense<std::int32_t>({1, 2, 3, 4, 5, 6}, {2, 3}), false), matrix);

    std::vector<std::uint8_t> other_version = scalar;
    other_version[0] = 7;
    EXPECT_EQ(unpack(other_version).value<float>(0), 1.5f);
}

TEST(packed, dynamic_layout_examples) {
    const nd::array rows = nd::make_dynamic_array(std::vector<nd::array>{dense<std::int64_t>({1, 2}, {2}), dense<std::int64_t>({3, 4, 5}, {3})});
    const auto bytes = pack(rows);
    auto expected = expect_bytes().preamble(1, dtype::int64).u64(2).u64(1).put<std::int64_t>(2).u64(1).put<std::int64_t>(3);
    expected.u64(2).u8(0).u8(0).u64(3).u64(0).u64(16).u64(40);
    for (std::int64_t v : {1, 2, 3, 4, 5}) {
        expected.put(v);
    }
    EXPECT_EQ(bytes, expected.b);
    const nd::array read = unpack(bytes);
    EXPECT_TRUE(read.is_dynamic());
    EXPECT_EQ(read.ndim(), 2);
    EXPECT_EQ(read.shape(), qen::shape{2});
    EXPECT_EQ(elements(read[1]), (std::vector<double>{3, 4, 5}));
    EXPECT_EQ(read.value<int>(4), 5);

    EXPECT_EQ(pack(nd::make_dynamic_array(std::vector<nd::array>{})),
              expect_bytes().preamble(1, dtype::uint8).u64(0).u64(0).u64(1).u64(0).b);
    EXPECT_EQ(unpack(pack(nd::make_dynamic_array(std::vector<nd::array>{}))).shape(), qen::shape{0});

    const nd::array texts = nd::make_dynamic_array(std::vector<nd::array>{nd::array::from_string("ab"), nd::array::from_string("cde")});
    const auto text_bytes = pack(texts);
    EXPECT_EQ(text_bytes, expect_bytes().preamble(1, dtype::str).u64(2).u64(0).u64(0).u64(2).u8(0).u8(0).u64(3).u64(0).u64(2).u64(5).text("abcde").b);
    EXPECT_EQ(text_of(unpack(text_bytes)[1]), "cde");
    EXPECT_EQ(pack(nd::make_string_vector_array({"ab", "cde"})), text_bytes);
}

TEST(packed, columnar_object_example) {
    const nd::array dicts = dict_list({R"({"a": 1, "b": "x"})", R"({"b": "y", "a": 2})"});
    nd::header_info info;
    const auto bytes = pack(dicts, true, &info);
    auto expected = expect_bytes().preamble(1, dtype::object).u8(1).u64(2);
    expected.u64(2).u64(1).text("a").u8(8).u64(1).text("b").u8(11);
    expected.u64(2).u64(1).put<std::int64_t>(2).u64(1).put<std::int64_t>(2).u64(2).u8(0).u8(1).u64(3).u64(0).u64(16).u64(84);
    expected.put<std::int64_t>(1).put<std::int64_t>(2);
    expected.u64(2).u64(0).u64(0).u64(2).u8(0).u8(0).u64(3).u64(0).u64(1).u64(2).text("xy");
    EXPECT_EQ(bytes, expected.b);
    EXPECT_EQ(bytes.size(), 209u);
    EXPECT_EQ(info.data_offset, 125u);
    const nd::array read = unpack(bytes);
    EXPECT_EQ(read.shape(), qen::shape{2});
    EXPECT_EQ(dict_texts(read), (std::vector<std::string>{R"({"a":1,"b":"x"})", R"({"a":2,"b":"y"})"}));
}

// Dictionaries that differ in keys or in value dtypes are stored per dictionary, so values stay
// on their own rows and keep their own type.
TEST(packed, columnar_only_when_columns_line_up) {
    const struct {
        std::string name;
        nd::array value;
        std::vector<std::string> texts;
    } cases[] = {
        {"optional key", dict_list({R"({"x": 1, "y": 2})", R"({"x": 3})", R"({"x": 4, "y": 5})"}),
         {R"({"x":1,"y":2})", R"({"x":3})", R"({"x":4,"y":5})"}},
        {"mixed dtypes", dict_list({R"({"x": 1})", R"({"x": 2.5})"}), {R"({"x":1})", R"({"x":2.5})"}},
        {"nested arrays", dict_list({R"({"v": [1, 2]})", R"({"v": [3]})"}), {R"({"v":[1,2]})", R"({"v":[3]})"}},
        {"none", dict_list({R"({"v": null})", R"({"v": 1})"}), {R"({"v":null})", R"({"v":1})"}},
        {"nested dicts", dict_list({R"({"p": {"q": 1}})", R"({"p": {"q": 2}})"}), {R"({"p":{"q":1}})", R"({"p":{"q":2}})"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool columnar : {true, false}) {
            const auto bytes = pack(c.value, columnar);
            EXPECT_EQ(bytes[6], columnar && c.name == "nested dicts" ? 1 : 0);
            EXPECT_EQ(dict_texts(unpack(bytes)), c.texts);
        }
    }
    // Keys are ordered by bytes whatever order the dictionaries list them in.
    const auto bytes = pack(dict_list({R"({"b": 1, "a": 2})", R"({"a": 3, "b": 4})"}), true);
    EXPECT_EQ(bytes[6], 1);
    EXPECT_EQ(bytes[31], 'a');
    EXPECT_EQ(dict_texts(unpack(bytes)), (std::vector<std::string>{R"({"a":2,"b":1})", R"({"a":3,"b":4})"}));
}

// The shape of object arrays survives: static texts only where they read back the same, the
// dynamic layout elsewhere, and arrays read back from storage re-pack with columnar 0.
TEST(packed, object_shapes_round_trip) {
    const nd::array one = json(R"({"k": 1})");
    const auto single = pack(one, true);
    EXPECT_EQ(single[4], 0);
    EXPECT_EQ(single[6], 0);
    EXPECT_EQ(unpack(single).ndim(), 0);

    const nd::array list_of_one = nd::make_dynamic_array(std::vector<nd::array>{one});
    for (const bool columnar : {true, false}) {
        const nd::array read = unpack(pack(list_of_one, columnar));
        EXPECT_EQ(read.shape(), qen::shape{1});
        EXPECT_EQ(dict_texts(read), (std::vector<std::string>{R"({"k":1})"}));
    }

    const nd::array stored = unpack(pack(dict_list({R"({"a": 1})", R"({"b": 2})"})));
    EXPECT_TRUE(stored.is_packed());
    const auto again = pack(stored, true);
    EXPECT_EQ(again[6], 0);
    EXPECT_EQ(dict_texts(unpack(again)), (std::vector<std::string>{R"({"a":1})", R"({"b":2})"}));

    boost::container::vector<nd::dict> six;
    for (int i = 0; i < 6; ++i) {
        six.push_back(json(fmt::format(R"({{"i": {}}})", i)).value<nd::dict>(0));
    }
    const nd::array grid = nd::array::from_vector_with_shape(std::move(six), qen::shape{2, 3});
    const nd::array grid_read = unpack(pack(grid, true));
    EXPECT_EQ(nd::full_shape(grid_read), (qen::shape{2, 3}));
    EXPECT_EQ(dict_texts(grid_read[1]), (std::vector<std::string>{R"({"i":3})", R"({"i":4})", R"({"i":5})"}));

    // Rows that are lists keep every dictionary, columnar or not.
    const nd::array rows = nd::make_dynamic_array(std::vector<nd::array>{list_of_one, dict_list({R"({"a": 1})", R"({"b": 2})"})});
    for (const bool columnar : {true, false}) {
        const nd::array read = unpack(pack(rows, columnar));
        EXPECT_EQ(read.size(), 2);
        EXPECT_EQ(dict_texts(read[0]), (std::vector<std::string>{R"({"k":1})"}));
        EXPECT_EQ(dict_texts(read[1]), (std::vector<std::string>{R"({"a":1})", R"({"b":2})"}));
    }
    const nd::array deep = nd::make_dynamic_array(std::vector<nd::array>{rows});
    EXPECT_THROW(pack(deep), nd::exception);
    EXPECT_EQ(unpack(pack(nd::make_none_array(dtype::object, 1))).shape(), qen::shape{0});
}

TEST(packed, every_dtype_round_trips) {
    const std::vector<nd::array> values = {
        dense<bool>({true, false, true}, {3}),
        dense<std::uint8_t>({1, 255}, {2}),
        dense<std::uint16_t>({1, 65535}, {1, 2}),
        dense<std::uint32_t>({7}, {1}),
        dense<std::uint64_t>({std::uint64_t{1} << 63}, {}),
        dense<std::int8_t>({-1, 2}, {2}),
        dense<std::int16_t>({-300}, {1}),
        dense<std::int32_t>({-70000, 1, 2, 3}, {2, 2}),
        dense<std::int64_t>({-1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, {2, 2, 2, 2}),
        dense<float>({0.5f}, {1, 1, 1}),
        dense<double>({-2.25}, {}),
        dense<base::bfloat16>({base::bfloat16::from_bits(0x3F80)}, {1}),
        dense<base::float16>({base::float16::from_bits(0x3C00), base::float16::from_bits(0x7C00)}, {2}),
    };
    for (const nd::array& v : values) {
        SCOPED_TRACE(nd::dtype_name(v.dtype()));
        for (const nd::array& a : {v, nd::make_dynamic_array(std::vector<nd::array>{v, v})}) {
            const nd::array read = unpack(pack(a));
            EXPECT_EQ(read.dtype(), a.dtype());
            EXPECT_EQ(nd::full_shape(read), nd::full_shape(a));
            EXPECT_EQ(nd::array_serialize(read, *std::make_unique<std::vector<std::uint8_t>>(), false).shape,
                      nd::array_serialize(a, *std::make_unique<std::vector<std::uint8_t>>(), false).shape);
            if (a.dtype() != dtype::float16) {
                EXPECT_EQ(elements(read), elements(a));
            }
        }
    }
    // Rows of another dtype are stored converted, so they read back as values, not as bits.
    const nd::array mixed = nd::make_dynamic_array(std::vector<nd::array>{dense<std::int64_t>({1, 2}, {2}), dense<double>({2.5}, {1})});
    EXPECT_EQ(elements(unpack(pack(mixed))), (std::vector<double>{1, 2, 2}));
    const nd::array ragged = nd::make_dynamic_array(std::vector<nd::array>{
        nd::make_dynamic_array(std::vector<nd::array>{dense<float>({1}, {1}), dense<float>({2, 3}, {2})}), dense<float>({4, 5}, {1, 2})});
    EXPECT_EQ(elements(unpack(pack(ragged))), (std::vector<double>{1, 2, 3, 4, 5}));
}

TEST(packed, damaged_bytes_are_refused) {
    const std::vector<std::vector<std::uint8_t>> sources = {
        pack(dense<std::int32_t>({1, 2, 3, 4, 5, 6}, {2, 3})),
        pack(nd::make_dynamic_array(std::vector<nd::array>{dense<std::int64_t>({1, 2}, {2}), dense<std::int64_t>({3}, {1})})),
        pack(dict_list({R"({"a": 1, "b": "x"})", R"({"a": 2, "b": "y"})"}), true),
        pack(dict_list({R"({"a": 1})", R"({"b": 2})"})),
    };
    for (const auto& source : sources) {
        for (std::size_t cut = 0; cut < source.size(); ++cut) {
            const std::vector<std::uint8_t> truncated(source.begin(), source.begin() + static_cast<std::ptrdiff_t>(cut));
            try {
                const nd::array a = unpack(truncated);
                for (std::int64_t i = 0; !a.is_scalar() && i < a.size(); ++i) {
                    (void)a[i];
                }
                ADD_FAILURE() << "a cut at " << cut << " of " << source.size() << " bytes was read";
            } catch (const nd::exception&) {
            }
        }
    }
    std::vector<std::uint8_t> big_count = sources[1];
    big_count[6 + 7] = 0x40;  // sub-array count in the top bits
    try {
        unpack(big_count);
        FAIL();
    } catch (const nd::exception& e) {
        EXPECT_EQ(e.message(), "Packed array bytes are damaged at offset 0: 4611686018427387906 shape records do not fit in 98 bytes.");
    }
}

// A header in header form: fields (when given), shapes, nested flags and the offsets of entries
// laid back to back.
struct header_bytes {
    std::vector<std::pair<std::string, dtype>> fields;
    std::vector<std::vector<std::int64_t>> shapes;
    std::vector<std::uint8_t> nested;
    std::vector<std::vector<std::uint8_t>> entries;
    bool with_fields = false;

    std::vector<std::uint8_t> bytes() const {
        expect_bytes out;
        if (with_fields) {
            out.u64(fields.size());
            for (const auto& [name, d] : fields) {
                out.u64(name.size()).text(name).u8(nd::code(d));
            }
        }
        out.u64(shapes.size());
        for (const auto& s : shapes) {
            out.u64(s.size());
            for (const std::int64_t e : s) out.put(e);
        }
        out.u64(nested.size());
        for (const std::uint8_t f : nested) out.u8(f);
        out.u64(entries.size() + 1);
        std::uint64_t offset = 0;
        out.u64(0);
        for (const auto& e : entries) {
            offset += e.size();
            out.u64(offset);
        }
        for (const auto& e : entries) out.b.insert(out.b.end(), e.begin(), e.end());
        return out.b;
    }
};

std::vector<std::uint8_t> dict_list_bytes(std::initializer_list<std::string_view> texts) {
    expect_bytes out;
    out.u64(texts.size());
    for (const auto t : texts) out.u64(t.size()).text(t);
    return out.b;
}

template <class T>
std::vector<std::uint8_t> element_bytes(std::initializer_list<T> values) {
    expect_bytes out;
    for (const T v : values) out.put(v);
    return out.b;
}

TEST(buffer_arrays, header_read_parses_from_its_position_and_keeps_the_old_header_on_damage) {
    const header_bytes h{{{"a", dtype::int32}, {"b", dtype::object}},
                         {{2}, {2, 3}},
                         {0, 1},
                         {element_bytes<std::int32_t>({1, 2}), {9, 9, 9}},
                         true};
    std::vector<std::uint8_t> bytes = {0xEE, 0xEE, 0xEE};  // bytes before the header
    const auto body = h.bytes();
    bytes.insert(bytes.end(), body.begin(), body.end());

    nd::array_header header;
    header.dtype = dtype::object;
    header.position = 3;
    header.read(base::read_buffer::copy_of(bytes));
    ASSERT_EQ(header.fields.size(), 2u);
    EXPECT_EQ(header.fields[1].name, "b");
    EXPECT_EQ(header.fields[1].dtype, dtype::object);
    EXPECT_EQ(header.shapes, (std::vector<qen::shape>{qen::shape{2}, qen::shape{2, 3}}));
    EXPECT_EQ(header.nested, (std::vector<std::uint8_t>{0, 1}));
    EXPECT_EQ(header.offsets, (std::vector<std::uint64_t>{0, 8, 11}));
    EXPECT_EQ(header.position, bytes.size() - 11);

    // Without dtype object the fields section is not read.
    nd::array_header plain;
    const auto plain_bytes = header_bytes{{}, {{1}}, {0}, {{5}}}.bytes();
    plain.read(base::read_buffer::copy_of(plain_bytes));
    EXPECT_TRUE(plain.fields.empty());
    EXPECT_EQ(plain.position, plain_bytes.size() - 1);

    for (std::size_t cut = 3; cut < bytes.size() - 11; ++cut) {
        nd::array_header kept = header;
        kept.position = 3;
        const std::vector<std::uint8_t> truncated(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
        EXPECT_THROW(kept.read(base::read_buffer::copy_of(truncated)), nd::exception) << cut;
        EXPECT_EQ(kept.position, 3u);
        EXPECT_EQ(kept.shapes, header.shapes);
        EXPECT_EQ(kept.offsets, header.offsets);
    }
}

TEST(buffer_arrays, entries_by_kind) {
    nd::array_header header;
    header.shapes = {qen::shape{2}, qen::shape{}, qen::shape{1}, qen::shape{}, qen::shape{2}};
    header.nested = {0, 0, 0, 0, 1};
    header.offsets = {0, 0, 0, 0, 0, 0};
    const auto entry = [&](const std::vector<std::uint8_t>& bytes, dtype d, std::size_t k) {
        return nd::impl::entry_to_array(header, base::read_buffer::copy_of(bytes), d, k);
    };
    const nd::array numbers = entry(element_bytes<std::int16_t>({-3, 4}), dtype::int16, 0);
    EXPECT_EQ(numbers.shape(), qen::shape{2});
    EXPECT_EQ(elements(numbers), (std::vector<double>{-3, 4}));

    // One dict reads as a dict scalar, any other count as a one-dimensional array.
    const nd::array one = entry(dict_list_bytes({R"({"k":1})"}), dtype::object, 1);
    EXPECT_EQ(one.ndim(), 0);
    EXPECT_EQ(dict_texts(one), (std::vector<std::string>{R"({"k":1})"}));
    const nd::array two = entry(dict_list_bytes({R"({"k":1})", R"({"k":2})"}), dtype::object, 2);
    EXPECT_EQ(two.shape(), qen::shape{2});
    EXPECT_EQ(dict_texts(two), (std::vector<std::string>{R"({"k":1})", R"({"k":2})"}));
    const nd::array none = entry(dict_list_bytes({}), dtype::object, 3);
    EXPECT_EQ(none.ndim(), 1);
    EXPECT_EQ(none.shape(), qen::shape{0});

    // A nested entry is a packed buffer of its own.
    const auto inner = header_bytes{{}, {{1}, {2}}, {0, 0}, {element_bytes<std::uint8_t>({7}), element_bytes<std::uint8_t>({8, 9})}}.bytes();
    const nd::array nested = entry(inner, dtype::uint8, 4);
    EXPECT_TRUE(nested.is_dynamic());
    EXPECT_EQ(nested.ndim(), 2);
    EXPECT_EQ(elements(nested[1]), (std::vector<double>{8, 9}));

    EXPECT_EQ(error_text<nd::exception>([&] { entry({}, dtype::uint8, 5); }),
              "Packed array bytes are damaged at offset 0: entry 5 is not in the tables of 5.");
    EXPECT_THROW(entry(element_bytes<std::int16_t>({1}), dtype::int16, 0), nd::exception);  // 2 bytes for 2 elements
}

TEST(buffer_arrays, full_buffers) {
    const nd::array ragged = nd::make_dynamic_array(
        std::vector<nd::array>{dense<float>({1, 2, 3, 4, 5, 6}, {2, 3}), dense<float>({7, 8, 9}, {1, 3})});
    const auto bytes = base::read_buffer::copy_of(pack(ragged));
    nd::impl::full_buffer_array buffer(bytes.subrange(6, bytes.size()), dtype::float32);
    EXPECT_EQ(buffer.header().dtype, dtype::unknown);
    EXPECT_EQ(elements(buffer.element(1)), (std::vector<double>{7, 8, 9}));
    EXPECT_EQ(buffer.element(1).data().data(), bytes.data() + bytes.size() - 12);  // a view into the buffer
    EXPECT_EQ(error_text<nd::index_out_of_bounds>([&] { buffer.element(2); }), "Index 2 is out of bounds [0-2)");

    const nd::array a = nd::make_full_buffer_array(std::move(buffer));
    EXPECT_TRUE(a.is_dynamic());
    EXPECT_FALSE(a.is_packed());
    EXPECT_EQ(a.ndim(), 3);
    EXPECT_EQ(a.shape(), qen::shape{2});
    EXPECT_EQ(nd::impl::full_shape(a), (qen::shape{2, 2, 3}));
    EXPECT_EQ(a.value<float>(7), 8.0f);
    EXPECT_EQ(error_text<nd::invalid_operation>([&] { a.holder()->dict_value(0); }),
              "Invalid Operation: Can't convert array value to dict.");

    const auto empty = base::read_buffer::copy_of(expect_bytes().u64(0).u64(0).u64(1).u64(0).b);
    const nd::array no_entries = nd::make_full_buffer_array(nd::impl::full_buffer_array(empty, dtype::int8));
    EXPECT_EQ(no_entries.ndim(), 1);
    EXPECT_EQ(no_entries.shape(), qen::shape{0});
}

TEST(buffer_arrays, struct_buffers) {
    // Field b is a struct buffer itself; the second field named a replaces the first.
    const auto inner = header_bytes{{{"q", dtype::int8}}, {{2}}, {0}, {element_bytes<std::int8_t>({7, 8})}, true}.bytes();
    const auto outer = header_bytes{{{"a", dtype::int32}, {"b", dtype::object}, {"a", dtype::int64}},
                                    {{2}, {2}, {2}},
                                    {0, 1, 0},
                                    {element_bytes<std::int32_t>({1, 2}), inner, element_bytes<std::int64_t>({10, 20})},
                                    true}
                           .bytes();
    nd::impl::object_buffer_array buffer(base::read_buffer::copy_of(outer), 2);
    EXPECT_EQ(buffer.header().dtype, dtype::object);
    EXPECT_EQ(buffer.header().objects_as_structs, 1);
    EXPECT_EQ(dict_texts(buffer.row(1)), (std::vector<std::string>{R"({"a":20,"b":{"q":8}})"}));
    const nd::array b = buffer.row(0).value<nd::dict>(0).at("b");
    EXPECT_EQ(b.ndim(), 0);
    EXPECT_EQ(b.dtype(), dtype::object);
    EXPECT_EQ(error_text<nd::index_out_of_bounds>([&] { buffer.row(2); }), "Index 2 is out of bounds [0-2)");

    const nd::array a = nd::make_object_buffer_array(std::move(buffer));
    EXPECT_TRUE(a.is_dynamic());
    EXPECT_EQ(a.ndim(), 1);
    EXPECT_EQ(a.shape(), qen::shape{2});
    EXPECT_EQ(dict_texts(a), (std::vector<std::string>{R"({"a":10,"b":{"q":7}})", R"({"a":20,"b":{"q":8}})"}));
    EXPECT_EQ(error_text<nd::non_numeric_dtype>([&] { a.holder()->raw<std::uint32_t>(0); }), "Dtype object is not numeric.");
    EXPECT_EQ(error_text<nd::invalid_operation>([&] { a.holder()->dict_value(0); }),
              "Invalid Operation: Can't convert array value to dict.");

    // The packed array reader takes the same path for a struct prefix.
    auto packed = expect_bytes().preamble(1, dtype::object).u8(1).u64(2).b;
    packed.insert(packed.end(), outer.begin(), outer.end());
    EXPECT_EQ(dict_texts(unpack(packed)), dict_texts(a));

    // A struct buffer with no fields gives empty dicts.
    const auto no_fields = base::read_buffer::copy_of(header_bytes{{}, {}, {}, {}, true}.bytes());
    EXPECT_EQ(dict_texts(nd::make_object_buffer_array(nd::impl::object_buffer_array(no_fields, 2))),
              (std::vector<std::string>{"{}", "{}"}));
}

}  // namespace
