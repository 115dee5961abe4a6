#include "hnsw_fixture.hpp"

#include "index/hnsw/progress.hpp"
#include "index/vdb/exception.hpp"

#include <gtest/gtest.h>

namespace {

using velari_test::built_graph;
using velari_test::clustered;

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

TEST(hnsw_maintenance_test, elapsed_and_progress_lines) {
    struct elapsed_case {
        float seconds;
        const char* line;
    };
    const elapsed_case cases[] = {
        {0.5F, "Index Creation Complete in 0 seconds"},
        {59.9F, "Index Creation Complete in 59 seconds"},
        {3725.9F, "Index Creation Complete in 1 hours 2 minutes 5 seconds"},
        {7200.0F, "Index Creation Complete in 2 hours 0 minutes 0 seconds"},
        {-1.0F, "Index Creation Time is Negative (invalid)"},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStdout();
        vdb::impl::print_elapsed(c.seconds);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string(c.line) + "\n");
    }
    std::mutex lock;
    testing::internal::CaptureStdout();
    for (std::uint64_t i = 0; i < 40; ++i) vdb::impl::print_progress(i, 40, lock);
    const auto lines = lines_of(testing::internal::GetCapturedStdout());
    ASSERT_EQ(lines.size(), 20U);
    for (std::size_t j = 0; j < 20; ++j) EXPECT_EQ(lines[j], std::to_string(j * 5) + "% Complete");
}

TEST(hnsw_maintenance_test, add_points_grows_to_exactly_the_new_rows_and_prints_its_frame) {
    const std::size_t d = 6;
    const auto data = clustered(50, d, 3, 41);
    built_graph g(data, d, vdb::l2_norm, 8, 40, 2, 30);
    EXPECT_EQ(g.graph->capacity(), 50U);
    g.graph->resize(30);
    std::vector<std::int64_t> labels;
    for (std::int64_t i = 30; i < 40; ++i) labels.push_back(i);
    labels.push_back(4);  // present: re-linked, not counted
    testing::internal::CaptureStdout();
    g.graph->add_points(labels);
    const auto lines = lines_of(testing::internal::GetCapturedStdout());
    EXPECT_EQ(g.graph->capacity(), 40U);
    EXPECT_EQ(g.graph->size(), 40U);
    ASSERT_GE(lines.size(), 5U);
    EXPECT_EQ(lines[0], "Incremental Index Maintenance with distance metrics :: L2Norm");
    EXPECT_EQ(lines[1], "Adding 11 samples.");
    EXPECT_EQ(lines[lines.size() - 3], "100% Complete");
    EXPECT_EQ(lines.back(), "DONE");
    g.graph->set_ef(50);
    for (std::int64_t i = 30; i < 40; ++i) {
        const auto found = velari_test::nearest_first(g.graph->search(data.data() + i * d, 1, nullptr));
        EXPECT_EQ(found.at(0).second, i);
    }
}

// Labels that would alias another row or leave a gap in the stored ids are refused before any change.
TEST(hnsw_maintenance_test, refused_labels_change_nothing) {
    const std::size_t d = 4;
    const auto data = clustered(20, d, 2, 42);
    built_graph g(data, d, vdb::l2_norm, 8, 40, 2, 10);
    struct refused {
        std::vector<std::int64_t> labels;
        const char* message;
    };
    const refused cases[] = {
        {{10, 12}, "New labels must be the next ids 10 to 11; label 12 is not"},
        {{11}, "New labels must be the next ids 10 to 10; label 11 is not"},
        {{(1LL << 32) + 5}, "Label 4294967301 is outside the graph's 32-bit labels"},
        {{-1}, "Label -1 is outside the graph's 32-bit labels"},
        {{10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}, "A capacity of 21 elements exceeds the 20 vectors given"},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStdout();
        try {
            g.graph->add_points(c.labels);
            ADD_FAILURE() << c.message;
        } catch (const vdb::hnsw_error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(g.graph->size(), 10U);
    }
}

// A batch processes every label it can and then reports its failures.
TEST(hnsw_maintenance_test, remove_points_reports_missing_labels_after_marking_the_rest) {
    const std::size_t d = 4;
    const auto data = clustered(30, d, 2, 43);
    built_graph g(data, d, vdb::l2_norm, 8, 40, 2);
    g.graph->mark_deleted(2);
    testing::internal::CaptureStdout();
    g.graph->remove_points({2, 3});  // an already deleted label is not a failure
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(g.graph->deleted_count(), 2U);
    testing::internal::CaptureStdout();
    try {
        g.graph->remove_points({5, 77, 6, 78});
        ADD_FAILURE();
    } catch (const vdb::hnsw_error& e) {
        const std::string message = e.what();
        EXPECT_EQ(message.rfind("2 of 4 labels could not be removed: Label not found", 0), 0U) << message;
    }
    const auto lines = lines_of(testing::internal::GetCapturedStdout());
    EXPECT_EQ(lines.back(), "DONE");
    EXPECT_TRUE(g.graph->is_deleted(5));
    EXPECT_TRUE(g.graph->is_deleted(6));
    EXPECT_EQ(g.graph->deleted_count(), 4U);
}

TEST(hnsw_maintenance_test, parallel_runner_stops_or_continues_on_errors) {
    for (const std::uint64_t threads : {1U, 4U}) {
        std::atomic<int> ran{0};
        const auto all = vdb::impl::run_parallel(100, threads, false, [&](std::uint64_t i) {
            ++ran;
            if (i % 10 == 0) throw std::runtime_error("bad " + std::to_string(i));
        });
        EXPECT_EQ(ran.load(), 100);
        EXPECT_EQ(all.failed, 10U);
        const auto stopped = vdb::impl::run_parallel(1000, threads, true, [&](std::uint64_t) { throw std::runtime_error("x"); });
        EXPECT_GE(stopped.failed, 1U);
        EXPECT_LE(stopped.failed, threads);
    }
}

}  // namespace
