#include "hnsw_fixture.hpp"

#include "index/hnsw/hnsw.hpp"
#include "index/hnsw/stored_graph.hpp"
#include "index/vdb/exception.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using velari_test::built_graph;
using velari_test::clustered;
using velari_test::nearest_first;

base::read_buffer buffer_of(const std::string& bytes) { return base::read_buffer::from_string(bytes); }

TEST(hnsw_serialization_test, size_round_trip_marks_and_levels) {
    const std::size_t d = 8;
    const auto data = clustered(120, d, 5, 31);
    built_graph g(data, d, vdb::cosine_similarity_distance);
    g.graph->mark_deleted(7);
    const std::string first = g.bytes();
    std::uint64_t levels = 0;
    for (std::uint32_t i = 0; i < 120; ++i) levels += static_cast<std::uint64_t>(g.graph->element_level(i));
    // 88 + 144 N when every element has level 0, plus 68 bytes per upper level.
    EXPECT_EQ(first.size(), 88 + 144 * 120 + 68 * levels);

    const vdb::impl::hnsw<float> stored(*g.space, *g.source, buffer_of(first), 120);
    EXPECT_EQ(stored.size(), 120U);
    EXPECT_TRUE(stored.is_deleted(7));
    vdb::impl::mutable_hnsw<float> converted(*g.space, *g.source, buffer_of(first));
    EXPECT_EQ(converted.deleted_count(), 1U);
    EXPECT_EQ(converted.ef(), 10U);
    for (std::uint32_t i = 0; i < 120; ++i) ASSERT_EQ(converted.element_level(i), g.graph->element_level(i));
    std::ostringstream again;
    converted.save(again);
    EXPECT_EQ(again.str(), first);

    // The read-only graph searches exactly as the graph it was saved from.
    g.graph->set_ef(10);
    for (std::size_t q = 0; q < 120; q += 7) {
        const float* query = data.data() + q * d;
        const auto a = nearest_first(g.graph->search(query, 5, nullptr));
        EXPECT_EQ(a, nearest_first(stored.search(query, 5, nullptr)));
        EXPECT_EQ(a, nearest_first(converted.search(query, 5, nullptr)));
        EXPECT_EQ(std::count_if(a.begin(), a.end(), [](const auto& p) { return p.second == 7; }), 0);
    }
    std::ostringstream refused;
    try {
        stored.save(refused);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Hnsw will not have save index.");
    }
}

TEST(hnsw_serialization_test, empty_graph_and_capacity_from_rows) {
    const std::size_t d = 4;
    const auto data = clustered(10, d, 2, 1);
    built_graph empty(data, d, vdb::l2_norm, 16, 200, 1, 0);
    const std::string bytes = empty.bytes();
    ASSERT_EQ(bytes.size(), 88U);
    std::int32_t max_level;
    std::uint32_t entry;
    std::memcpy(&max_level, bytes.data() + 40, 4);
    std::memcpy(&entry, bytes.data() + 44, 4);
    EXPECT_EQ(max_level, -1);
    EXPECT_EQ(entry, 0xFFFFFFFFU);

    built_graph part(data, d, vdb::l2_norm, 16, 200, 1, 6);
    std::string six = part.bytes();
    std::memset(six.data(), 0xAB, 8);  // the first 8 bytes are ignored
    const vdb::impl::hnsw<float> stored(*part.space, *part.source, buffer_of(six), 10);
    EXPECT_EQ(stored.capacity(), 10U);
    EXPECT_EQ(stored.size(), 6U);
}

