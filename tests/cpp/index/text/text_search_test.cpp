#include "index/text/text_search.hpp"

#include "index/text/tokenize.hpp"
#include "nd/containers/vector_array.hpp"
#include "text_support.hpp"

#include <set>

namespace {

using namespace velari::impl;
using text_test::positions;
using text_test::wait;
using rows_t = std::vector<std::int64_t>;

constexpr std::uint64_t row_id(std::uint32_t block, std::uint32_t row) { return (std::uint64_t(block) << 32) | row; }

// A column of twelve rows in two data blocks (8 and 4 rows) with two index blocks: the first
// covers rows 0-4 of data block 1, the second rows 5-7 of data block 1 and row 0 of data block
// 2; the last three rows are not indexed.
class indexed_texts : public ::testing::Test {
protected:
    const std::vector<std::pair<std::uint64_t, std::string>> texts = {
        {row_id(1, 0), "Red apple pie"},       {row_id(1, 1), "green APPLE"},    {row_id(1, 2), "The red fox"},
        {row_id(1, 3), ""},                    {row_id(1, 4), "apple apple red"}, {row_id(1, 5), "Blue whale"},
        {row_id(1, 6), "red Red RED"},         {row_id(1, 7), "Apple"},          {row_id(2, 0), "a fox, a dog"},
        {row_id(2, 1), "apple tart and red"},  {row_id(2, 2), "Zebra"},          {row_id(2, 3), "apple"},
    };

    void SetUp() override {
        map_->add_block(1, 8);
        map_->add_block(2, 4);
    }

    std::string text_of(std::uint64_t id) const {
        for (const auto& [row, text] : texts) {
            if (row == id) return text;
        }
        throw std::logic_error("no such row");
    }

    // Index the rows of each block and record the blocks.
    void index(text_index_kind kind) {
        kind_ = kind;
        const std::vector<std::vector<std::uint64_t>> plan = {
            {row_id(1, 0), row_id(1, 1), row_id(1, 2), row_id(1, 3), row_id(1, 4)},
            {row_id(1, 5), row_id(1, 6), row_id(1, 7), row_id(2, 0)}};
        for (const auto& ids : plan) {
            std::vector<std::optional<std::string>> block_texts;
            for (const auto id : ids) block_texts.emplace_back(text_of(id));
            auto record = store_.write_block(block_texts, kind);
            ASSERT_TRUE(record);
            // Two runs of row ids in the second block: a merged mapping of two slices.
            std::vector<qen::index_mapping_t<unsigned long long>> runs;
            std::size_t start = 0;
            for (std::size_t i = 1; i <= ids.size(); ++i) {
                if (i == ids.size() || ids[i] != ids[i - 1] + 1) {
                    runs.push_back(qen::index_mapping_t<unsigned long long>::make_slice(ids[start], ids[i - 1] + 1, 1));
                    start = i;
                }
            }
            blocks_.push_back({qen::index_mapping_t<unsigned long long>::make_merged(std::move(runs)), record});
        }
    }

    std::shared_ptr<const inverted_search_source> source() {
        auto source = std::make_shared<inverted_search_source>();
        source->blocks = blocks_;
        source->read_file = store_.file_reader();
        source->position_of = [map = map_](std::uint64_t id) -> std::optional<std::int64_t> {
            if (map->is_deleted(id)) return std::nullopt;
            return static_cast<std::int64_t>(map->position_of(id));
        };
        const auto& covered_rows = blocks_.back().rows;
        const std::uint64_t last = covered_rows[covered_rows.size() - 1];
        source->covered = static_cast<std::int64_t>(map_->is_deleted(last) ? map_->position_of(last)
                                                                           : map_->position_of(last) + 1);
        source->row_count = static_cast<std::int64_t>(map_->size());
        source->unindexed_texts = [this, covered = source->covered] {
            std::vector<std::string> rest;
            for (auto it = map_->iterator_at(static_cast<std::uint64_t>(covered)); it != map_->end(); ++it) {
                rest.push_back(text_of(it.row_id()));
            }
            return async::make_fulfilled_promise(text_test::text_rows(rest));
        };
        source->kind = kind_;
        return source;
    }

    // The current texts in position order.
    std::vector<std::string> current_texts() const {
        std::vector<std::string> out;
        for (auto it = map_->begin(); it != map_->end(); ++it) out.push_back(text_of(it.row_id()));
        return out;
    }

    // The rows a scan finds for `=` (one text) or IN (several): rows holding a text's term.
    rows_t scan(const std::vector<std::string>& values) const {
        const auto rows = current_texts();
        rows_t found;
        for (std::size_t r = 0; r < rows.size(); ++r) {
            const auto terms = text_terms(rows[r], kind_);
            for (const auto& value : values) {
                const auto term = search_term(value, kind_);
                if (term && std::count(terms.begin(), terms.end(), *term) > 0) {
                    found.push_back(static_cast<std::int64_t>(r));
                    break;
                }
            }
        }
        return found;
    }

