#include "format/types/type.hpp"

#include <gtest/gtest.h>

#include "../test_support.hpp"

#include "../chunks/arrays.hpp"
#include "../fixtures/png.hpp"
#include "format/types/exception.hpp"
#include "nd/exception.hpp"
#include "runtime/qen/exception.hpp"

namespace {

using format_test::error_of;
using format_test::extents;
using codecs::compression;
using velari_core::type;
using velari_core::type_kind;



const std::vector<std::int64_t> three_open = {-1, -1, -1};

TEST(column_types, builders_check_their_settings) {
    struct refusal { std::function<void()> build; const char* message; };
    const std::vector<refusal> cases = {
        {[] { type::sequence(type::sequence(type::text())); }, "A sequence of sequence is not allowed"},
        {[] { type::image(nd::type(nd::dtype::uint8), compression::bmp); },
         "Provided image compression 'bmp' is not supported. Only null, jpg and png are supported"},
        {[] { type::binary_mask(compression::png, compression::null); },
         "Provided 'binary_mask' compression 'png' is not supported. Only null and lz4 are supported"},
        {[] { type::segment_mask(nd::type(nd::dtype::uint8), compression::jpeg, compression::null); },
         "Provided 'segment_mask' compression 'jpeg' is not supported. Only null, lz4 and png are supported"},
        {[] { type::medical(compression::null); },
         "Provided 'medical' compression 'null' is not supported. Only nii, nii.gz and dcm are supported"},
        {[] { type::binary_mask(compression::lz4, compression::png).storage_format(); },
         "Provided chunk compression 'png' is not supported. Only lz4 is supported"},
        {[] { type::binary_mask(compression::lz4, compression::lz4); },
         "Provided 'binary_mask' sample compression 'lz4' can't be combined with chunk compression 'lz4'"},
        {[] { type::segment_mask(nd::type(nd::dtype::uint8), compression::lz4, compression::lz4); },
         "Provided 'segment_mask' sample compression 'lz4' can't be combined with chunk compression 'lz4'"},
    };
    for (const refusal& r : cases) {
        EXPECT_EQ(error_of(r.build), r.message);
    }
    EXPECT_THROW(type::sequence(type::sequence(type::dict())), velari_core::invalid_sequence_of_sequence);
    EXPECT_NO_THROW(type::sequence(type::link(type::text())));
    EXPECT_NO_THROW(type::segment_mask(nd::type(nd::dtype::uint8), compression::nii_gz, compression::lz4));
}

TEST(column_types, data_types_ids_and_roles) {
    const auto image = type::image(nd::type::with_shape(nd::dtype::uint8, qen::shape{512, 512}), compression::jpeg);
    EXPECT_EQ(extents(image.shape()), three_open);
    EXPECT_EQ(image.data_type().element_dtype(), nd::dtype::uint8);

    const auto text = type::text();
    EXPECT_TRUE(text.data_type().shape().is_scalar());
    EXPECT_EQ(text.id(), "text");
    EXPECT_EQ(type::dict().id(), "object");
    EXPECT_EQ(type::medical(compression::dcm).id(), "uint8");
    EXPECT_EQ(type::polygon().id(), "float32");
    EXPECT_EQ(extents(type::point(nd::dtype::float32).shape()), (std::vector<std::int64_t>{-1, -1}));
    EXPECT_EQ(extents(type::embedding(768, nd::dtype::float32, {}).shape()), (std::vector<std::int64_t>{768}));
    EXPECT_TRUE(type::embedding(-2, nd::dtype::float32, {}).shape().is_unknown());

    EXPECT_EQ(extents(type::sequence(type::embedding(768, nd::dtype::float32, {})).shape()),
              (std::vector<std::int64_t>{-1, -1}));
    EXPECT_EQ(extents(type::sequence(text).shape()), (std::vector<std::int64_t>{-1}));
    EXPECT_EQ(type::sequence(text).data_type().element_dtype(), nd::dtype::str);
    EXPECT_EQ(type::sequence(image).shape().size(), 4u);

    EXPECT_TRUE(type::link(image).is_image());
    EXPECT_FALSE(type::sequence(image).is_image());
    EXPECT_TRUE(type::sequence(type::link(text)).is_link());
    EXPECT_TRUE(type::link(type::segment_mask(nd::type(nd::dtype::uint8), compression::png, {})).is_segment_mask());
    EXPECT_EQ(type::link(type::sequence(type::class_label(nd::type(nd::dtype::uint32)))).htype(), base::htype::class_label);
    EXPECT_EQ(type::dict().htype(), base::htype::json);

    // Copies share the element of a sequence, which outlives the first value.
    std::optional<type> first = type::sequence(text);
    const type copy = *first;
    first.reset();
    EXPECT_EQ(copy.as<velari_core::sequence_type>().element->kind(), type_kind::text);
}

TEST(column_types, storage_formats) {
    struct format_case { type t; compression chunk, sample; };
    const std::vector<format_case> cases = {
        {type::text(), compression::lz4, compression::null},
        {type::dict(), compression::lz4, compression::null},
        {type::generic(nd::type(nd::dtype::float32)), compression::null, compression::null},
        {type::polygon(), compression::null, compression::null},
        {type::image(nd::type(nd::dtype::uint8), compression::png), compression::null, compression::png},
        {type::binary_mask(compression::lz4, compression::null), compression::null, compression::lz4},
        // A stored type may hold both (new columns refuse them): it keeps its format.
        {type::from_json(qen::const_json::parse(
             R"({"kind": "bmask", "data": {"sample_compression": "lz4", "chunk_compression": "lz4"}})")),
         compression::lz4, compression::lz4},
        {type::medical(compression::nii_gz), compression::null, compression::nii_gz},
    };
    for (const format_case& c : cases) {
        const auto format = c.t.storage_format();
        EXPECT_EQ(std::get<velari_core::chunk_format>(format.format), (velari_core::chunk_format{c.chunk, c.sample}))
            << velari_core::type_kind_name(c.t.kind());
        EXPECT_EQ(std::get<velari_core::num_bytes>(format.strategy).count, 8'000'000);
    }
}

TEST(column_types, png_or_jpeg_bytes) {
    EXPECT_NO_THROW(velari_core::check_png_or_jpeg_bytes(test_arrays::encoded({})));
    const auto pixels = test_arrays::iota(12);
    EXPECT_NO_THROW(velari_core::check_png_or_jpeg_bytes(test_arrays::encoded(codecs::png_encode(2, 2, 3, pixels.data(), 12))));
    EXPECT_EQ(error_of([] { velari_core::check_png_or_jpeg_bytes(test_arrays::encoded({'B', 'M', 0, 0, 0})); }),
              "Provided sample compression 'bmp' is not supported. Only jpeg or png are supported");
    EXPECT_EQ(error_of([] { velari_core::check_png_or_jpeg_bytes(test_arrays::encoded({1, 2, 3, 4, 5})); }),
              "Provided sample compression 'null' is not supported. Only jpeg or png are supported");
}

TEST(column_type_json, every_kind_round_trips) {
    velari_core::bbox_coords coords;
    coords.format = velari_core::bbox_format::ltwh;
    const std::vector<type> types = {
        type::generic(nd::type::with_shape(nd::dtype::float32, qen::shape{3})),
        type::text(velari_core::text_index_type::inverted_index),
        type::dict(),
        type::embedding(768, nd::dtype::float32, velari_core::embedding_index_type::clustered_quantized),
        type::sequence(type::text()),
        type::image(nd::type(nd::dtype::uint8), compression::jpeg),
        type::bounding_box(nd::type(nd::dtype::float32), coords),
        type::binary_mask(compression::lz4, compression::null),
        type::segment_mask(nd::type(nd::dtype::uint16), compression::png, compression::lz4),
        type::link(type::image(nd::type(nd::dtype::uint8), compression::png)),
        type::polygon(),
        type::class_label(nd::type::with_shape(nd::dtype::uint32, qen::shape{1})),
        type::point(nd::dtype::float32),
        type::medical(compression::nii_gz),
    };
    for (const type& t : types) {
        const std::string text = t.to_json().serialize();
        const type back = type::from_json(qen::const_json::parse(text));
        EXPECT_TRUE(back == t) << text;
        EXPECT_EQ(back.to_json().serialize(), text);
    }
}

TEST(column_type_json, written_forms) {
    EXPECT_EQ(type::medical(compression::nii_gz).to_json().serialize(), R"({"kind":"medical","data":{"compression":"nii.gz"}})");
    EXPECT_EQ(type::binary_mask(compression::lz4, compression::null).to_json().serialize(),
              R"({"kind":"bmask","data":{"sample_compression":"lz4","chunk_compression":"null"}})");
    const std::string generic = type::generic(nd::type::with_shape(nd::dtype::float32, qen::shape{3})).to_json().serialize();
    EXPECT_NE(generic.find(R"("format":{"type":"chunk","strategy":{"type":"num_bytes","data":8000000},"data":{"chunk_compression":{},"sample_compression":{}}})"),
              std::string::npos);
    EXPECT_EQ(type::text(velari_core::text_index_type::inverted_index).to_json().serialize(),
              R"({"kind":"text","data":{"type":"text","indexing":"inverted_index"}})");
}

TEST(column_type_json, lenient_reading) {
    const auto read = [](const char* json) { return type::from_json(qen::const_json::parse(json)); };
    const auto embedding = read(R"({"kind": "embedding", "data": {"quantization": "binary_quantized", "index": "clustered", "size": 768, "dtype": "float32"}})");
    EXPECT_EQ(embedding.as<velari_core::embedding_type>().index, velari_core::embedding_index_type::clustered_quantized);
    EXPECT_EQ(embedding.to_json().serialize(), R"({"kind":"embedding","data":{"size":768,"dtype":"float32","index":"clustered_quantized"}})");
    EXPECT_TRUE(read(R"({"kind": "embedding", "data": {"size": -2, "dtype": "float32"}})").shape().is_unknown());

    EXPECT_EQ(read(R"({"kind": "text", "data": {"indexing": "inverted"}})").as<velari_core::text_type>().index,
              velari_core::text_index_type::inverted_index);
    EXPECT_EQ(read(R"({"kind": "text", "data": null})").as<velari_core::text_type>().index, velari_core::text_index_type::none);

    const auto box = read(R"({"kind": "bbox", "data": {"coords": {"mode": "LTWH"}, "type": {"scalar_type": {"dtype": "float32"}, "shape": [4]}}})");
    const auto& coords = *box.as<velari_core::bounding_box_type>().coords;
    EXPECT_EQ(coords.format, velari_core::bbox_format::ltwh);
    EXPECT_FALSE(coords.pixel_format);
    EXPECT_EQ(extents(box.shape()), three_open);
    EXPECT_FALSE(read(R"({"kind": "bbox", "data": {"coords": null, "type": {"scalar_type": {"dtype": "float32"}}}})")
                     .as<velari_core::bounding_box_type>().coords);
    const auto odd = read(R"({"kind": "bbox", "data": {"coords": "x", "type": {"scalar_type": {"dtype": "float32"}}}})");
    EXPECT_TRUE(odd.as<velari_core::bounding_box_type>().coords);
    EXPECT_NE(odd.to_json().serialize().find(R"("coords":{})"), std::string::npos);

    EXPECT_EQ(extents(read(R"({"kind": "polygon", "data": {}})").shape()), three_open);
    EXPECT_EQ(read(R"({"kind": "sequence", "data": {"type": {"kind": "sequence", "data": {"type": {"kind": "dict", "data": {}}}}}})").kind(),
              type_kind::sequence);

    struct refusal { const char* json; const char* message; };
    const refusal cases[] = {
        {R"({"kind": "polygon"})", "Key not found"},
        {R"({"kind": "Image", "data": {}})", "The type kind 'Image' is unknown"},
        {R"({"kind": "foo"})", "The type kind 'foo' is unknown"},
        {R"({"kind": "bbox", "data": {"coords": {"mode": "XYXY"}, "type": {}}})", "The coordinate format 'xyxy' is unknown"},
        {R"({"kind": "point", "data": {"type": "float128"}})", "Unknown dtype: float128"},
    };
    for (const refusal& r : cases) {
        EXPECT_EQ(error_of([&] { read(r.json); }), r.message) << r.json;
    }
}

}  // namespace

