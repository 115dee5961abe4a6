#include <gtest/gtest.h>

#include "../test_support.hpp"

#include <lz4frame.h>

#include "../chunks/arrays.hpp"
#include "../fixtures/images.hpp"
#include "format/chunks/exception.hpp"
#include "format/codecs/exception.hpp"
#include "format/codecs/jpeg.hpp"
#include "format/codecs/png.hpp"
#include "format/types/exception.hpp"
#include "format/types/output.hpp"
#include "format/types/sample_decode.hpp"
#include "format/types/type.hpp"
#include "nd/impl/dynamic_array.hpp"
#include "nd/impl/string_array.hpp"
#include "nd/json/json_array.hpp"
#include "runtime/qen/exception.hpp"
#include "storage/errors.hpp"
#include "storage/memory/memory.hpp"
#include "storage/platform.hpp"

namespace {

using codecs::compression;
using format_test::error_of;
using format_test::extents;
using format_test::typed_error_of;
using format_test::wait;
using velari_core::type;
using namespace test_arrays;

using dims = std::vector<std::int64_t>;

std::vector<std::uint8_t> png_of(std::uint32_t w, std::uint32_t h, std::uint32_t c, std::uint8_t start = 0) {
    const auto pixels = iota(std::size_t{w} * h * c, start);
    return codecs::png_encode(w, h, c, pixels.data(), pixels.size());
}

std::vector<std::uint8_t> jpeg_of(std::uint32_t w, std::uint32_t h, std::uint32_t c) {
    const std::vector<std::uint8_t> pixels(std::size_t{w} * h * c, 128);
    std::vector<std::uint8_t> out;
    codecs::jpeg_encode(pixels.data(), pixels.size(), w, h, out);
    return out;
}

std::vector<std::uint8_t> lz4_frame_of(const std::vector<std::uint8_t>& data) {
    std::vector<std::uint8_t> out(LZ4F_compressFrameBound(data.size(), nullptr));
    const std::size_t n = LZ4F_compressFrame(out.data(), out.size(), data.data(), data.size(), nullptr);
    EXPECT_FALSE(LZ4F_isError(n));
    out.resize(n);
    return out;
}

// 16-bit grey DICOM pixels counting up from 0, frame after frame.
std::vector<std::uint8_t> dicom_of(std::uint16_t rows, std::uint16_t columns, int frames) {
    std::vector<std::uint8_t> pixels;
    for (int i = 0; i < rows * columns * frames; ++i) {
        pixels.push_back(static_cast<std::uint8_t>(i));
        pixels.push_back(0);
    }
    test_fixtures::dicom_spec spec;
    spec.rows = rows;
    spec.columns = columns;
    if (frames > 1) {
        spec.frames = std::to_string(frames);
    }
    return test_fixtures::write_dicom(spec, pixels);
}

nd::array decoded(const std::vector<std::uint8_t>& bytes, nd::dtype dtype = nd::dtype::uint8) {
    return velari_core::decode_compressed_sample(bytes.data(), bytes.size(), dtype);
}

TEST(compressed_samples, the_encoding_comes_from_the_leading_bytes) {
    const struct {
        std::vector<std::uint8_t> bytes;
        nd::dtype asked;
        dims shape;
        nd::dtype dtype;
    } cases[] = {
        {png_of(4, 2, 3), nd::dtype::uint8, {2, 4, 3}, nd::dtype::uint8},
        {png_of(4, 2, 3), nd::dtype::float32, {2, 4, 3}, nd::dtype::float32},
        {png_of(3, 1, 1), nd::dtype::int16, {1, 3, 1}, nd::dtype::int16},
        {jpeg_of(4, 2, 3), nd::dtype::uint8, {2, 4, 3}, nd::dtype::uint8},
        // Grey JPEG data keeps its one channel: the array never claims more bytes than decoded.
        {jpeg_of(4, 2, 1), nd::dtype::uint8, {2, 4, 1}, nd::dtype::uint8},
        {jpeg_of(4, 2, 3), nd::dtype::float64, {2, 4, 3}, nd::dtype::float64},
        {dicom_of(5, 3, 1), nd::dtype::uint8, {5, 3}, nd::dtype::uint16},
        {dicom_of(5, 3, 10), nd::dtype::uint8, {5, 3, 10}, nd::dtype::uint16},
        {test_fixtures::nifti1({4, 3, 2}, DT_UINT8, 8, iota(24)), nd::dtype::float32, {2, 3, 4, 1}, nd::dtype::uint8},
        {lz4_frame_of(iota(12)), nd::dtype::float32, {3}, nd::dtype::float32},
        {lz4_frame_of({}), nd::dtype::uint8, {0}, nd::dtype::uint8},
    };
    for (const auto& c : cases) {
        const nd::array a = decoded(c.bytes, c.asked);
        EXPECT_EQ(extents(a), c.shape);
        EXPECT_EQ(a.dtype(), c.dtype);
        const std::int64_t volume = a.volume();
        EXPECT_EQ(static_cast<std::int64_t>(nd::eval(a).data().size()), volume * nd::dtype_size(c.dtype));
    }
    // Pixel values are converted, not reinterpreted.
    EXPECT_EQ(decoded(png_of(4, 2, 3, 7), nd::dtype::float32).value<float>(0), 7.0f);
    // Ten frames of 5 x 3 pixels: element [r, c, f] is pixel (r, c) of frame f.
    const nd::array frames = nd::eval(decoded(dicom_of(5, 3, 10)));
    EXPECT_EQ(frames.value<int>(0 * 10 + 1), 15);
    EXPECT_EQ(frames.value<int>((1 * 3 + 2) * 10 + 2), 2 * 15 + 5);
}

TEST(compressed_samples, unsupported_encodings_name_what_they_found) {
    std::vector<std::uint8_t> bmp = {'B', 'M'};
    bmp.resize(64, 0);
    const struct {
        std::vector<std::uint8_t> bytes;
        std::string message;
    } cases[] = {
        {{1, 2, 3, 4, 5}, "Provided sample compression 'null' is not supported"},
        {{}, "Provided sample compression 'null' is not supported"},
        {bmp, "Provided sample compression 'bmp' is not supported"},
        {test_fixtures::write_tiff({2, 2}, iota(12)), "Provided sample compression 'tif' is not supported"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(typed_error_of<velari_core::unsupported_sample_compression>([&] { decoded(c.bytes); }), c.message);
    }
    // An LZ4 frame of 5 bytes is no whole number of float32 values.
    EXPECT_EQ(typed_error_of<chunk_format::invalid_sample>([] { decoded(lz4_frame_of(iota(5)), nd::dtype::float32); }),
              "LZ4 sample decompresses to 5 bytes, not a whole number of float32 elements");
    EXPECT_EQ(typed_error_of<nd::invalid_operation>([] { velari_core::decode_sample_bytes(nd::array(), nd::dtype::uint8); }),
              "Invalid Operation: Null array");
}

class output_conversion : public ::testing::Test {
protected:
    void SetUp() override { async_test::the_runtime(); }
};

nd::array strings(std::vector<std::string> values) { return nd::make_string_vector_array(std::move(values)); }

std::string text_of(const nd::array& a) {
    const auto bytes = a.data();
    return {bytes.begin(), bytes.end()};
}

TEST_F(output_conversion, numeric_text_and_dict_kinds) {
    const nd::array stored = of_bytes(iota(4), {4});
    const nd::array generic = wait(type::generic(nd::type(nd::dtype::float32)).decode_sample(stored, nullptr));
    EXPECT_EQ(generic.dtype(), nd::dtype::float32);
    EXPECT_EQ(generic.value<float>(3), 3.0f);
    EXPECT_EQ(wait(type::point(nd::dtype::int32).decode_samples(of_bytes(iota(4), {1, 2, 2}), nullptr)).dtype(),
              nd::dtype::int32);
    // No copy where the stored dtype already is the data type's.
    const nd::array same = wait(type::generic(nd::type(nd::dtype::uint8)).decode_sample(stored, nullptr));
    EXPECT_EQ(same.data().data(), stored.data().data());
    EXPECT_EQ(text_of(wait(type::text().decode_sample(nd::array::from_string("hi"), nullptr))), "hi");

    const type dict = type::dict();
    const nd::array parsed = wait(dict.decode_sample(nd::array::from_string("[1, 2]"), nullptr));
    EXPECT_EQ(parsed.size(), 2);
    EXPECT_TRUE(wait(dict.decode_sample(nd::make_none_array(nd::dtype::object, 0), nullptr)).is_none());
    const nd::array object = nd::from_json(qen::const_json::parse(R"({"a": 1})"));
    EXPECT_EQ(wait(dict.decode_sample(object, nullptr)).dtype(), nd::dtype::object);

    std::vector<nd::array> rows = {nd::array::from_string(R"({"a": 1})"), nd::make_none_array(nd::dtype::object, 0),
                                   object};
    const nd::array batch = wait(dict.decode_samples(nd::make_dynamic_array(std::move(rows)), nullptr));
    ASSERT_EQ(batch.size(), 3);
    EXPECT_EQ(batch[0].value<nd::dict>(0).to_json_string(), R"({"a":1})");
    // A None sample of a batch becomes an empty object, not null.
    EXPECT_EQ(batch[1].value<nd::dict>(0).to_json_string(), "{}");
    EXPECT_EQ(batch[2].value<nd::dict>(0).to_json_string(), R"({"a":1})");
    EXPECT_EQ(wait(dict.decode_samples(nd::from_json(qen::const_json::parse("[]")), nullptr)).size(), 0);

    const struct {
        std::function<void()> run;
        std::string message;
    } refusals[] = {
        {[] { type::text().decode_samples(encoded({1}), nullptr); }, "The data type 'bytes' can't be converted to text"},
        {[&] { dict.decode_sample(nd::array::scalar(1.5), nullptr); }, "Array with dtype=float64 cannot be converted to dict."},
        {[&] { dict.decode_samples(strings({"{}", "x"}), nullptr); }, "Failed to parse JSON"},
        {[&] { dict.decode_samples(of_bytes(iota(2), {2}), nullptr); }, "Array with dtype=uint8 cannot be converted to dict."},
    };
    for (const auto& r : refusals) {
        EXPECT_EQ(error_of(r.run), r.message);
    }
    EXPECT_THROW(type::text().decode_sample(of_bytes({1}, {1}), nullptr), velari_core::invalid_text_type);
    EXPECT_THROW(dict.decode_sample(nd::array::from_string("{"), nullptr), qen::exception);
}

// A None sample stays None when its stored dtype differs from the column's.
TEST_F(output_conversion, none_samples_stay_none_through_the_cast) {
    const nd::array none = nd::make_none_array(nd::dtype::uint8, 1);
    for (const type& t : {type::generic(nd::type(nd::dtype::float32)), type::point(nd::dtype::int32)}) {
        const nd::array decoded = wait(t.decode_sample(none, nullptr));
        EXPECT_TRUE(decoded.is_none());
        EXPECT_NE(decoded.dtype(), nd::dtype::uint8);
    }
}

TEST_F(output_conversion, images_and_masks_decode_on_the_background_queue) {
    const type image = type::image(nd::type(nd::dtype::uint8), compression::png);
    EXPECT_EQ(extents(wait(image.decode_sample(encoded(png_of(4, 2, 3)), nullptr))), (dims{2, 4, 3}));
    const nd::array empty = wait(image.decode_sample(encoded({}), nullptr));
    EXPECT_TRUE(empty.is_none());
    EXPECT_EQ(empty.ndim(), 3);

    std::vector<nd::array> stored = {encoded(png_of(4, 2, 3)), encoded({}), of_bytes(iota(6), {1, 2, 3})};
    const nd::array batch = wait(image.decode_samples(nd::make_dynamic_array(std::move(stored)), nullptr));
    ASSERT_EQ(batch.size(), 3);
    EXPECT_EQ(extents(batch[0]), (dims{2, 4, 3}));
    EXPECT_TRUE(batch[1].is_none());
    EXPECT_EQ(extents(batch[2]), (dims{1, 2, 3}));
    // Uncompressed pixels of a dense batch are cast at once and keep their layout.
    const nd::array dense = wait(
        type::image(nd::type(nd::dtype::float32), compression::null).decode_samples(of_bytes(iota(12), {2, 2, 3, 1}), nullptr));
    EXPECT_FALSE(dense.is_dynamic());
    EXPECT_EQ(dense.dtype(), nd::dtype::float32);
    EXPECT_EQ(extents(dense), (dims{2, 2, 3, 1}));
    EXPECT_EQ(dense.value<float>(11), 11.0f);
    const nd::array none = wait(image.decode_samples(nd::make_dynamic_array(std::vector<nd::array>{}), nullptr));
    EXPECT_EQ(none.size(), 0);
    EXPECT_EQ(none.dtype(), nd::dtype::uint8);
    EXPECT_EQ(none.ndim(), 1);

    // Mask bytes are decoded as what they are, whatever the column's sample compression says.
    const type bmask = type::binary_mask(compression::lz4, compression::null);
    EXPECT_EQ(extents(wait(bmask.decode_sample(encoded(png_of(3, 2, 1)), nullptr))), (dims{2, 3, 1}));
    EXPECT_EQ(typed_error_of<velari_core::unsupported_sample_compression>(
                  [&] { wait(bmask.decode_sample(encoded({}), nullptr)); }),
              "Provided sample compression 'null' is not supported");

    const type smask = type::segment_mask(nd::type(nd::dtype::uint8), compression::png, compression::null);
    std::vector<nd::array> masks = {of_bytes(iota(6), {2, 3}), encoded(png_of(3, 2, 1))};
    const nd::array mixed = wait(smask.decode_samples(nd::make_dynamic_array(std::move(masks)), nullptr));
    EXPECT_EQ(extents(mixed[0]), (dims{2, 3}));
    EXPECT_EQ(extents(mixed[1]), (dims{2, 3, 1}));

    // A failing sample fails the batch through the promise, not from the call.
    std::vector<nd::array> broken = {encoded(png_of(2, 2, 1)), encoded({9, 9, 9})};
    auto failing = image.decode_samples(nd::make_dynamic_array(std::move(broken)), nullptr);
    EXPECT_EQ(typed_error_of<velari_core::unsupported_sample_compression>([&] { wait(std::move(failing)); }),
              "Provided sample compression 'null' is not supported");
}

TEST_F(output_conversion, medical_samples_always_go_through_a_task) {
    const type nifti = type::medical(compression::nii);
    const nd::array volume =
        wait(nifti.decode_sample(encoded(test_fixtures::nifti1({4, 3, 2}, DT_UINT8, 8, iota(24))), nullptr));
    EXPECT_EQ(extents(volume), (dims{2, 3, 4, 1}));
    auto not_bytes = nifti.decode_sample(of_bytes(iota(8), {8}), nullptr);
    EXPECT_EQ(typed_error_of<codecs::exception>([&] { wait(std::move(not_bytes)); }), "Unknown nifti data type.");
    const nd::array frames = wait(type::medical(compression::dcm).decode_samples(
        nd::make_dynamic_array(std::vector<nd::array>{encoded(dicom_of(3, 5, 1)), encoded(dicom_of(3, 5, 2))}), nullptr));
    EXPECT_EQ(extents(frames[0]), (dims{5, 3, 1}));
    EXPECT_EQ(extents(frames[1]), (dims{2, 5, 3, 1}));
}

// The storage queue the link reads run on, stopped again when the binary ends.
class storage_platform final : public ::testing::Environment {
public:
    void TearDown() override { storage::platform::teardown(); }
};
const auto* const platform_stop = ::testing::AddGlobalTestEnvironment(new storage_platform());

class links_context final : public velari_core::convert_context {
public:
    explicit links_context(std::shared_ptr<storage::reader> reader) : reader_(std::move(reader)) {}
    std::shared_ptr<storage::reader> links_reader() const override { return reader_; }

private:
    std::shared_ptr<storage::reader> reader_;
};

TEST_F(output_conversion, links_read_and_decode_their_objects) {
    storage::platform::initialize();
    const auto writer = storage::memory_writer::scratch();
    const auto put = [&](const std::string& key, std::vector<std::uint8_t> bytes) {
        EXPECT_TRUE(wait(writer->write(key, base::read_buffer(std::make_shared<std::vector<std::uint8_t>>(std::move(bytes))))));
    };
    put("a.png", png_of(4, 2, 3));
    put("b.png", png_of(2, 2, 1));
    put("raw", iota(8));
    const links_context context(writer->reader());
    // The linked object's own shape wins over the column's.
    const type link = type::link(type::image(nd::type::with_shape(nd::dtype::uint8, qen::shape{9, 9}), compression::png));

    EXPECT_EQ(extents(wait(link.decode_sample(nd::array::from_string("a.png"), &context))), (dims{2, 4, 3}));
    const nd::array raw = wait(type::link(type::generic(nd::type(nd::dtype::int16))).decode_sample(
        nd::array::from_string("raw"), &context));
    EXPECT_EQ(extents(raw), (dims{4}));
    EXPECT_EQ(raw.dtype(), nd::dtype::int16);

    const nd::array both = wait(link.decode_samples(strings({"a.png", "b.png"}), &context));
    ASSERT_EQ(both.size(), 2);
    EXPECT_EQ(extents(both[1]), (dims{2, 2, 1}));
    EXPECT_EQ(wait(link.decode_samples(strings({}), &context)).size(), 0);

    auto missing = link.decode_sample(nd::array::from_string("nothing.png"), &context);
    EXPECT_THROW(wait(std::move(missing)), storage::storage_key_not_found);
    EXPECT_EQ(typed_error_of<velari_core::missing_convert_context>(
                  [&] { link.decode_sample(nd::array::from_string("a.png"), nullptr); }),
              "Linked data can't be read without the conversion context of a dataset");
    EXPECT_EQ(typed_error_of<nd::invalid_operation>([&] { link.decode_sample(nd::array(), &context); }),
              "Invalid Operation: Null array");

    // A sequence of links resolves each stored sequence as a batch of links.
    const type links = type::sequence(link);
    std::vector<nd::array> sequences = {strings({"a.png", "b.png"}), strings({"b.png"})};
    const nd::array resolved = wait(links.decode_samples(nd::make_dynamic_array(std::move(sequences)), &context));
    ASSERT_EQ(resolved.size(), 2);
    EXPECT_EQ(resolved[0].size(), 2);
    EXPECT_EQ(extents(resolved[1][0]), (dims{2, 2, 1}));
    EXPECT_EQ(wait(links.decode_sample(strings({"b.png"}), &context)).size(), 1);

    // A sequence of images decodes its stored sequence as one image sample.
    const type images = type::sequence(type::image(nd::type(nd::dtype::uint8), compression::png));
    EXPECT_EQ(extents(wait(images.decode_sample(encoded(png_of(2, 2, 1)), nullptr))), (dims{2, 2, 1}));
}

}  // namespace
