#include "legacy/format/chunk_id_encoder.hpp"
#include "legacy/format/errors.hpp"
#include "support/legacy_fixture.hpp"

#include <gtest/gtest.h>

namespace {

namespace fixture = velari_test::legacy;
using mirel::impl::chunk_id_encoder;

chunk_id_encoder decode(const std::string& bytes) {
    return chunk_id_encoder::decode({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

std::string reason_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const mirel::dataset_corrupted& e) {
        EXPECT_STREQ(e.what(), "dataset_corrupted");
        return e.details().at("reason");
    }
    return "no error";
}

TEST(chunk_id_encoder, entry_width_follows_the_writing_version) {
    struct version_case {
        std::string version;
        std::optional<std::uint8_t> marker;
    };
    const version_case cases[] = {{"2.6.0", {}}, {"2.7.5", {}}, {"2.7.6", 8}, {"3.1.0", 4}, {"10.0.0", 8}};
    const std::vector<fixture::chunk_entry> entries = {{10, 99}, {0xfedcba9876543210ULL, 199}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        const auto encoder = decode(fixture::chunks_index(c.version, c.marker, entries) + "\x01\x02");
        EXPECT_EQ(encoder.version, c.version);
        ASSERT_EQ(encoder.entries.size(), 2u) << "trailing bytes that make no entry are ignored";
        EXPECT_EQ(encoder.entries[0].chunk_id, 10u);
        EXPECT_EQ(encoder.entries[1].last_index, 199);
        const bool wide = c.marker == 8;
        EXPECT_EQ(encoder.entries[1].chunk_id, wide ? 0xfedcba9876543210ULL : 0x76543210ULL);
    }
}

TEST(chunk_id_encoder, locate_and_resolve) {
    const auto encoder = decode(fixture::chunks_index("3.1.0", 4, {{10, 99}, {11, 199}}));
    struct locate_case {
        std::int64_t row;
        std::size_t k;
        std::int32_t first, end;
    };
    for (const auto& c : {locate_case{0, 0, 0, 100}, {99, 0, 0, 100}, {100, 1, 100, 200}, {199, 1, 100, 200}}) {
        SCOPED_TRACE(c.row);
        const auto p = encoder.locate(c.row);
        EXPECT_EQ(p.k, c.k);
        EXPECT_EQ(p.first, c.first);
        EXPECT_EQ(p.end, c.end);
    }
    const auto b = encoder.resolve(150);
    EXPECT_EQ(b.name, "b");
    EXPECT_EQ(b.local_index, 50);
    EXPECT_EQ(b.sample_count, 100);
    const auto a = encoder.resolve(99);
    EXPECT_EQ(a.name, "a");
    EXPECT_EQ(a.local_index, 99);
    EXPECT_EQ(a.sample_count, 100);
}

TEST(chunk_id_encoder, a_sample_across_three_chunks_and_wide_ids) {
    const auto encoder =
        decode(fixture::chunks_index("3.1.0", 8, {{1, 4}, {0xa1f3, 5}, {0xa1f4, 5}, {0x8000000000000001ULL, 5}, {2, 9}}));
    const std::string names[] = {"a1f3", "a1f4", "8000000000000001"};
    for (std::int32_t sub = 0; sub < 3; ++sub) {
        SCOPED_TRACE(sub);
        const auto ref = encoder.resolve(5, sub);
        EXPECT_EQ(ref.name, names[sub]);
        EXPECT_EQ(ref.local_index, 0);
        EXPECT_EQ(ref.sample_count, 1);
    }
    const auto next = encoder.resolve(6);
    EXPECT_EQ(next.name, "2");
    EXPECT_EQ(next.local_index, 0);
    EXPECT_EQ(next.sample_count, 4);
    EXPECT_EQ(encoder.locate(6).first, 6);
}

// A chunk index shorter than the tensor's rows used to be indexed past its end.
TEST(chunk_id_encoder, rows_past_the_last_entry_and_broken_files_are_corrupted) {
    const auto encoder = decode(fixture::chunks_index("3.1.0", 4, {{10, 99}}));
    const std::string expected = mirel::chunk_id_encoder_corrupted;
    EXPECT_EQ(reason_of([&] { encoder.locate(100); }), expected);
    EXPECT_EQ(reason_of([&] { encoder.resolve(100); }), expected);
    EXPECT_EQ(reason_of([&] { encoder.resolve(-1); }), expected);
    EXPECT_EQ(reason_of([&] { decode(fixture::chunks_index("2.0.0", {}, {})).locate(0); }), expected);

    const std::string broken[] = {
        std::string("\x05" "3.1", 4),                             // cut inside the version text
        std::string("\x05" "3.1.0", 6),                           // cut before the width marker
        fixture::chunks_index("3.x.0", 4, {{1, 2}}),              // not three numbers
        fixture::chunks_index("3.1", 4, {{1, 2}}),
        fixture::chunks_index("3.1.0.1", 4, {{1, 2}}),
        fixture::chunks_index("2.7.6", 8, {{1, 9}, {2, 8}}),      // last indexes decrease
        fixture::chunks_index("2.7.6", 8, {{1, -1}}),
    };
    for (const auto& bytes : broken) {
        SCOPED_TRACE(bytes.size());
        EXPECT_EQ(reason_of([&] { decode(bytes); }), expected);
    }
    const auto empty = decode("");
    EXPECT_TRUE(empty.entries.empty()) << "an empty file is a tensor without chunks";
    EXPECT_EQ(empty.version, "4.2.6");
}

}  // namespace
