#include "index/text/inverted_index_holder.hpp"

#include "format/expr/top_k.hpp"
#include "index/text/tokenize.hpp"
#include "nd/containers/vector_array.hpp"
#include "nd/exception.hpp"
#include "text_support.hpp"

#include "../memory_column.hpp"

namespace {

using namespace velari::impl;
using text_test::positions;
using text_test::wait;
using rows_t = std::vector<std::int64_t>;
using velari_core::text_index_type;

using velari_core::expr;

// ORDER BY function(column, constant) as the planner hands it over.
velari_core::order_request ranking(const std::string& function, expr column, expr constant, bool descending,
                                   std::int32_t limit = 10, nd::array parameters = {}) {
    velari_core::order_request request;
    request.value = std::move(parameters);
    request.order = std::make_shared<const expr>(expr::call(function, {std::move(column), std::move(constant)}));
    request.limit = limit;
    request.descending = descending;
    return request;
}

nd::array text(const std::string& value) { return nd::array::from_string(value); }

class text_column : public ::testing::Test {
protected:
    // Append rows as one data block and remember their texts.
    std::vector<std::uint64_t> append(const std::vector<std::string>& rows) {
        std::vector<nd::array> values;
        for (const auto& row : rows) values.push_back(text(row));
        texts_.insert(texts_.end(), rows.begin(), rows.end());
        return column_->append(values);
    }
    void erase_at(std::int64_t position) {
        column_->erase_at(position);
        texts_.erase(texts_.begin() + position);
    }
    // Index `size` rows from position `first` as one block.
    void index(std::int64_t first, std::uint64_t size) {
        std::vector<block_range_t> ranges = {{column_->row_id_at(first), size}};
        auto built = text_test::wait_moved(holder_->build_blocks(std::move(ranges)));
        holder_->attach_built_blocks(std::move(built));
    }
    // `column = value` over a scan of the current rows.
    rows_t scan(const std::string& value) const {
        rows_t rows;
        const auto term = search_term(value, holder_->kind());
        for (std::size_t r = 0; term && r < texts_.size(); ++r) {
            const auto terms = text_terms(texts_[r], holder_->kind());
            if (std::count(terms.begin(), terms.end(), *term) > 0) rows.push_back(static_cast<std::int64_t>(r));
        }
        return rows;
    }

