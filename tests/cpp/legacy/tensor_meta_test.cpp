#include "legacy/format/errors.hpp"
#include "legacy/format/tensor_meta.hpp"
#include "legacy_test.hpp"

#include <gtest/gtest.h>

namespace {

using mirel::htype;
using mirel::impl::tensor_meta;

tensor_meta read(const std::string& text, const std::string& name = "t") {
    tensor_meta meta;
    mirel::impl::read_tensor_meta(qen::const_json::parse(text), name, meta);
    return meta;
}

struct htype_case {
    std::string value;  // the JSON value of "htype", or "" for no member
    std::string name;   // the display name
    htype expected;
    std::vector<std::string> warnings;
};

TEST(tensor_meta, htype_values_and_the_embedding_name_rule) {
    auto& sink = legacy_test::warning_sink::instance();
    const htype_case cases[] = {
        {R"("image.gray")", "t", htype::image, {}},
        {R"("image.rgb")", "t", htype::image, {}},
        {R"("bbox3d")", "t", htype::bbox3d, {}},
        {R"("bbox.3d")", "t", htype::bbox_3d, {}},
        {R"("medical")", "t", htype::medical, {}},
        {R"("sparkles")", "t", htype::generic, {"unknown htype: sparkles"}},
        {"7", "t", htype::generic, {"unknown htype: "}},
        {"null", "t", htype::unknown, {"null htype"}},
        {"{}", "t", htype::unknown, {"null htype"}},
        {"", "t", htype::unknown, {}},
        {R"("text")", "my_embedding_column", htype::embedding, {}},
        {R"("text")", "embeddings", htype::embedding, {}},
        {R"("text")", "Embedding", htype::text, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value + " " + c.name);
        sink.take();
        const auto meta = read(c.value.empty() ? R"({"dtype": "uint8"})" : R"({"dtype": "uint8", "htype": )" + c.value + "}",
                               c.name);
        EXPECT_EQ(meta.htype, c.expected);
        EXPECT_EQ(sink.take(), c.warnings);
    }
}

TEST(tensor_meta, dtype_and_compression_names) {
    auto& sink = legacy_test::warning_sink::instance();
    struct dtype_case {
        std::string members;
        nd::dtype dtype;
        codecs::compression sample, chunk;
        std::vector<std::string> warnings;
    };
    const dtype_case cases[] = {
        {R"("dtype": "float32", "sample_compression": "jpg", "chunk_compression": "lz4")", nd::dtype::float32,
         codecs::compression::jpeg, codecs::compression::lz4, {}},
        {R"("dtype": "str32", "sample_compression": "null", "chunk_compression": {})", nd::dtype::str,
         codecs::compression::null, codecs::compression::null, {}},
        {R"("dtype": "List", "sample_compression": "zip")", nd::dtype::object, codecs::compression::unknown,
         codecs::compression::null, {"unknown compression: zip"}},
        {R"("dtype": "complex64")", nd::dtype::unknown, codecs::compression::null, codecs::compression::null,
         {"unknown datatype: \"complex64\""}},
        {R"("dtype": 3)", nd::dtype::unknown, codecs::compression::null, codecs::compression::null,
         {"unknown datatype: 3"}},
        {R"("dtype": null)", nd::dtype::unknown, codecs::compression::null, codecs::compression::null,
         {"null datatype"}},
        {R"("length": 1)", nd::dtype::unknown, codecs::compression::null, codecs::compression::null, {"null datatype"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.members);
        sink.take();
        const auto meta = read("{" + c.members + "}");
        EXPECT_EQ(meta.dtype, c.dtype);
        EXPECT_EQ(meta.sample_compression, c.sample);
        EXPECT_EQ(meta.chunk_compression, c.chunk);
        EXPECT_EQ(sink.take(), c.warnings);
    }
}

TEST(tensor_meta, shapes_length_flags_and_links) {
    const auto meta = read(R"({"dtype": "int32", "version": "3.1.0", "min_shape": [3, -1], "max_shape": [3, 7],
        "length": 12, "is_link": true, "is_sequence": "true", "max_chunk_size": 4000000,
        "links": {"_t_shape": {"extend": "x"}, "_t_id": 5}})");
    EXPECT_EQ(meta.version, "3.1.0");
    EXPECT_EQ(meta.min_shape, qen::shape({3, 4294967295}));
    EXPECT_EQ(meta.max_shape, qen::shape({3, 7}));
    EXPECT_EQ(meta.length, 12);
    EXPECT_TRUE(meta.is_link);
    EXPECT_FALSE(meta.is_sequence) << "only the literal true sets a flag";
    EXPECT_EQ(meta.max_chunk_size, 4000000);
    EXPECT_EQ(meta.links, (std::vector<std::string>{"_t_shape", "_t_id"}));

    const auto text_length = read(R"({"dtype": "int32", "length": "12", "min_shape": "x"})");
    EXPECT_EQ(text_length.length, 0) << "a length that is not a number is 0";
    EXPECT_EQ(text_length.min_shape, qen::shape());
    EXPECT_FALSE(text_length.max_chunk_size.has_value());
    EXPECT_EQ(read(R"({"length": 12.7})").length, 12);
    EXPECT_EQ(read(R"({"length": 1e30})").length, INT64_MAX) << "doubles past the range saturate";

    for (const std::string empty : {"null", "{}"}) {
        tensor_meta meta_of_empty;
        meta_of_empty.htype = htype::image;
        EXPECT_FALSE(mirel::impl::read_tensor_meta(qen::const_json::parse(empty), "t", meta_of_empty));
        EXPECT_EQ(meta_of_empty.length, 0);
        EXPECT_EQ(meta_of_empty.htype, htype::image) << "nothing else is read";
    }
    tensor_meta from_array;
    from_array.htype = htype::video;
    from_array.min_shape = qen::shape({2});
    mirel::impl::read_tensor_meta(qen::const_json::parse("[1]"), "t", from_array);
    EXPECT_EQ(from_array.length, 0);
    EXPECT_EQ(from_array.htype, htype::video);
    EXPECT_EQ(from_array.dtype, nd::dtype::unknown);
    EXPECT_EQ(from_array.min_shape, qen::shape({2}));
}

TEST(tensor_meta, index_declarations_and_their_defaults) {
    struct index_case {
        std::string declaration;
        std::int32_t type, distance, partitions, m, ef, bloom, segment;
    };
    const index_case cases[] = {
        {R"({"id": "h", "type": "hnsw"})", 0, 0, 0, 16, 200, 100000, 26214400},
        {R"({"id": "h", "type": "hnsw", "distance": "cosine_similarity", "additional_params": {"M": 32}})", 0, 3, 1, 32,
         200, 100000, 26214400},
        {R"({"id": "h", "type": "hnsw", "distance": null, "additional_params": []})", 0, 0, 0, 16, 200, 100000,
         26214400},
        {R"({"id": "h", "type": "hnsw", "distance": "l2_norm",
             "additional_params": {"partitions": 4, "M": 8, "efConstruction": 64}})", 0, 1, 4, 8, 64, 100000, 26214400},
        {R"({"id": "i", "type": "inverted_index", "distance": "junk", "additional_params": {"segment_size": 4}})", 1, 0,
         0, 16, 200, 100000, 4194304},
        {R"({"id": "i", "type": "inverted_index", "additional_params": {"bloom_filter_size": 5, "segment_size": 4096}})",
         1, 0, 0, 16, 200, 5, 2147483647},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.declaration);
        const auto p = mirel::impl::read_index_declaration(qen::const_json::parse(c.declaration));
        EXPECT_EQ(p.id, c.type == 0 ? "h" : "i");
        EXPECT_EQ(p.type, c.type);
        EXPECT_EQ(p.distance, c.distance);
        EXPECT_EQ(p.partitions, c.partitions);
        EXPECT_EQ(p.m, c.m);
        EXPECT_EQ(p.ef_construction, c.ef);
        EXPECT_EQ(p.bloom_filter_size, c.bloom);
        EXPECT_EQ(p.segment_size, c.segment);
    }
    const std::pair<std::string, std::string> errors[] = {
        {R"({"id": "x", "type": "flat"})", "Unknown index type"},
        {R"({"id": "x"})", "Unknown index type"},
        {R"({"type": "hnsw", "distance": "manhattan"})", "Unknown distance type"},
        {R"({"type": "hnsw", "distance": 1})", "Unknown distance type"},
    };
    for (const auto& [declaration, message] : errors) {
        SCOPED_TRACE(declaration);
        try {
            mirel::impl::read_index_declaration(qen::const_json::parse(declaration));
            ADD_FAILURE() << "accepted";
        } catch (const mirel::exception& e) {
            EXPECT_EQ(e.what(), message);
        }
    }
    tensor_meta meta;
    EXPECT_THROW(mirel::impl::read_tensor_meta(
                     qen::const_json::parse(R"({"length": 3, "vdb_indexes": [{"type": "hnsw"}, {"type": "x"}]})"), "t",
                     meta),
                 mirel::exception);
    EXPECT_EQ(meta.length, 3) << "fields read before the bad declaration keep their values";
}

}  // namespace