namespace {

TEST(column_type_text, printing) {
    struct text_case { type t; const char* text; };
    const std::vector<text_case> cases = {
        {type::text(), "text"},
        {type::text(velari_core::text_index_type::bm25), "text (bm25 Index)"},
        {type::embedding(768, nd::dtype::float32, velari_core::embedding_index_type::clustered), "embedding(768, clustered)"},
        {type::embedding(0, nd::dtype::float32, static_cast<velari_core::embedding_index_type::type>(7)), "embedding(0, unknown)"},
        {type::sequence(type::generic(nd::type::scalar(nd::dtype::float32))), "sequence[float32]"},
        {type::medical(compression::nii_gz), "medical(compressione: nii.gz)"},
        {type(velari_core::medical_type{static_cast<compression>(99), nd::type::array(nd::dtype::uint8, 3)}),
         "medical(compressione: unknown)"},
        {type::generic(nd::type::with_shape(nd::dtype::float32, qen::shape{-1, 3})), "array(dtype=float32, shape=(None, 3))"},
        {type::image(nd::type(nd::dtype::uint8), compression::png), "kind=image, dtype=array(dtype=uint8, shape=(None, None, None))"},
        {type::link(type::image(nd::type(nd::dtype::uint8), compression::png)),
         "kind=link subtype=[kind=image, dtype=array(dtype=uint8, shape=(None, None, None))]"},
        {type::polygon(), "polygon"},
        {type::point(nd::dtype::float32), "point"},
        {type::dict(), "dict"},
    };
    for (const text_case& c : cases) {
        EXPECT_EQ(c.t.to_string(), c.text);
    }
}

}  // namespace

