#include "legacy/format/errors.hpp"
#include "legacy/format/index_files.hpp"
#include "support/legacy_fixture.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace {

namespace fixture = velari_test::legacy;
namespace impl = mirel::impl;

std::span<const std::uint8_t> bytes_of(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The reason of the dataset_corrupted that `f` throws, or "no error".
std::string reason_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const mirel::dataset_corrupted& e) {
        return e.details().at("reason");
    }
    return "no error";
}

TEST(tiles_index, records_keep_the_first_of_a_row) {
    impl::tile_shapes tiles;
    impl::decode_tiles_index(bytes_of(fixture::tiles_index("3.1.0", {{7, {1000, 1000}, {256, 256}},
                                                                       {7, {5, 5}, {1, 1}},
                                                                       {9, {300, 20}, {100, 20}}})),
                             tiles, "t");
    ASSERT_EQ(tiles.size(), 2u);
    EXPECT_EQ(tiles.at(7), (std::vector<std::int32_t>{1000, 1000, 256, 256}));
    EXPECT_EQ(impl::tiles_per_dimension(tiles.at(7)), (std::vector<std::int32_t>{4, 4}));
    EXPECT_EQ(impl::tiles_per_dimension(tiles.at(9)), (std::vector<std::int32_t>{3, 1}));

    impl::tile_shapes none;
    impl::decode_tiles_index(bytes_of(fixture::tiles_index("3.1.0", {})), none, "t");
    impl::decode_tiles_index({}, none, "t");
    EXPECT_TRUE(none.empty());
}

// Counts and extents come from the file: they used to be trusted.
TEST(tiles_index, short_files_overflowing_counts_and_zero_extents_are_corrupted) {
    const std::string file = "images/tiles_index/unsharded";
    const std::string cases[] = {
        std::string("\x09" "3.1", 4),                                                   // short header
        fixture::tiles_index("3.1.0", {}).substr(0, 10),                                // short count
        fixture::tiles_index("3.1.0", {{7, {4}, {2}}}).substr(0, 20),                   // short dimension count
        fixture::tiles_index("3.1.0", {{7, {4}, {2}}}, 2),                              // one record missing
        fixture::tiles_index("3.1.0", {{7, {4}, {2}}}, 1, 0x8000000000000001ULL),        // 2m + 1 overflows
        fixture::tiles_index("3.1.0", {{7, {4}, {2}}}, 1, 0),                           // no dimensions
        fixture::tiles_index("3.1.0", {{7, {1000, 1000}, {256, 0}}}),                   // zero tile extent
        fixture::tiles_index("3.1.0", {{7, {0, 1000}, {256, 256}}}),                    // zero full extent
        fixture::tiles_index("3.1.0", {{7, {-2147483647, 4}, {-1, 2}}}),                 // negative extents
    };
    for (const auto& bytes : cases) {
        SCOPED_TRACE(bytes.size());
        impl::tile_shapes tiles;
        const auto reason = reason_of([&] { impl::decode_tiles_index(bytes_of(bytes), tiles, file); });
        EXPECT_NE(reason.find(file), std::string::npos) << reason;
    }
}

TEST(sequence_index, whole_records_after_the_header) {
    const std::vector<std::array<std::uint32_t, 3>> records = {{3, 0, 4}, {1, 0, 9}};
    const auto bytes = fixture::sequence_index("3.1.0", records);
    const auto encoder = impl::decode_sequence_index(bytes_of(bytes + "x"), "s");
    EXPECT_EQ(encoder.version, "3.1.0");
    ASSERT_EQ(encoder.records.size(), 2u) << "1 + L + 25 bytes hold two records";
    EXPECT_EQ(encoder.records[1].item_length, 1u);
    EXPECT_EQ(encoder.records[1].last_item, 9u);
    EXPECT_TRUE(impl::decode_sequence_index(bytes_of(fixture::sequence_index("3.1.0", {})), "s").records.empty());
    EXPECT_TRUE(impl::decode_sequence_index({}, "s").version.empty());
    EXPECT_NE(reason_of([] { impl::decode_sequence_index(bytes_of(std::string("\x09" "3.1", 4)), "seq/file"); })
                  .find("seq/file"),
              std::string::npos);
}

TEST(creds_index, rows_map_to_the_first_entry_not_below_them) {
    const auto index = impl::credentials_index::decode(
        base::read_buffer::from_string(fixture::creds_index("3.1.0", {{0, 9}, {2, 19}}) + "abc"), "c");
    ASSERT_EQ(index.size(), 2u);
    for (const std::int64_t row : {0, 5, 9}) {
        EXPECT_EQ(index.key_number(row), 0) << row;
    }
    for (const std::int64_t row : {10, 19, 20, 5000}) {
        EXPECT_EQ(index.key_number(row), 2) << row;
    }
    EXPECT_TRUE(impl::credentials_index::decode(base::read_buffer::from_string(""), "c").empty());
    EXPECT_NE(reason_of([] {
                  impl::credentials_index::decode(base::read_buffer::from_string(std::string("\x09" "3", 2)), "cr/f");
              }).find("cr/f"),
              std::string::npos);
}

TEST(chunk_set, items_of_one_two_and_three_parts) {
    impl::chunk_locations_map locations;
    impl::decode_chunk_set("a1,b2:c3,d4:e5:f6,a1:zz,", locations, "cs");
    ASSERT_EQ(locations.size(), 3u) << "a trailing comma adds nothing; the first item of a name wins";
    EXPECT_EQ(locations.at("a1").commit, "");
    EXPECT_EQ(locations.at("a1").key, "");
    EXPECT_EQ(locations.at("b2").commit, "c3");
    EXPECT_EQ(locations.at("b2").key, "");
    EXPECT_EQ(locations.at("d4").commit, "e5");
    EXPECT_EQ(locations.at("d4").key, "f6");
    impl::decode_chunk_set("x:c:k:more", locations, "cs");
    EXPECT_EQ(locations.at("x").key, "k:more");
}

TEST(chunk_set, parts_that_would_leave_the_dataset_folder_are_corrupted) {
    for (const std::string text : {"a:../c", "a:c:../../k", "a:/abs", "a:c:k\\x", "a:c\n1"}) {
        SCOPED_TRACE(text);
        impl::chunk_locations_map locations;
        EXPECT_NE(reason_of([&] { impl::decode_chunk_set(text, locations, "versions/c1/t/chunk_set"); })
                      .find("versions/c1/t/chunk_set"),
                  std::string::npos);
    }
}

}  // namespace
