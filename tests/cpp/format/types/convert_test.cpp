#include <gtest/gtest.h>

#include "../test_support.hpp"

#include <chrono>
#include <future>

#include "../chunks/arrays.hpp"
#include "format/codecs/lz4.hpp"
#include "format/codecs/png.hpp"
#include "format/types/exception.hpp"
#include "format/types/type.hpp"
#include "nd/impl/string_array.hpp"
#include "nd/json/json_array.hpp"

namespace {

using format_test::wait;
using format_test::error_of;
using codecs::compression;
using velari_core::type;
using namespace test_arrays;



nd::array strings(std::vector<std::string> values) { return nd::make_string_vector_array(std::move(values)); }
nd::array floats(std::size_t n, qen::shape shape) {
    return of_values<float>(std::vector<float>(n, 1.5f), std::move(shape), nd::dtype::float32);
}

class input_conversion : public ::testing::Test {
protected:
    void SetUp() override { async_test::the_runtime(); }
};

TEST_F(input_conversion, text_dict_and_link) {
    const type text = type::text();
    EXPECT_EQ(wait(text.convert_sample(nd::array::from_string("hello"))).dtype(), nd::dtype::str);
    EXPECT_EQ(wait(text.convert_samples(strings({"a", "b"}))).ndim(), 1);

    const type dict = type::dict();
    const nd::array json = wait(dict.convert_sample(nd::from_json(qen::const_json::parse(R"({"a": 1})"))));
    EXPECT_EQ(json.dtype(), nd::dtype::str);
    const auto text_bytes = json.data();
    EXPECT_EQ(std::string(text_bytes.begin(), text_bytes.end()), R"({"a":1})");
    EXPECT_EQ(wait(dict.convert_sample(nd::array::from_string("{}"))).dtype(), nd::dtype::str);
    const nd::array empty = wait(dict.convert_samples(nd::from_json(qen::const_json::parse("[]"))));
    EXPECT_EQ(empty.dtype(), nd::dtype::uint8);
    EXPECT_EQ(empty.ndim(), 1);

    EXPECT_EQ(wait(type::link(type::image(nd::type(nd::dtype::uint8), {})).convert_sample(strings({"s3://a", "s3://b"}))).ndim(), 1);

    struct refusal { std::function<void()> run; const char* message; };
    const std::vector<refusal> cases = {
        {[&] { text.convert_sample(strings({"a"})); }, "Data of type Text must have '0' dimensions provided '1'"},
        {[&] { text.convert_samples(nd::array::from_string("a")); }, "Data of type Text must have '1' dimensions provided '0'"},
        {[&] { text.convert_sample(floats(2, {2})); }, "The data type 'float32' can't be converted to text"},
        {[&] { dict.convert_sample(nd::array::scalar<std::int64_t>(3)); }, "Array with dtype=int64 cannot be converted to dict."},
        {[&] { dict.convert_samples(strings({"{}"})); }, "Array with dtype=str cannot be converted to dict."},
        {[&] { type::link(type::text()).convert_sample(nd::array::scalar<std::int32_t>(1)); },
         "Data for the column with links must be of string type, but a different type was provided 'int32'"},
    };
    for (const refusal& r : cases) {
        EXPECT_EQ(error_of(r.run), r.message);
    }
    EXPECT_THROW(text.convert_sample(strings({"a"})), nd::exception);
}

// A None value reaches its column as None, of the column's dtype.
TEST_F(input_conversion, none_values_stay_none_through_the_cast) {
    const nd::array none = nd::make_none_array(nd::dtype::int64, 1);
    for (const type& t : {type::class_label(nd::type(nd::dtype::uint32)),
                          type::bounding_box(nd::type(nd::dtype::float32), std::nullopt)}) {
        const nd::array converted = wait(t.convert_sample(none));
        EXPECT_TRUE(converted.is_none());
        EXPECT_NE(converted.dtype(), nd::dtype::int64);
    }
}

TEST_F(input_conversion, embeddings_polygons_and_masks) {
    const type any_length = type::embedding(0, nd::dtype::float32, {});
    EXPECT_EQ(wait(any_length.convert_sample(floats(5, {5}))).size(), 5);
    const type fixed = type::embedding(768, nd::dtype::float32, {});
    const auto smask = type::segment_mask(nd::type(nd::dtype::uint8), compression::png, {});
    const auto bmask = type::binary_mask(compression::lz4, {});
    const auto pixels = iota(12);
    const auto lz4_frame = std::vector<std::uint8_t>{0x04, 0x22, 0x4D, 0x18, 0x40, 0x70, 0xDF, 0, 0, 0, 0};
    struct refusal { std::function<void()> run; const char* message; };
    const std::vector<refusal> cases = {
        {[&] { any_length.convert_sample(floats(0, {0})); }, "Data for the embedding column must have size, provided empty array"},
        {[&] { fixed.convert_sample(floats(512, {512})); }, "Data for the embedding column must have 768 size provided 512"},
        {[&] { fixed.convert_samples(floats(0, {0, 768})); }, "Data for the embedding column must have size, provided empty array"},
        {[&] { type::polygon().convert_sample(floats(12, {1, 4, 3})); }, "Input Polygon shape '[4, 3]' is invalid "},
        {[&] { smask.convert_sample(floats(4, {4})); }, "Data must have 3 dimensions provided 1"},
        {[&] { smask.convert_samples(floats(4, {4, 1})); }, "Data must have 4 dimensions provided 2"},
        {[&] { bmask.convert_sample(encoded(lz4_frame)); },
         "Provided sample compression 'lz4' is not supported. Only jpeg or png are supported"},
    };
    for (const refusal& r : cases) {
        EXPECT_EQ(error_of(r.run), r.message);
    }
    EXPECT_NO_THROW(type::polygon().convert_sample(floats(0, {1, 0, 5})));
    EXPECT_NO_THROW(bmask.convert_sample(encoded(codecs::png_encode(2, 2, 3, pixels.data(), 12))));
    EXPECT_NO_THROW(bmask.convert_sample(encoded({})));
    EXPECT_EQ(wait(smask.convert_sample(of_bytes(iota(6), {2, 3}))).ndim(), 2);
}

TEST_F(input_conversion, images_compress_on_the_background_queue) {
    const auto pixels = iota(2 * 3 * 3);
    const nd::array image = of_bytes(pixels, {2, 3, 3});
    const nd::array raw = wait(type::image(nd::type(nd::dtype::uint8), compression::null).convert_sample(image));
    EXPECT_EQ(bytes_of(raw), pixels);

    const type png = type::image(nd::type(nd::dtype::uint8), compression::png);
    const nd::array encoded_image = wait(png.convert_sample(image));
    EXPECT_EQ(encoded_image.dtype(), nd::dtype::bytes);
    EXPECT_EQ(encoded_image.ndim(), 1);
    const auto stored = bytes_of(encoded_image);
    EXPECT_EQ(codecs::png_decode(stored.data(), stored.size()).data, pixels);

    const nd::array batch = of_bytes(iota(2 * 2 * 3 * 3), {2, 2, 3, 3});
    const nd::array encoded_batch = wait(png.convert_samples(batch));
    EXPECT_TRUE(encoded_batch.is_dynamic());
    EXPECT_EQ(encoded_batch.size(), 2);
    EXPECT_EQ(encoded_batch[1].dtype(), nd::dtype::bytes);

    const nd::array none = wait(png.convert_samples(of_bytes({}, {0, 2, 3, 3})));
    EXPECT_EQ(none.size(), 0);

    const nd::array given = encoded({1, 2, 3});
    EXPECT_EQ(bytes_of(wait(png.convert_sample(given))), (std::vector<std::uint8_t>{1, 2, 3}));
}

TEST_F(input_conversion, medical_samples) {
    std::vector<std::uint8_t> gzip(64, 0);
    gzip[0] = 0x1F, gzip[1] = 0x8B;
    const type dicom = type::medical(compression::dcm);
    EXPECT_EQ(error_of([&] { dicom.convert_sample(encoded(gzip)); }),
              "MedicalType column with DICOM compression got unexpected NIFTI compressed data ad an input");
    EXPECT_NO_THROW(type::medical(compression::nii_gz).convert_sample(encoded(gzip)));
    EXPECT_EQ(error_of([&] { dicom.convert_sample(of_bytes(iota(4), {4})); }),
              "MedicalType column expects compressed binary data as input, but received data with type 'uint8'");
}

}  // namespace