    std::shared_ptr<velari_test::memory_column> column_ =
        std::make_shared<velari_test::memory_column>("body", velari_core::type::text(text_index_type::bm25));
    std::shared_ptr<inverted_index_holder> holder_ =
        std::make_shared<inverted_index_holder>(column_, text_index_type::bm25);
    std::vector<std::string> texts_;
};

TEST_F(text_column, answers_for_every_text_kind) {
    for (const auto kind : {text_index_type::inverted_index, text_index_type::bm25, text_index_type::exact_text}) {
        const inverted_index_holder holder(column_, kind);
        const std::vector<velari_core::index_type> types = {text_index_type{text_index_type::inverted_index},
                                                            text_index_type{text_index_type::bm25},
                                                            text_index_type{text_index_type::exact_text}};
        EXPECT_EQ(holder.index_types(), types);
        EXPECT_EQ(holder.rows_per_block(), 2'000'000U);
        EXPECT_FALSE(holder.uniform_blocks());
        EXPECT_FALSE(holder.can_search_text());
        EXPECT_FALSE(holder.can_search_texts());
        EXPECT_FALSE(holder.can_serve(ranking("BM25_SIMILARITY", expr::column("body"), expr::string_literal("fox"), true)));
        EXPECT_GT(holder.readers().budget(), 0U);
    }
}

TEST_F(text_column, serves_bm25_descending_once_a_block_exists) {
    append({"red fox", "blue whale"});
    index(0, 2);
    ASSERT_EQ(holder_->block_count(), 1U);
    EXPECT_TRUE(holder_->can_search_text());
    EXPECT_TRUE(holder_->can_search_texts());
    const expr query = expr::string_literal("red fox");
    struct serve_case {
        std::string name;
        velari_core::order_request request;
        bool served;
    };
    const std::vector<serve_case> table = {
        {"bm25 descending", ranking("BM25_SIMILARITY", expr::column("body"), query, true), true},
        {"lower case", ranking("bm25_similarity", expr::column("body"), query, true), true},
        {"ascending", ranking("BM25_SIMILARITY", expr::column("body"), query, false), false},
        {"longer name", ranking("BM25_SIMILARITYX", expr::column("body"), query, true), false},
        {"other function", ranking("COSINE_SIMILARITY", expr::column("body"), query, true), false},
        {"no column", ranking("BM25_SIMILARITY", query, expr::column("body"), true), false},
        {"no ordering", velari_core::order_request{}, false},
    };
    for (const auto& c : table) {
        EXPECT_EQ(holder_->can_serve(c.request), c.served) << c.name;
    }
}

TEST_F(text_column, blocks_rows_after_them_and_deletions_answer_like_a_scan) {
    append({"Red apple pie", "green APPLE", "The red fox", "", "apple apple red", "Blue whale"});
    append({"red Red RED", "Apple", "a fox, a dog"});
    index(0, 4);
    index(4, 4);
    // Rows after the blocks and deletions in each block and after them.
    append({"apple tart and red", "Zebra", "apple"});
    erase_at(1);
    erase_at(5);
    erase_at(8);
    ASSERT_EQ(holder_->covered_row_end(), 6U);
    const std::vector<std::string> queries = {"apple", "RED fox", "zebra", "dog", "", "nothing"};
    for (const auto& query : queries) {
        const auto results = wait(holder_->search_text(query, -1));
        ASSERT_EQ(results.size(), 1U);
        EXPECT_EQ(positions(results[0]), scan(query)) << query;
    }
    // IN: every row holding a value's term once, ascending.
    const auto in = wait(holder_->search_texts({"RED", "apple", "red"}, -1));
    rows_t expected = scan("red");
    const auto apple = scan("apple");
    expected.insert(expected.end(), apple.begin(), apple.end());
    std::sort(expected.begin(), expected.end());
    expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
    EXPECT_EQ(positions(in[0]), expected);
    const auto apples = scan("apple");
    ASSERT_GE(apples.size(), 2U);
    EXPECT_EQ(positions(wait(holder_->search_text("apple", 2))[0]), rows_t(apples.begin(), apples.begin() + 2));
    EXPECT_EQ(positions(wait(holder_->search_text("apple", 0))[0]), apples);

    // BM25 through the planner's request: one result per parameter row.
    std::vector<nd::array> parameter_rows;
    for (const std::string q : {"red apple", "", "tart"}) {
        parameter_rows.push_back(nd::make_dynamic_array(std::vector<nd::array>{text(q)}));
    }
    const auto request = ranking("BM25_SIMILARITY", expr::column("body"), expr::parameter(0), true, 3,
                                 nd::make_dynamic_array(std::move(parameter_rows)));
    const auto ranked = wait(holder_->search(request, {}, qen::index_mapping_t<long long>()));
    ASSERT_EQ(ranked.size(), 3U);
    EXPECT_EQ(positions(ranked[0]).size(), 3U);
    EXPECT_EQ(ranked[1].scores.size(), 0);
    EXPECT_EQ(positions(ranked[2]), (rows_t{7}));
    // A literal query text is one query.
    const auto single = wait(holder_->search(
        ranking("BM25_SIMILARITY", expr::column("body"), expr::string_literal("TART"), true, 5), {},
        qen::index_mapping_t<long long>()));
    ASSERT_EQ(single.size(), 1U);
    EXPECT_EQ(positions(single[0]), (rows_t{7}));
    // A null query value is refused by the call itself.
    const auto null_query = ranking("BM25_SIMILARITY", expr::column("body"), expr::parameter(0), true, 3,
                                    nd::make_dynamic_array(std::vector<nd::array>{
                                        nd::make_dynamic_array(std::vector<nd::array>{nd::array()})}));
    try {
        holder_->search(null_query, {}, qen::index_mapping_t<long long>());
        ADD_FAILURE() << "a null query was accepted";
    } catch (const nd::invalid_operation& e) {
        EXPECT_STREQ(e.what(), "Invalid Operation: Null array");
    }
}

TEST_F(text_column, repeated_searches_reuse_open_readers) {
    std::vector<std::string> rows;
    for (int i = 0; i < 50; ++i) rows.push_back("row " + std::to_string(i) + (i % 3 == 0 ? " fizz" : " buzz"));
    append(rows);
    index(0, 50);
    wait(holder_->search_words({"fizz buzz"}, 5, {}));
    const auto opened = holder_->readers().opened();
    EXPECT_GT(opened, 0U);
    wait(holder_->search_words({"buzz fizz"}, 5, {}));
    wait(holder_->search_text("fizz", -1));
    EXPECT_EQ(holder_->readers().opened(), opened);
}

TEST_F(text_column, rows_without_terms_build_no_block_and_null_rows_are_empty_texts) {
    column_->append({text(""), nd::array(), text("?!")});
    texts_ = {"", "", "?!"};
    index(0, 3);
    EXPECT_EQ(holder_->block_count(), 0U);
    // A null row among texts indexes like an empty one.
    column_->append({text("alpha"), nd::array(), text("beta alpha")});
    texts_.insert(texts_.end(), {"alpha", "", "beta alpha"});
    index(3, 3);
    ASSERT_EQ(holder_->block_count(), 1U);
    EXPECT_EQ(positions(wait(holder_->search_text("ALPHA", -1))[0]), (rows_t{3, 5}));
}

TEST_F(text_column, a_rebuilt_block_is_read_from_its_own_files) {
    append({"old words", "kept words"});
    index(0, 2);
    EXPECT_EQ(positions(wait(holder_->search_text("old", -1))[0]), (rows_t{0}));
    // Replace the block by one of the same count over other rows.
    erase_at(0);
    append({"new words"});
    holder_->clear();
    index(0, 2);
    ASSERT_EQ(holder_->block_count(), 1U);
    EXPECT_TRUE(positions(wait(holder_->search_text("old", -1))[0]).empty());
    EXPECT_EQ(positions(wait(holder_->search_text("new", -1))[0]), (rows_t{1}));
}

TEST(index_reader_cache_test, evicts_least_recently_used_readers_nobody_holds) {
    text_test::store store;
    std::vector<velari_core::datafile> files;
    for (int i = 0; i < 3; ++i) {
        files.push_back(wait(store.file_writer()({nd::make_vector_array(std::vector<std::int32_t>(100, i))},
                                                 nd::type::array(nd::dtype::int32, 1))));
    }
    index_reader_cache cache(1);
    auto held = cache.open(files[0], store.reader);
    cache.open(files[1], store.reader);
    cache.open(files[2], store.reader);
    // The held reader and the newest one stay.
    EXPECT_EQ(cache.size(), 2U);
    EXPECT_EQ(cache.open(files[0], store.reader), held);
    EXPECT_EQ(cache.opened(), 3U);
    cache.open(files[1], store.reader);
    EXPECT_EQ(cache.opened(), 4U);
}

}  // namespace
