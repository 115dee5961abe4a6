#include <gtest/gtest.h>

#include "../test_support.hpp"

#include <stdexcept>
#include <string>

#include "format/codecs/compression_json.hpp"
#include "format/types/bbox.hpp"
#include "format/types/datafile_format.hpp"
#include "format/types/exception.hpp"
#include "format/types/index_type.hpp"

namespace {

using format_test::error_of;
using codecs::compression;
using velari_core::datafile_format;
using velari_core::index_type;


TEST(compression_json, both_directions) {
    EXPECT_EQ(codecs::compression_to_json(compression::null).serialize(), "{}");
    EXPECT_EQ(codecs::compression_to_json(compression::unknown).serialize(), "{}");
    EXPECT_EQ(codecs::compression_to_json(compression::nii_gz).serialize(), "\"nii.gz\"");
    struct read_case { const char* json; compression code; };
    for (const read_case c : {read_case{"null", compression::null}, read_case{"{}", compression::null},
                              read_case{"\"jpg\"", compression::jpeg}, read_case{"\"lz4\"", compression::lz4},
                              read_case{"\"PNG\"", compression::unknown}}) {
        EXPECT_EQ(codecs::compression_from_json(qen::const_json::parse(c.json)), c.code) << c.json;
    }
}

TEST(datafile_format_json, reads_and_writes) {
    const auto format = datafile_format::from_json(qen::const_json::parse(
        R"({"type": "chunk", "strategy": {"type": "num_rows", "data": 100},
            "data": {"chunk_compression": "lz4", "sample_compression": null}})"));
    const auto& chunk = std::get<velari_core::chunk_format>(format.format);
    EXPECT_EQ(chunk.chunk_compression, compression::lz4);
    EXPECT_EQ(chunk.sample_compression, compression::null);
    EXPECT_EQ(std::get<velari_core::num_rows>(format.strategy).count, 100);
    EXPECT_EQ(format.to_json().serialize(),
              R"({"type":"chunk","strategy":{"type":"num_rows","data":100},"data":{"chunk_compression":"lz4","sample_compression":{}}})");
    EXPECT_EQ(datafile_format{}.to_json().serialize(),
              R"({"type":"chunk","strategy":{"type":"num_bytes","data":8000000},"data":{"chunk_compression":{},"sample_compression":{}}})");
    EXPECT_EQ(datafile_format::from_json(qen::const_json::parse(datafile_format{}.to_json().serialize())),
              datafile_format{});
}

TEST(datafile_format_json, refusals) {
    struct refusal { const char* json; const char* message; };
    const refusal cases[] = {
        {R"({"type": "other", "strategy": {"type": "NUM_BYTES", "data": 1}})", "The chunk strategy type 'NUM_BYTES' is invalid"},
        {R"({"strategy": {"type": "num_bytes", "data": 10}})", "The format '' is unknown"},
        {R"({"type": "chunk", "strategy": {"type": "num_bytes", "data": 0}})", "num_bytes must be greater than 0"},
        {R"({"type": "chunk", "strategy": {"type": "num_rows", "data": -5}})", "num_rows must be greater than 0"},
        {R"({"type": "chunk", "strategy": {"type": "num_rows", "data": 5}, "data": {"chunk_compression": "lz4"}})", "Key not found"},
        {R"({"type": "chunk"})", "Key not found"},
    };
    for (const refusal& r : cases) {
        EXPECT_EQ(error_of([&] { datafile_format::from_json(qen::const_json::parse(r.json)); }), r.message) << r.json;
    }
    EXPECT_THROW(datafile_format::from_json(qen::const_json::parse(R"({"strategy": {"type": "x", "data": 1}})")),
                 velari_core::invalid_chunk_strategy_type);
    EXPECT_THROW(velari_core::num_rows(0), velari_core::exception);
}

TEST(datafile_format_json, make_checked) {
    const auto png = datafile_format::make_checked(compression::png, compression::null, 8'000'000);
    EXPECT_EQ(std::get<velari_core::chunk_format>(png.format),
              (velari_core::chunk_format{compression::null, compression::png}));
    EXPECT_EQ(std::get<velari_core::num_bytes>(png.strategy).count, 8'000'000);
    EXPECT_EQ(error_of([] { datafile_format::make_checked(compression::bmp, compression::null, 1); }),
              "Provided sample compression 'bmp' is not supported. Only jpg, png or lz4 are supported");
    EXPECT_EQ(error_of([] { datafile_format::make_checked(compression::png, compression::jpeg, 1); }),
              "Provided chunk compression 'jpeg' is not supported. Only lz4 is supported");
    EXPECT_THROW(datafile_format::make_checked(compression::lz4, compression::png, 1),
                 velari_core::unsupported_chunk_compression);
}

TEST(index_type_json, reads_writes_and_names) {
    struct read_case { const char* json; const char* written; const char* name; };
    const read_case cases[] = {
        {R"({"type": "text_index", "value": "inverted"})", R"({"type":"text_index","value":"inverted_index"})", "inverted_index"},
        {R"({"type": "text_index", "value": "BM25"})", R"({"type":"text_index","value":"none"})", "none"},
        {R"({"type": "vector", "value": "x"})", R"({"type":"text_index","value":"none"})", "none"},
        {R"({"type": "embedding_index", "value": "anything"})", R"({"type":"embedding_index","value":"clustered"})", "clustered"},
        {R"({"type": "embedding_index", "value": "clustered_quantized"})",
         R"({"type":"embedding_index","value":"clustered_quantized"})", "clustered_quantized"},
        {R"({"type": "embeddings_matrix_index", "value": "pooled_quantized"})",
         R"({"type":"embeddings_matrix_index","value":"pooled_quantized"})", "EmbeddingsMatrixIndexType"},
    };
    for (const read_case& c : cases) {
        const auto index = index_type::from_json(qen::const_json::parse(c.json));
        EXPECT_EQ(index.to_json().serialize(), c.written) << c.json;
        EXPECT_EQ(index.name(), c.name) << c.json;
    }
    EXPECT_TRUE(index_type().is_none());
    EXPECT_EQ(index_type(velari_core::text_index_type{static_cast<velari_core::text_index_type::type>(7)}).name(),
              "unknown");
    EXPECT_EQ(error_of([] { index_type::from_json(qen::const_json::parse(R"({"type": "embeddings_matrix_index", "value": "pooled"})")); }),
              "Invalid embeddings matrix index type");
    EXPECT_THROW(index_type::from_json(qen::const_json::parse(R"({"type": "embeddings_matrix_index", "value": "pooled"})")),
                 std::invalid_argument);
    EXPECT_EQ(error_of([] { index_type::from_json(qen::const_json::parse(R"({"type": "embeddings_matrix_index"})")); }),
              "Key not found");
    EXPECT_TRUE(velari_core::has_fixed_shape(qen::shape{}));
    EXPECT_TRUE(velari_core::has_fixed_shape(qen::shape{3, 4}));
    EXPECT_FALSE(velari_core::has_fixed_shape(qen::shape{3, -1}));
}

TEST(bbox_names, parse) {
    EXPECT_EQ(velari_core::parse_bbox_format("LTRB"), velari_core::bbox_format::ltrb);
    EXPECT_EQ(velari_core::parse_bbox_format("ccwh"), velari_core::bbox_format::ccwh);
    EXPECT_EQ(velari_core::parse_bbox_pixel_format("fractional"), velari_core::bbox_pixel_format::fractional);
    EXPECT_EQ(error_of([] { velari_core::parse_bbox_format("XYWH"); }), "The coordinate format 'xywh' is unknown");
    EXPECT_EQ(error_of([] { velari_core::parse_bbox_pixel_format("Pixel"); }),
              "The coordinate system pixel format 'Pixel' is unknown");
    EXPECT_THROW(velari_core::parse_bbox_format("x"), velari_core::unknown_bbox_type);
}

}  // namespace