namespace {

TEST(index_applicability, each_index_family_fits_its_columns) {
    using velari_core::embedding_index_type;
    using velari_core::embeddings_matrix_index_type;
    using velari_core::index_type;
    using velari_core::text_index_type;
    const auto generic = [](nd::dtype d, qen::shape s) { return type::generic(nd::type::with_shape(d, std::move(s))); };
    const index_type text{text_index_type{text_index_type::bm25}};
    const index_type embedding{embedding_index_type{}};
    const index_type matrix{embeddings_matrix_index_type{}};
    const struct {
        const index_type& index;
        type column;
        bool valid;
    } cases[] = {
        {text, type::text(), true},
        {text, generic(nd::dtype::str, {}), false},
        {embedding, type::embedding(0, nd::dtype::float32, {}), true},
        {embedding, type::embedding(1024, nd::dtype::float16, {}), true},
        {embedding, generic(nd::dtype::int8, {768}), true},
        {embedding, generic(nd::dtype::float32, {-1}), false},
        {embedding, generic(nd::dtype::float32, {768, 2}), false},
        {embedding, generic(nd::dtype::float32, {}), false},
        {embedding, generic(nd::dtype::float32, qen::shape::unknown()), false},
        {embedding, type::text(), false},
        {matrix, generic(nd::dtype::float16, {-1, 128}), true},
        {matrix, generic(nd::dtype::float32, {-1, 128}), true},
        {matrix, generic(nd::dtype::float64, {-1, 128}), false},
        {matrix, generic(nd::dtype::int8, {-1, 128}), false},
        {matrix, generic(nd::dtype::float32, {128}), false},
        {matrix, generic(nd::dtype::float32, qen::shape::unknown()), false},
        {matrix, type::dict(), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.index.is_valid_for(c.column), c.valid) << c.index.name() << " on " << c.column.to_string();
    }
}

}  // namespace
