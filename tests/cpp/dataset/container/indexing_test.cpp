// Index blocks built after commits: a text index searched after reopening, and a failing build
// that neither fails the commit nor holds back the branch.
#include "container_fixture.hpp"

#include "dataset/container/errors.hpp"
#include "index/clustered/clustered_index_holder.hpp"
#include "index/flat/matrix_index_holder.hpp"
#include "index/holder/recording_holder.hpp"
#include "index/text/inverted_index_holder.hpp"
#include "runtime/async/chain.hpp"

namespace container_test {
namespace {

using row_values = heimdall::dataset::row_values;

class container_indexing : public ::testing::Test {
protected:
    void SetUp() override { tavrel::operation_registry::build(); }
};

std::vector<long long> positions_of(const velari_core::query_result& result) {
    return result.indices.to_vector();
}

TEST_F(container_indexing, a_text_index_built_after_the_commit_serves_searches_after_reopening) {
    auto writer = storage::memory_writer::scratch();
    auto container = wait(velari::checkout_branch(wait(velari::create_dataset(writer)), "main"));
    container->add_column("caption", velari_core::type::text(velari_core::text_index_type::bm25));
    const std::vector<std::string> captions = {"a cat on a mat", "a dog", "the cat and the cat", "birds"};
    for (const auto& caption : captions) {
        wait(container->append_row(row_values{{"caption", nd::array::from_string(caption)}}));
    }
    wait(container->commit());
    EXPECT_EQ(container->index_build_error(), nullptr);

    auto reopened = wait(velari::checkout_branch(wait(velari::open_dataset(writer)), "main"));
    auto holder = std::dynamic_pointer_cast<velari::impl::inverted_index_holder>(
        reopened->column_at(0).index_holder());
    ASSERT_NE(holder, nullptr);
    EXPECT_EQ(holder->block_count(), 1U);
    EXPECT_EQ(holder->covered_row_end(), 4U);
    const auto found = wait(holder->search_words({"cat"}, -1, {}));
    ASSERT_EQ(found.size(), 1U);
    auto rows = positions_of(found[0]);
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, (std::vector<long long>{0, 2}));

    // Rows appended later are searched too, before a block covers them.
    wait(reopened->append_row(row_values{{"caption", nd::array::from_string("cat")}}));
    rows = positions_of(wait(holder->search_words({"cat"}, -1, {}))[0]);
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, (std::vector<long long>{0, 2, 4}));
}

TEST_F(container_indexing, an_embedding_index_built_by_the_commit_serves_searches_after_reopening) {
    auto writer = storage::memory_writer::scratch();
    auto container = wait(velari::checkout_branch(wait(velari::create_dataset(writer)), "main"));
    container->indexing_mode = velari::indexing_mode::Always;
    container->add_column("v", velari_core::type::embedding(4, nd::dtype::float32,
                                                            velari_core::embedding_index_type::clustered));
    std::mt19937 random(3);
    std::vector<std::vector<float>> vectors;
    for (int i = 0; i < 20; ++i) {
        vectors.push_back(embedding_values(random, 4));
        wait(container->append_row(row_values{{"v", floats(vectors.back())}}));
    }
    wait(container->commit());

    auto reopened = wait(velari::checkout_branch(wait(velari::open_dataset(writer)), "main"));
    auto holder = std::dynamic_pointer_cast<velari::impl::clustered_index_holder>(reopened->column_at(0).index_holder());
    ASSERT_NE(holder, nullptr);
    EXPECT_EQ(holder->block_count(), 1U);
    for (const int target : {0, 7, 19}) {
        SCOPED_TRACE(target);
        const auto found = wait(holder->search_vectors({floats(vectors[static_cast<std::size_t>(target)])},
                                                       velari::impl::cluster_similarity::cosine, 1, {}));
        ASSERT_EQ(found.size(), 1U);
        EXPECT_EQ(positions_of(found[0]), (std::vector<long long>{target}));
    }
}

TEST_F(container_indexing, a_failing_index_build_does_not_fail_the_commit_nor_keep_the_index_lock) {
    auto writer = storage::memory_writer::scratch();
    auto container = wait(velari::checkout_branch(wait(velari::create_dataset(writer)), "main"));
    container->add_column("v", velari_core::type::generic(nd::type::with_shape(nd::dtype::float32, qen::shape{2})));
    const auto id = container->column_id("v");
    auto holder = std::make_shared<velari_test::recording_holder>(container->indexed_column_of(id));
    container->column_view_of(id)->set_index_holder(holder);
    for (int i = 0; i < 3; ++i) {
        wait(container->append_row(row_values{{"v", floats({-1.0F, float(i)})}}));
    }
    // The build refuses rows whose first value is negative; the commit still succeeds.
    EXPECT_FALSE(wait(container->commit()).empty());
    ASSERT_NE(container->index_build_error(), nullptr);
    try {
        std::rethrow_exception(container->index_build_error());
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "negative row");
    }
    EXPECT_EQ(holder->block_count(), 0U);

    // The failed index transaction released the branch's "index" lock and holds nothing back.
    auto locked = wait(container->log->begin_locked_transaction(container->branch, "index"));
    ASSERT_NE(locked, nullptr);
    EXPECT_EQ(wait(container->log->commit(locked)), "");
    wait(container->append_row(row_values{{"v", floats({1.0F, 1.0F})}}));
    EXPECT_FALSE(wait(container->commit()).empty());
    EXPECT_EQ(wait(velari::checkout_branch(wait(velari::open_dataset(writer)), "main"))->size(), 4);
}

TEST_F(container_indexing, index_requests_make_the_holder_of_their_family_or_refuse_the_column_type) {
    auto container = wait(velari::checkout_branch(wait(velari::create_dataset(storage::memory_writer::scratch())), "main"));
    container->add_column("words", velari_core::type::text());
    container->add_column("matrix", velari_core::type::generic(nd::type::with_shape(nd::dtype::float16, qen::shape{-1, 8})));
    container->add_column("ints", velari_core::type::generic(nd::type::with_shape(nd::dtype::int32, qen::shape{-1, 8})));
    const auto words = container->column_id("words");
    const auto matrix = container->column_id("matrix");
    EXPECT_EQ(container->column_view_of(words)->index_holder(), nullptr);

    container->create_index(words, velari_core::text_index_type{velari_core::text_index_type::bm25});
    EXPECT_NE(std::dynamic_pointer_cast<velari::impl::inverted_index_holder>(container->column_view_of(words)->index_holder()),
              nullptr);
    container->create_index(matrix, velari_core::embeddings_matrix_index_type{});
    EXPECT_NE(std::dynamic_pointer_cast<velari::impl::embeddings_matrix_index_holder>(
                  container->column_view_of(matrix)->index_holder()),
              nullptr);
    try {
        container->create_index(container->column_id("ints"), velari_core::embeddings_matrix_index_type{});
        ADD_FAILURE() << "no refusal";
    } catch (const velari::invalid_index_creation& error) {
        EXPECT_EQ(std::string(error.what()),
                  "Invalid index creation for column 'ints'. Index 'EmbeddingsMatrixIndexType' cannot be created on "
                  "type '" + container->column_definition(container->column_id("ints")).type.to_string() + "'");
    }
    EXPECT_THROW(container->create_index(words, velari_core::text_index_type{velari_core::text_index_type::bm25}),
                 velari::index_already_exists);
    EXPECT_EQ(container->pending_operations.size(), 5U);  // three columns, two indexes

    // Rolling the pending operations back drops the holders again, last first.
    wait(container->rollback());
    EXPECT_EQ(container->columns_count(), 0);
}

}  // namespace
}  // namespace container_test