// Damaged or crafted bytes: every field that could send a reader out of bounds is checked.
TEST(hnsw_serialization_test, damaged_graphs_are_refused_naming_the_field) {
    const std::size_t d = 4;
    const auto data = clustered(40, d, 3, 5);
    built_graph g(data, d, vdb::l2_norm, 4, 50, 1);
    const std::string good = g.bytes();
    const std::size_t record = 8 * 4 + 12;
    const std::size_t level0 = 88;
    const std::size_t blocks = 88 + 40 * record;
    // The first element with an upper block, for the block cases.
    std::size_t offset = blocks;
    std::size_t upper_at = 0;
    std::uint32_t flat = 40;  // an element without upper levels
    for (std::uint32_t i = 0; i < 40; ++i) {
        std::uint32_t size;
        std::memcpy(&size, good.data() + offset, 4);
        if (size > 0 && upper_at == 0) upper_at = offset;
        if (size == 0 && flat == 40) flat = i;
        offset += 4 + size;
    }
    ASSERT_NE(upper_at, 0U);
    ASSERT_NE(flat, 40U);

    struct damage {
        const char* field;
        std::function<void(std::string&)> apply;
    };
    auto put64 = [](std::string& s, std::size_t at, std::uint64_t v) { std::memcpy(s.data() + at, &v, 8); };
    auto put32 = [](std::string& s, std::size_t at, std::uint32_t v) { std::memcpy(s.data() + at, &v, 4); };
    auto put16 = [](std::string& s, std::size_t at, std::uint16_t v) { std::memcpy(s.data() + at, &v, 2); };
    const damage cases[] = {
        {"header", [](std::string& s) { s.resize(87); }},
        {"m", [&](std::string& s) { put64(s, 64, 1); }},
        {"max_m", [&](std::string& s) { put64(s, 48, 0); }},
        {"max_m0", [&](std::string& s) { put64(s, 56, 70000); }},
        {"label_offset", [&](std::string& s) { put64(s, 32, 12); }},
        {"record_size", [&](std::string& s) { put64(s, 24, 1000); }},
        {"level_mult", [&](std::string& s) { put64(s, 72, 0x7FF0000000000000ULL); }},
        {"max_elements", [&](std::string& s) { put64(s, 8, 3); }},
        {"element_count", [&](std::string& s) { put64(s, 16, 41); put64(s, 8, 50); }},
        {"element_count", [&](std::string& s) { s.resize(level0 + 39 * record); }},
        {"element_count", [&](std::string& s) { put64(s, 16, 0x0200000000000000ULL); put64(s, 8, ~0ULL); }},
        {"link count", [&](std::string& s) { put16(s, level0 + 3 * record, 9); }},
        {"links", [&](std::string& s) { put16(s, level0 + 3 * record, 1); put32(s, level0 + 3 * record + 4, 40); }},
        {"label", [&](std::string& s) { put64(s, level0 + 5 * record + 8 * 4 + 4, 40); }},
        {"label", [&](std::string& s) { put64(s, level0 + 5 * record + 8 * 4 + 4, ~0ULL); }},
        {"upper links", [&](std::string& s) { s.resize(blocks + 2); }},
        {"upper links", [&](std::string& s) { put32(s, upper_at, 0xFFFFFFF0U); }},
        {"upper links", [&](std::string& s) { put32(s, upper_at, 7); }},
        {"upper links", [&](std::string& s) { put32(s, 40, 0); }},
        {"link count", [&](std::string& s) { put16(s, upper_at + 4, 5); }},
        {"links", [&](std::string& s) { put16(s, upper_at + 4, 1); put32(s, upper_at + 8, flat); }},
        {"entry_point", [&](std::string& s) { put32(s, 44, 40); }},
        {"max_level", [&](std::string& s) { put32(s, 40, 0xFFFFFFFFU); }},
    };
    for (const damage& c : cases) {
        std::string bytes = good;
        c.apply(bytes);
        SCOPED_TRACE(c.field);
        for (const bool convert : {false, true}) {
            try {
                if (convert) {
                    vdb::impl::mutable_hnsw<float> m(*g.space, *g.source, buffer_of(bytes));
                } else {
                    vdb::impl::hnsw<float> r(*g.space, *g.source, buffer_of(bytes), 40);
                }
                ADD_FAILURE() << "accepted";
            } catch (const vdb::hnsw_error& e) {
                EXPECT_NE(std::string(e.what()).find(std::string("invalid: ") + c.field + ":"), std::string::npos) << e.what();
            }
        }
    }
}

}  // namespace
