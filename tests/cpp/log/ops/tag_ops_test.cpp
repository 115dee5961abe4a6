#include "log/ops/tag_ops.hpp"
#include "ops_fixture.hpp"

#include <gtest/gtest.h>

using ops_test::commit_of;
using ops_test::line_of;
using ops_test::make_dataset;
using ops_test::read_line;
using ops_test::read_one;

namespace {

const std::string create_main = R"({"createBranch":{"id":"m","name":"main"}})";
const std::string create_dev = R"({"createBranch":{"id":"d","name":"dev","parent":"m","version":"v1"}})";

}  // namespace

TEST(tag_operations, lines_round_trip_with_their_targets) {
    const std::vector<std::string> lines = {
        R"({"createTag":{"id":"t","name":"n","branch_id":"m","version":"v"}})",
        R"({"createTag":{"id":"t","name":"n","branch_id":"","version":"v","queryString":"select *"}})",
        R"({"renameTag":{"id":"t","name":"n2"}})",
        R"({"deleteTag":{"id":"t"}})",
    };
    for (const auto& line : lines) {
        SCOPED_TRACE(line);
        const auto ops = read_line(line);
        ASSERT_EQ(ops.size(), 1U);
        EXPECT_EQ(line_of(*ops.front()), line);
    }
    // Rows written by the mapping's own writer come back as the same rows.
    const velari::impl::create_tag_op rows_op("t", "n", "m", "v", qen::index_mapping_t<long long>::make_list({4, 2, 9}));
    const auto rows_back = read_one<velari::impl::create_tag_op>(line_of(rows_op));
    ASSERT_TRUE(std::holds_alternative<qen::index_mapping_t<long long>>(rows_back->target));
    EXPECT_EQ(std::get<qen::index_mapping_t<long long>>(rows_back->target).positions(),
              (std::vector<std::int64_t>{4, 2, 9}));
    EXPECT_EQ(line_of(*rows_back), line_of(rows_op));

    // A query wins over rows; no "branch_id" reads as empty and is written as empty.
    const auto both = read_one<velari::impl::create_tag_op>(
        R"({"createTag":{"id":"t","name":"n","version":"v","rows":{"bad":1},"queryString":"q"}})");
    EXPECT_EQ(line_of(*both), R"({"createTag":{"id":"t","name":"n","branch_id":"","version":"v","queryString":"q"}})");
    // A rows member the mapping reader refuses fails the line.
    EXPECT_THROW(read_line(R"({"createTag":{"id":"t","rows":"nonsense"}})"), qen::exception);
}

TEST(tag_operations, replay_creates_renames_and_looks_up_tags) {
    auto dataset = make_dataset();
    dataset->replay({commit_of({create_main, create_dev,
                                R"({"createTag":{"id":"t1","name":"release","version":"v1"}})",
                                R"({"createTag":{"id":"t2","name":"release","branch_id":"dev","version":"v3","queryString":"q"}})",
                                R"({"createTag":{"id":"t1","name":"ignored","branch_id":"m","version":"v9"}})",
                                R"({"createTag":{"id":"t3","name":"t1","branch_id":"d","version":"v4"}})"})});
    const auto first = dataset->branches.at("m")->tags.at("t1");
    EXPECT_EQ(first->name, "release");
    EXPECT_EQ(first->branch_id, "m");
    EXPECT_EQ(first->version, "v1");
    EXPECT_EQ(first->owner.lock(), dataset);
    // Created through the branch's name, the tag records the branch id.
    EXPECT_EQ(dataset->branches.at("d")->tags.at("t2")->branch_id, "d");
    EXPECT_EQ(std::get<std::string>(dataset->branches.at("d")->tags.at("t2")->target), "q");

    EXPECT_EQ(velari::branches::tag_count(dataset), 3U);
    // "d" sorts before "m": the dev branch's "release" comes first.
    EXPECT_EQ(velari::branches::find_tag_by_name(dataset, "release")->id, "t2");
    // An id wins over a name.
    EXPECT_EQ(velari::branches::get_tag(dataset, "t1"), first);
    EXPECT_EQ(velari::branches::tags(dataset), (std::vector<std::string>{"release", "release", "t1"}));
    EXPECT_TRUE(velari::branches::contains_tag(dataset, "t3"));
    EXPECT_FALSE(velari::branches::contains_tag(dataset, "nothing"));

    dataset->replay({commit_of({R"({"renameTag":{"id":"t1","name":"gold"}})"})});
    EXPECT_EQ(first->name, "gold");
}

