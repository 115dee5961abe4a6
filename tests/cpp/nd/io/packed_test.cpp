#include <gtest/gtest.h>

#include "nd/impl/dense_array.hpp"
#include "nd/impl/dynamic_array.hpp"
#include "nd/impl/scalar_array.hpp"
#include "nd/impl/string_array.hpp"
#include "nd/io/packed.hpp"
#include "nd/json/json_array.hpp"
#include "../test_util.hpp"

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

}  // namespace