    text_test::store store_;
    std::shared_ptr<row_id_map> map_ = std::make_shared<row_id_map>();
    std::vector<inverted_block_entry> blocks_;
    text_index_kind kind_ = velari_core::text_index_type::inverted_index;
};

const std::vector<std::string> queries = {"apple", "Apple pie", "RED", "fox", "zebra", "tart", "whale song",
                                          "missing", "", "?!", "Red apple pie", "a"};

TEST_F(indexed_texts, text_search_matches_a_scan) {
    for (const auto kind : {velari_core::text_index_type::inverted_index, velari_core::text_index_type::exact_text}) {
        blocks_.clear();
        index(kind);
        const auto results = wait(search_text(source(), queries));
        ASSERT_EQ(results.size(), queries.size());
        for (std::size_t q = 0; q < queries.size(); ++q) {
            EXPECT_EQ(positions(results[q]), scan({queries[q]})) << kind << " " << queries[q];
            EXPECT_TRUE(results[q].scores.is_null());
        }
    }
    EXPECT_TRUE(wait(search_text(source(), {})).empty());
}

TEST_F(indexed_texts, deleted_rows_leave_and_later_rows_shift_down) {
    index(velari_core::text_index_type::inverted_index);
    // A row of each index block and an unindexed row go; the last indexed row goes too.
    for (const auto id : {row_id(1, 0), row_id(1, 6), row_id(2, 0), row_id(2, 1)}) map_->erase(id);
    const auto results = wait(search_text(source(), queries));
    for (std::size_t q = 0; q < queries.size(); ++q) {
        EXPECT_EQ(positions(results[q]), scan({queries[q]})) << queries[q];
    }
    EXPECT_EQ(positions(wait(search_text(source(), {"apple"}))[0]), (rows_t{0, 3, 5, 7}));
}

TEST_F(indexed_texts, in_lists_match_a_scan) {
    index(velari_core::text_index_type::inverted_index);
    map_->erase(row_id(1, 2));
    const std::vector<std::vector<std::string>> groups = {
        {"red", "apple"}, {"RED"}, {"Apple pie", "zebra"}, {}, {"", "!!"}, {"fox", "fox"}, {"tart"}, {"nothing"}};
    const auto results = wait(search_texts(source(), groups));
    ASSERT_EQ(results.size(), groups.size());
    for (std::size_t g = 0; g < groups.size(); ++g) {
        EXPECT_EQ(positions(results[g]), scan(groups[g])) << g;
    }
    // A row holding two values of a group is one row of the answer.
    EXPECT_EQ(positions(results[0]), (rows_t{0, 1, 3, 5, 6, 8, 10}));
    EXPECT_TRUE(wait(search_texts(source(), {})).empty());
}

TEST_F(indexed_texts, terms_outside_every_range_read_no_file) {
    index(velari_core::text_index_type::inverted_index);
    store_.reads = 0;
    // "0" sorts before and "zz" after every term of both blocks.
    const auto results = wait(search_text(source(), {"0", "zz"}));
    EXPECT_EQ(store_.reads, 0);
    EXPECT_TRUE(positions(results[0]).empty());
    EXPECT_TRUE(positions(results[1]).empty());
}

TEST_F(indexed_texts, bm25_statistics_cover_blocks_and_unindexed_rows) {
    index(velari_core::text_index_type::bm25);
    map_->erase(row_id(1, 4));
    const auto source_now = source();
    const auto blocks = wait(block_term_postings(source_now, "apple", nullptr));
    // Deleted rows still count in the document count; the average is the blocks' plain mean.
    EXPECT_EQ(blocks.document_count, 9);
    EXPECT_FLOAT_EQ(blocks.average_length, (2.2F + 2.5F) * 0.5F);
    EXPECT_EQ(blocks.rows, (std::vector<std::int32_t>{0, 1, 6}));
    EXPECT_EQ(blocks.frequencies, (std::vector<std::int32_t>{1, 1, 1}));
    EXPECT_EQ(blocks.lengths, (std::vector<std::int32_t>{3, 2, 1}));

    const auto maps = wait(build_hashmap(text_test::text_rows(std::vector<std::string>{"apple tart and red", "Zebra", "apple"}),
                                         velari_core::text_index_type::bm25));
    const auto rest = unindexed_term_postings(*maps, "apple", 8, 11, nullptr);
    EXPECT_EQ(rest.rows, (std::vector<std::int32_t>{8, 10}));
    EXPECT_EQ(rest.lengths, (std::vector<std::int32_t>{4, 1}));
    EXPECT_EQ(rest.document_count, 3);
    const auto merged = merge_term_postings(blocks, rest);
    EXPECT_EQ(merged.rows, (std::vector<std::int32_t>{0, 1, 6, 8, 10}));
    EXPECT_EQ(merged.document_count, 12);
    EXPECT_FLOAT_EQ(merged.average_length, (2.35F + 2.0F) * 0.5F);

    // A filter drops rows but not their part of the statistics.
    const auto filter = make_row_filter(qen::index_mapping_t<long long>::make_list({10, 1, 8}));
    const auto filtered = wait(block_term_postings(source_now, "apple", filter));
    EXPECT_EQ(filtered.rows, (std::vector<std::int32_t>{1}));
    EXPECT_EQ(filtered.document_count, 9);
    EXPECT_EQ(unindexed_term_postings(*maps, "apple", 8, 11, filter).rows, (std::vector<std::int32_t>{8, 10}));
    EXPECT_TRUE(unindexed_term_postings(*maps, "zebra", 8, 11, filter).rows.empty());
}

TEST_F(indexed_texts, bm25_ranks_indexed_and_unindexed_rows_with_a_filter) {
    index(velari_core::text_index_type::inverted_index);
    const auto filter = make_row_filter(qen::index_mapping_t<long long>::make_slice(0, 10, 1));
    const auto results = wait(bm25_search(source(), {"red apple", "", "Apple apple"}, 3, filter));
    ASSERT_EQ(results.size(), 3U);
    // Every returned row holds a query word, lies inside the filter and is ranked descending.
    for (const auto& result : {results[0], results[2]}) {
        const auto rows = positions(result);
        ASSERT_EQ(rows.size(), 3U);
        ASSERT_EQ(result.scores.size(), 3);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            EXPECT_LT(rows[i], 10);
            if (i > 0) {
                EXPECT_GE(result.scores.value<float>(i - 1), result.scores.value<float>(i));
            }
        }
    }
    EXPECT_EQ(results[1].scores.size(), 0);
    EXPECT_EQ(results[1].indices.size(), 0);
    // Rows 7 ("Apple", indexed) and 11 ("apple", not yet) tie for the lead; the filter drops 11.
    const auto unfiltered = wait(bm25_search(source(), {"Apple apple"}, 2, nullptr));
    EXPECT_EQ(positions(unfiltered[0]), (rows_t{7, 11}));
    EXPECT_EQ(positions(results[2])[0], 7);
}

