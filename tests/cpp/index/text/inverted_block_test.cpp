#include "index/text/inverted_block.hpp"

#include "nd/containers/vector_array.hpp"
#include "nd/exception.hpp"
#include "text_support.hpp"

#include <fmt/format.h>

namespace {

using namespace velari::impl;
using text_test::wait;

std::string token_at(const nd::array& tokens, std::int64_t i) {
    const auto bytes = tokens[i].data();
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

velari_core::datafile named_file(const std::string& path) {
    velari_core::datafile::data data;
    data.header.path = path;
    return velari_core::datafile(data);
}

nd::array int32s(std::vector<std::int32_t> values) { return nd::make_vector_array(std::move(values)); }
nd::array samples(std::vector<nd::array> rows) { return nd::make_dynamic_array(std::move(rows)); }

TEST(inverted_block_test, terms_per_range_grows_with_the_square_root) {
    const std::vector<std::pair<std::uint32_t, std::int32_t>> table = {
        {0, 1000}, {10'000, 1000}, {10'020, 1000}, {10'021, 1001}, {10'201, 1010}, {2'000'000, 14'142}};
    for (const auto& [rows, terms] : table) {
        EXPECT_EQ(terms_per_range(rows), terms) << rows;
    }
}

// 10,000 rows over 2,500 distinct terms: three ranges of 1,000, 1,000 and 500 terms.
class written_block : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::vector<std::optional<std::string>> texts;
        for (int i = 0; i < 10'000; ++i) {
            texts.push_back(fmt::format("t{:04} T{:04} t{:04}", i % 2500, (i * 7) % 2500, i % 2500));
        }
        store_ = new text_test::store();
        block_ = store_->write_block(texts);
    }
    static void TearDownTestSuite() {
        delete store_;
        block_.reset();
    }
    static inline text_test::store* store_ = nullptr;
    static inline std::shared_ptr<const inverted_hmaps_t> block_;
};

TEST_F(written_block, ranges_partition_the_sorted_terms) {
    ASSERT_TRUE(block_);
    ASSERT_EQ(block_->segments.size(), 3U);
    EXPECT_EQ(block_->start_token, "t0000");
    EXPECT_EQ(block_->end_token, "t2499");
    EXPECT_EQ(block_->average_document_length, 3.0);
    const std::vector<std::int64_t> sizes = {1000, 1000, 500};
    std::vector<std::int64_t> length_sums(10'000, 0);
    std::string previous;
    for (std::size_t r = 0; r < 3; ++r) {
        const auto& range = block_->segments[r];
        const auto tokens = store_->read(range.inverted_token_file);
        const auto ids = store_->read(range.inverted_docids_file);
        const auto counts = store_->read(range.inverted_term_frequency_file);
        ASSERT_EQ(tokens.size(), sizes[r]);
        EXPECT_EQ(token_at(tokens, 0), range.start_token);
        EXPECT_EQ(token_at(tokens, sizes[r] - 1), range.end_token);
        EXPECT_LT(previous, range.start_token);
        previous = range.end_token;
        for (std::int64_t j = 0; j < sizes[r]; ++j) {
            const auto postings = read_block_postings(range, j, sizes[r], ids, &counts, 10'000);
            ASSERT_TRUE(postings);
            for (std::size_t k = 0; k < postings->doc_ids.size(); ++k) {
                length_sums[static_cast<std::size_t>(postings->doc_ids[k])] += postings->frequencies[k];
            }
        }
    }
    // Every row's frequencies over all ranges add up to its document length.
    const auto lengths = read_document_lengths(*block_, store_->read(block_->document_length_file), 10'000);
    ASSERT_EQ(lengths.size(), 10'000U);
    for (std::size_t d = 0; d < lengths.size(); ++d) {
        ASSERT_EQ(lengths[d], length_sums[d]) << d;
    }
    // t0007 is the first word of rows 7 + 2500j and the second of rows 1 + 2500j (7 × 1 = 7).
    const auto& first = block_->segments[0];
    const auto tokens = store_->read(first.inverted_token_file);
    const auto postings = read_block_postings(first, find_term_position(tokens, "t0007"), 1000,
                                              store_->read(first.inverted_docids_file),
                                              nullptr, 10'000);
    ASSERT_TRUE(postings);
    EXPECT_EQ(postings->doc_ids, (std::vector<std::int32_t>{1, 7, 2501, 2507, 5001, 5007, 7501, 7507}));
}

TEST_F(written_block, a_term_selects_at_most_one_range) {
    const std::vector<std::pair<std::string, std::optional<std::size_t>>> table = {
        {"t0000", 0}, {"t0999", 0}, {"t1000", 1}, {"t1500", 1}, {"t2499", 2},
        {"t0999a", std::nullopt},  // between two ranges
        {"T0001", std::nullopt},   // before the block's first term (capitals were lower-cased)
        {"a", std::nullopt},       {"u", std::nullopt}, {"", std::nullopt}};
    for (const auto& [term, range] : table) {
        EXPECT_EQ(find_term_range(*block_, term), range) << term;
    }
}

TEST(inverted_block_test, term_positions_in_a_token_file) {
    const auto tokens = text_test::text_rows(std::vector<std::string>{"car", "cart", "dog", "\xC3\xA9t\xC3\xA9"});
    const std::vector<std::pair<std::string, std::int64_t>> table = {
        {"car", 0}, {"cart", 1}, {"dog", 2}, {"\xC3\xA9t\xC3\xA9", 3}, {"ca", 4}, {"cars", 4}, {"zebra", 4}, {"", 4}};
    for (const auto& [term, position] : table) {
        EXPECT_EQ(find_term_position(tokens, term), position) << term;
    }
    EXPECT_EQ(find_term_position(text_test::text_rows(std::vector<std::string>{"cart"}), "car"), 1);
    EXPECT_EQ(find_term_position(text_test::text_rows(std::vector<std::string>{}), "car"), 0);
    try {
        find_term_position(text_test::text_rows({std::optional<std::string>("a"), std::nullopt}), "a");
        ADD_FAILURE() << "a null token was accepted";
    } catch (const nd::invalid_operation& e) {
        EXPECT_STREQ(e.what(), "Invalid Operation: Null array");
    }
}

TEST(inverted_block_test, blocks_without_terms_write_nothing) {
    text_test::store store;
    EXPECT_FALSE(store.write_block({}));
    EXPECT_FALSE(store.write_block({"", " ?! ", std::nullopt}));
    // Under exact_text an empty text is a term.
    const auto exact = store.write_block({"", "Red Fox"}, velari_core::text_index_type::exact_text);
    ASSERT_TRUE(exact);
    EXPECT_EQ(exact->start_token, "");
    EXPECT_EQ(exact->end_token, "Red Fox");
    EXPECT_EQ(exact->average_document_length, 1.0);
}

TEST(inverted_block_test, compression_selects_the_first_file_version) {
    text_test::store store;
    auto format = index_file_format();
    const auto plain = wait(write_index_datafile(store.writer, store.reader, samples({int32s({1, 2})}), format,
                                                 nd::type::array(nd::dtype::int32, 1)));
    EXPECT_TRUE(std::holds_alternative<velari_core::datafile_format_v2::chunk_v2>(plain.format().value));
    EXPECT_EQ(plain.size(), 1);
    std::get<velari_core::chunk_format>(format.format).chunk_compression = codecs::compression::lz4;
    const auto compressed = wait(write_index_datafile(store.writer, store.reader, samples({int32s({1, 2}), int32s({3})}), format,
                                                      nd::type::array(nd::dtype::int32, 1)));
    ASSERT_TRUE(std::holds_alternative<velari_core::datafile_format_v2::chunk>(compressed.format().value));
    EXPECT_EQ(std::get<velari_core::datafile_format_v2::chunk>(compressed.format().value).chunk_compression,
              static_cast<std::uint8_t>(codecs::compression::lz4));
    EXPECT_EQ(compressed.size(), 2);
    format.format = std::monostate{};
    EXPECT_THROW(write_index_datafile(store.writer, store.reader, samples({}), format, nd::type::array(nd::dtype::int32, 1)),
                 std::bad_variant_access);
}

// Files from storage are checked before any doc id, frequency or length is used.
TEST(inverted_block_test, corrupted_postings_are_refused) {
    inverted_data_t range{"a", "b", named_file("tokens"), named_file("ids"), named_file("counts")};
    struct bad_case {
        std::string name;
        nd::array ids;
        nd::array counts;
        std::int64_t token_count;
        std::string message;
    };
    const auto ok_counts = samples({int32s({1, 1}), int32s({2})});
    const std::vector<bad_case> table = {
        {"doc id past the block", samples({int32s({0, 5}), int32s({1})}), ok_counts, 2,
         "Index file 'ids' is corrupted: doc id 5 after 0 is not ascending inside a block of 3 rows"},
        {"negative doc id", samples({int32s({-1, 1}), int32s({1})}), ok_counts, 2,
         "Index file 'ids' is corrupted: doc id -1 after -1 is not ascending inside a block of 3 rows"},
        {"descending doc ids", samples({int32s({2, 1}), int32s({1})}), ok_counts, 2,
         "Index file 'ids' is corrupted: doc id 1 after 2 is not ascending inside a block of 3 rows"},
        {"fewer doc-id samples than terms", samples({int32s({0, 1})}), ok_counts, 2,
         "Index file 'ids' is corrupted: it holds 1 samples for 2 terms"},
        {"doc ids of another dtype", samples({nd::from_float_vector({0.0F}), int32s({1})}), ok_counts, 2,
         "Index file 'ids' is corrupted: sample 0 is not a one-dimensional int32 array"},
        {"frequencies shorter than doc ids", samples({int32s({0, 1}), int32s({1})}),
         samples({int32s({1}), int32s({1})}), 2, "Index file 'counts' is corrupted: sample 0 holds 1 frequencies for 2 doc ids"},
        {"frequency of zero", samples({int32s({0, 1}), int32s({1})}), samples({int32s({1, 0}), int32s({1})}), 2,
         "Index file 'counts' is corrupted: frequency 0 is below 1"},
        {"fewer frequency samples than terms", samples({int32s({0, 1}), int32s({1})}), samples({int32s({1, 1})}), 2,
         "Index file 'counts' is corrupted: it holds 1 samples for 2 terms"},
    };
    for (const auto& c : table) {
        try {
            read_block_postings(range, 0, c.token_count, c.ids, &c.counts, 3);
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const velari::index_file_corrupted& e) {
            EXPECT_EQ(std::string(e.what()), c.message) << c.name;
        }
    }
    // A position at the token count is an absent term, not an error.
    EXPECT_FALSE(read_block_postings(range, 2, 2, nd::array(), nullptr, 3));

    inverted_hmaps_t block;
    block.document_length_file = named_file("lengths");
    const std::vector<std::pair<nd::array, std::string>> lengths = {
        {samples({int32s({1, 2})}), "Index file 'lengths' is corrupted: it holds 2 lengths for a block of 3 rows"},
        {samples({nd::from_float_vector({1, 2, 3})}),
         "Index file 'lengths' is corrupted: sample 0 is not a one-dimensional int32 array"},
        {samples({}), "Index file 'lengths' is corrupted: it has no sample 0"},
    };
    for (const auto& [file, message] : lengths) {
        try {
            read_document_lengths(block, file, 3);
            ADD_FAILURE() << message << ": accepted";
        } catch (const velari::index_file_corrupted& e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
    }
    const auto read = read_document_lengths(block, samples({int32s({1, -2, 4})}), 3);
    EXPECT_EQ(read[0], 1);
    EXPECT_EQ(read[2], 4);
    try {
        (void)read[1];
        ADD_FAILURE() << "a negative length was accepted";
    } catch (const velari::index_file_corrupted& e) {
        EXPECT_STREQ(e.what(), "Index file 'lengths' is corrupted: length -2 is negative");
    }
}

}  // namespace
