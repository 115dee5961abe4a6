#include "log/ops/column_ops.hpp"
#include "log/ops/data_ops.hpp"
#include "log/ops/indexed_block_ops.hpp"
#include "log/ops/block_ops.hpp"
#include "nd/array.hpp"
#include "ops_fixture.hpp"
#include "runtime/qen/exception.hpp"

#include <gtest/gtest.h>

using ops_test::line_of;
using ops_test::read_line;
using ops_test::read_one;
using ops_test::recording_applier;

TEST(data_operations, lines_round_trip_and_dispatch_to_their_visit) {
    const std::pair<std::string, std::string> cases[] = {
        {R"({"renameColumn":{"id":4294967295,"name":"label"}})", "rename_column:renameColumn"},
        {R"({"dropColumn":{"id":3}})", "drop_column:dropColumn"},
        {R"({"setColumnMetadata":{"id":3,"data":{"b":[1],"a":"x"}}})", "set_column_metadata:setColumnMetadata"},
        {R"({"deleteRows":{"rowIds":[3,[5,4],12884901895]}})", "delete_rows:deleteRows"},
        {R"({"addCredsKey":{"creds_key":"k"}})", "set_creds_key:addCredsKey"},
        {R"({"resizeEmbedding":{"columnId":2,"size":-1}})", "resize_embedding:resizeEmbedding"},
        {R"({"createIndex":{"columnId":2,"indexType":{"type":"embeddings_matrix_index","value":"pooled_quantized"}}})",
         "create_index:createIndex"},
        {R"({"dropIndex":{"columnId":2,"indexType":{"type":"embeddings_matrix_index","value":"pooled_quantized"}}})",
         "drop_index:dropIndex"},
    };
    for (const auto& [line, visit] : cases) {
        SCOPED_TRACE(line);
        const auto ops = read_line(line);
        ASSERT_EQ(ops.size(), 1U);
        EXPECT_EQ(line_of(*ops.front()), line);
        const auto* op = dynamic_cast<const velari::impl::data_container_operation*>(ops.front().get());
        ASSERT_NE(op, nullptr);
        recording_applier applier;
        op->accept(applier);
        op->accept_second(applier);
        std::vector<std::string> expected = {visit};
        if (visit == "create_index:createIndex") {
            expected.push_back("create_index_second:createIndex");
        }
        EXPECT_EQ(applier.visits, expected);
    }
}

TEST(data_operations, row_ids_merge_and_refuse_malformed_elements) {
    using velari::impl::delete_rows_op;
    const std::pair<std::string, std::string> cases[] = {
        {R"({"deleteRows":{"rowIds":[7,5,6]}})", R"({"deleteRows":{"rowIds":[[5,3]]}})"},
        {R"({"deleteRows":{"rowIds":[[5,3],8]}})", R"({"deleteRows":{"rowIds":[[5,4]]}})"},
        {R"({"deleteRows":{"rowIds":[[10,0]]}})", R"({"deleteRows":{"rowIds":[]}})"},
        {R"({"deleteRows":{}})", R"({"deleteRows":{"rowIds":[]}})"},
    };
    for (const auto& [line, written] : cases) {
        SCOPED_TRACE(line);
        EXPECT_EQ(line_of(*read_one<delete_rows_op>(line)), written);
    }
    EXPECT_EQ(read_one<delete_rows_op>(R"({"deleteRows":{"rowIds":[7,5,6,[5,2]]}})")->row_ids.size(), 3U);
    for (const char* line : {R"({"deleteRows":{"rowIds":[[1]]}})", R"({"deleteRows":{"rowIds":["3"]}})"}) {
        SCOPED_TRACE(line);
        try {
            read_line(line);
            FAIL() << "must fail";
        } catch (const qen::exception& error) {
            EXPECT_STREQ(error.what(), "Index out of range");
        }
    }
}

TEST(data_operations, column_metadata_and_index_types_follow_the_value_rules) {
    using namespace velari::impl;
    EXPECT_EQ(line_of(set_column_metadata_op(1, qen::json::parse("[1,2]"))),
              R"({"setColumnMetadata":{"id":1,"data":{"":2}}})");
    EXPECT_EQ(line_of(set_column_metadata_op(1, qen::json::parse("5"))), R"({"setColumnMetadata":{"id":1,"data":{}}})");
    EXPECT_EQ(line_of(*read_one<set_column_metadata_op>(R"({"setColumnMetadata":{}})")),
              R"({"setColumnMetadata":{"id":0,"data":{}}})");
    // An index type without its members is refused.
    EXPECT_THROW(read_line(R"({"createIndex":{"columnId":1}})"), qen::exception);
}

TEST(data_operations, base64_is_padded_and_read_leniently) {
    using velari::impl::base64_decode;
    using velari::impl::base64_encode;
    const std::pair<std::vector<std::uint8_t>, std::string> cases[] = {
        {{}, ""}, {{0xFF}, "/w=="}, {{1, 2, 3, 4}, "AQIDBA=="}, {{'a', 'b', 'c'}, "YWJj"}, {{'a', 'b'}, "YWI="}};
    for (const auto& [bytes, text] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(base64_encode(bytes), text);
        EXPECT_EQ(base64_decode(text), bytes);
    }
    // Unpadded text decodes as far as it goes; a line break ends the text.
    EXPECT_EQ(base64_decode("YWI"), (std::vector<std::uint8_t>{'a', 'b'}));
    EXPECT_EQ(base64_decode("YWJj\nYWJj"), (std::vector<std::uint8_t>{'a', 'b', 'c'}));
}