TEST(tag_operations, failures_name_what_was_missing) {
    auto dataset = make_dataset();
    const std::pair<std::string, std::string> cases[] = {
        {R"({"createTag":{"id":"t","name":"n","version":"v"}})", "The branch main does not exist"},
        {R"({"renameTag":{"id":"x","name":"n"}})", "The tag x does not exist"},
        {R"({"deleteTag":{"id":"x"}})", "The tag x does not exist"},
    };
    for (const auto& [line, message] : cases) {
        SCOPED_TRACE(line);
        try {
            dataset->replay({commit_of({line})});
            FAIL() << "must fail";
        } catch (const velari::exception& error) {
            EXPECT_EQ(error.what(), message);
        }
    }
    EXPECT_EQ(velari::branches::tag_count(make_dataset()), 0U);
}

TEST(tag_operations, a_read_only_dataset_replays_its_tag_deletions) {
    auto dataset = make_dataset(false);
    const auto log = commit_of({create_main, R"({"createTag":{"id":"t","name":"n","version":"v"}})",
                                R"({"createTag":{"id":"u","name":"keep","version":"v"}})", R"({"deleteTag":{"id":"t"}})",
                                R"({"deleteTag":{"id":"keep"}})"});
    const auto kept = [&] {
        dataset->replay({commit_of({create_main, R"({"createTag":{"id":"u","name":"keep","version":"v"}})"})});
        return dataset->branches.at("m")->tags.at("u");
    }();
    dataset->replay({log});
    EXPECT_FALSE(dataset->branches.at("m")->tags.contains("t"));
    // Deleted by name: marked, but the entry keyed by the id "keep" does not exist, so it stays.
    EXPECT_TRUE(kept->deleted);
    EXPECT_TRUE(dataset->branches.at("m")->tags.contains("u"));

    // Making a new deletion still needs a writer.
    EXPECT_THROW(velari::impl::delete_tag_op::make(dataset, "u"), velari::read_only_dataset_modification_exception);
    EXPECT_EQ(velari::impl::delete_tag_op::make(make_dataset(true), "u")->id, "u");
}

TEST(tag_operations, new_tag_ids_refuse_taken_names) {
    auto dataset = make_dataset();
    dataset->replay({commit_of({create_main, create_dev, R"({"createTag":{"id":"t","name":"n","version":"v"}})"})});
    const auto id = velari::branches::new_tag_id(dataset, "fresh");
    EXPECT_EQ(id.size(), 36U);
    EXPECT_NE(id, velari::branches::new_tag_id(dataset, "fresh"));
    const std::pair<std::string, std::string> taken[] = {
        {"n", "The tag n already exists"}, {"t", "The tag t already exists"},
        {"dev", "The branch dev already exists"}, {"m", "The branch m already exists"}};
    for (const auto& [name, message] : taken) {
        SCOPED_TRACE(name);
        try {
            velari::branches::new_tag_id(dataset, name);
            FAIL() << "must fail";
        } catch (const velari::exception& error) {
            EXPECT_EQ(error.what(), message);
        }
    }
    auto read_only = make_dataset(false);
    EXPECT_THROW(velari::branches::new_tag_id(read_only, "x"), velari::read_only_dataset_modification_exception);
}