TEST_F(indexed_texts, bm25_over_one_block_equals_the_in_memory_postings) {
    // One block of every row: the statistics are exactly the whole column's.
    std::vector<std::optional<std::string>> all;
    std::vector<unsigned long long> ids;
    for (const auto& [id, text] : texts) {
        all.emplace_back(text);
        ids.push_back(id);
    }
    blocks_.push_back({qen::index_mapping_t<unsigned long long>::make_list(ids), store_.write_block(all)});
    memory_postings reference;
    reference.add(all);
    for (const std::string query : {"red apple", "apple", "the fox dog", "zebra RED red", "tart whale"}) {
        const auto got = wait(bm25_search(source(), {query}, -1, nullptr))[0];
        const auto expected = bm25_score_now(reference.records(query), -1);
        ASSERT_EQ(got.scores.size(), static_cast<std::int64_t>(expected.size())) << query;
        std::map<std::int64_t, float> by_row;
        const auto rows = positions(got);
        for (std::size_t i = 0; i < rows.size(); ++i) by_row[rows[i]] = got.scores.value<float>(i);
        for (const auto& [row, score] : expected) {
            ASSERT_TRUE(by_row.count(row)) << query << " " << row;
            EXPECT_NEAR(by_row[row], score, 1e-5) << query << " " << row;
        }
    }
}

TEST_F(indexed_texts, corrupted_doc_ids_fail_the_search) {
    index(velari_core::text_index_type::inverted_index);
    // The first block's doc ids point past its five rows.
    auto broken = std::make_shared<inverted_hmaps_t>(*blocks_[0].record);
    std::vector<nd::array> ids;
    const auto tokens = store_.read(broken->segments[0].inverted_token_file);
    for (std::int64_t i = 0; i < tokens.size(); ++i) ids.push_back(nd::make_vector_array(std::vector<std::int32_t>{0, 9}));
    broken->segments[0].inverted_docids_file =
        wait(store_.file_writer()(std::move(ids), nd::type::array(nd::dtype::int32, 1)));
    blocks_[0].record = broken;
    const auto path = broken->segments[0].inverted_docids_file.header().path;
    const std::string message = "Index file '" + path +
                                "' is corrupted: doc id 9 after 0 is not ascending inside a block of 5 rows";
    EXPECT_EQ(text_test::wait_error<velari::index_file_corrupted>(search_text(source(), {"apple"})), message);
    EXPECT_EQ(text_test::wait_error<velari::index_file_corrupted>(bm25_search(source(), {"apple"}, 5, nullptr)),
              message);
}

}  // namespace