TEST(data_operations, create_column_carries_type_and_default_value) {
    using velari::impl::create_column_op;
    const auto type = velari_core::type::text();
    const std::string type_json = type.to_json().serialize();

    const create_column_op plain(type, 7, "caption");
    const auto plain_line = line_of(plain);
    EXPECT_EQ(plain_line, R"({"createColumn":{"id":7,"name":"caption","type":)" + type_json + "}}");
    EXPECT_FALSE(read_one<create_column_op>(plain_line)->default_value.has_value());

    const create_column_op with_default(type, 7, "caption", nd::array::scalar(1.5f));
    const auto line = line_of(with_default);
    const auto back = read_one<create_column_op>(line);
    ASSERT_TRUE(back->default_value.has_value());
    EXPECT_EQ(line_of(*back), line);
    EXPECT_EQ(back->type, type);

    recording_applier applier;
    back->accept(applier);
    back->accept_second(applier);
    EXPECT_EQ(applier.visits, (std::vector<std::string>{"create_column", "create_column_second"}));
}

namespace {

// A data-file object as the writer makes it.
std::string file_json(const std::string& path) {
    velari_core::datafile::data data;
    data.header.path = path;
    data.format = velari_core::datafile_format_v2::make(nd::type(nd::dtype::float32), {0, 0});
    data.size = 3;
    return velari_core::datafile(std::move(data)).to_json().serialize();
}

}  // namespace

TEST(indexed_block_operations, lines_round_trip_and_dispatch) {
    const auto f = [](const char* path) { return file_json(path); };
    const std::pair<std::string, std::string> cases[] = {
        {R"({"addMatrixBlock":{"columnId":7,"pooledData":[)" + f("p1") + "," + f("p2") +
             R"(],"quantizedData":[],"begin":12884901888,"size":5}})",
         "add_matrix_block:addMatrixBlock"},
        {R"({"addClusteredBlock":{"columnId":7,"clusterData":[{"vectors":[)" + f("v") + R"(],"originalOffsets":)" +
             f("o") + R"(}],"centersFile":)" + f("c") + R"(,"blockId":4294967295}})",
         "add_clustered_block:addClusteredBlock"},
        {R"({"addInvertedBlock":{"columnId":7,"invertedIndexData":{"startToken":"a","endToken":"z","documentLengthFile":)" +
             f("d") + R"(,"avgDocLength":2.5E0,"invertedIndexData":[{"startToken":"a","endToken":"m","invertedTokenFile":)" +
             f("t") + R"(,"invertedDocidsFile":)" + f("i") + R"(,"invertedTermFrequencyFile":)" + f("q") +
             R"(}]},"begin":1,"size":2}})",
         "add_inverted_block:addInvertedBlock"},
    };
    for (const auto& [line, visit] : cases) {
        SCOPED_TRACE(line);
        const auto ops = read_line(line);
        ASSERT_EQ(ops.size(), 1U);
        EXPECT_EQ(line_of(*ops.front()), line);
        const auto* op = dynamic_cast<const velari::impl::add_indexed_block_op*>(ops.front().get());
        ASSERT_NE(op, nullptr);
        recording_applier applier;
        op->accept(applier);
        op->accept_second(applier);
        EXPECT_EQ(applier.visits, std::vector<std::string>{visit});
    }
}

TEST(indexed_block_operations, readers_take_what_is_there) {
    using namespace velari::impl;
    using range = add_indexed_block_base::block_range_t;
    const auto both = read_one<add_clustered_block_op>(R"({"addClusteredBlock":{"blockId":3,"begin":1,"size":2}})");
    EXPECT_EQ(std::get<std::uint32_t>(both->block), 3U);
    EXPECT_EQ(std::get<range>(read_one<add_clustered_block_op>(R"({"addClusteredBlock":{"begin":1,"size":2}})")->block),
              (range{1, 2}));
    // A matrix block never has a block id.
    EXPECT_EQ(std::get<range>(read_one<add_matrix_block_op>(R"({"addMatrixBlock":{"blockId":3}})")->block), (range{0, 0}));
    const auto no_vectors = read_one<add_clustered_block_op>(
        R"({"addClusteredBlock":{"clusterData":[{"vectors":5,"originalOffsets":)" + file_json("o") + "}]}}");
    ASSERT_EQ(no_vectors->payload->clusters.size(), 1U);
    EXPECT_TRUE(no_vectors->payload->clusters[0].vectors.empty());
    EXPECT_EQ(read_one<add_inverted_block_op>(R"({"addInvertedBlock":{"invertedIndexData":{}}})")
                  ->payload->average_document_length,
              0.0);
    EXPECT_EQ(read_one<add_inverted_block_op>(R"({"addInvertedBlock":{"invertedIndexData":{"avgDocLength":12}}})")
                  ->payload->average_document_length,
              12.0);
    // Paths inside index blocks are checked like every data-file path.
    EXPECT_THROW(read_line(R"({"addMatrixBlock":{"pooledData":[)" + file_json("../x") + "]}}"),
                 velari::invalid_datafile_path_exception);
}
