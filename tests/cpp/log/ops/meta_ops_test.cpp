#include "log/ops/meta_ops.hpp"
#include "ops_fixture.hpp"

#include <gtest/gtest.h>

#include <limits>

using ops_test::commit_of;
using ops_test::line_of;
using ops_test::make_dataset;
using ops_test::read_line;
using ops_test::read_one;

TEST(meta_operations, lines_round_trip_with_exact_member_order) {
    using namespace velari::impl;
    const std::vector<std::string> lines = {
        R"({"setId":{"id":"0a1b2c3d-0000-4000-8000-00000000abcd"}})",
        R"({"setName":{"name":"cats"}})",
        R"({"setDescription":{"description":"a \"quoted\" text"}})",
        R"({"setCreatedTime":{"createdTime":1234}})",
        R"({"setMinReader":{"minReader":4}})",
        R"({"setMinWriter":{"minWriter":65535}})",
        R"({"setMetadata":{"b":1,"a":{"x":[1,2]},"c":"t"}})",
        R"({"createBranch":{"id":"x","name":"main"}})",
        R"({"createBranch":{"id":"y","name":"dev","parent":"x","version":"0000000003v00000000"}})",
        R"({"renameBranch":{"id":"y","name":"feature"}})",
        R"({"deleteBranch":{"id":"y"}})",
        R"({"mergeBranch":{"source":{"branch":"y","version":"v2"},"destination":{"branch":"x","version":"v5"}}})",
    };
    for (const auto& line : lines) {
        SCOPED_TRACE(line);
        const auto ops = read_line(line);
        ASSERT_EQ(ops.size(), 1U);
        EXPECT_EQ(line_of(*ops.front()), line);
        EXPECT_EQ(line.substr(2, ops.front()->name().size() + 1), ops.front()->name() + "\"");
        EXPECT_NE(dynamic_cast<const meta_operation*>(ops.front().get()), nullptr);
    }
}

TEST(meta_operations, registry_lookup_is_exact_and_members_keep_their_order) {
    EXPECT_TRUE(read_line("{}").empty());
    const auto two = read_line(R"({"setName":{"name":"a"},"setId":{"id":"b"}})");
    ASSERT_EQ(two.size(), 2U);
    EXPECT_EQ(two[0]->name(), "setName");
    EXPECT_EQ(two[1]->name(), "setId");
    try {
        read_line(R"({"setname":{"name":"a"}})");
        FAIL() << "a key differing in case must be unknown";
    } catch (const tavrel::unknown_operation_exception& error) {
        EXPECT_STREQ(error.what(),
                     "Unknown operation 'setname'. Most probably the dataset was generated with the newer version of "
                     "the velari. Please try to update the velari and read again.");
    }
    EXPECT_NE(ops_test::registry()->find("mergeBranch"), nullptr);
    EXPECT_EQ(ops_test::registry()->find("commit"), nullptr);
}

TEST(meta_operations, readers_apply_the_value_rules) {
    using namespace velari::impl;
    EXPECT_EQ(line_of(set_created_time_op(1234567)), R"({"setCreatedTime":{"createdTime":1234}})");
    EXPECT_EQ(line_of(set_created_time_op(-1500)), R"({"setCreatedTime":{"createdTime":-1}})");
    EXPECT_EQ(read_one<set_created_time_op>(R"({"setCreatedTime":{"createdTime":-1}})")->created_time, -1000);
    EXPECT_EQ(read_one<set_created_time_op>(R"({"setCreatedTime":{}})")->created_time, 0);
    // Milliseconds past what 64-bit microseconds hold saturate instead of wrapping.
    EXPECT_EQ(read_one<set_created_time_op>(R"({"setCreatedTime":{"createdTime":9223372036854775807}})")->created_time,
              std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(read_one<set_created_time_op>(R"({"setCreatedTime":{"createdTime":-9223372036854775808}})")->created_time,
              std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(read_one<set_min_reader_op>(R"({"setMinReader":{"minReader":70000}})")->version, 4464);
    EXPECT_EQ(read_one<set_id_op>(R"({"setId":{}})")->id, "");
    EXPECT_EQ(read_one<set_name_op>(R"({"setName":{"name":7}})")->value, "");

    const auto no_version = read_one<create_branch_op>(R"({"createBranch":{"id":"b","name":"n","parent":"p"}})");
    ASSERT_TRUE(no_version->parent.has_value());
    EXPECT_EQ(*no_version->parent, (create_branch_op::parent_point{"p", ""}));
    EXPECT_FALSE(read_one<create_branch_op>(R"({"createBranch":{"id":"b","name":"n"}})")->parent.has_value());
    const auto empty_merge = read_one<merge_branch_op>(R"({"mergeBranch":{}})");
    EXPECT_EQ(empty_merge->source, (create_branch_op::parent_point{"", ""}));
    EXPECT_EQ(line_of(*empty_merge),
              R"({"mergeBranch":{"source":{"branch":"","version":""},"destination":{"branch":"","version":""}}})");
}

TEST(meta_operations, metadata_writes_only_what_it_sets) {
    using namespace velari::impl;
    // Nothing to write: the line is empty and vanishes when read back.
    for (const char* value : {"{}", "[]", "5", R"("text")", "null"}) {
        SCOPED_TRACE(value);
        const set_metadata_op op(qen::json::parse(value));
        EXPECT_EQ(line_of(op), "{}");
        auto dataset = make_dataset();
        dataset->metadata["keep"] = 1;
        op.apply(*dataset, tavrel::commit{});
        EXPECT_EQ(dataset->metadata.serialize(), R"({"keep":1})");
    }
    EXPECT_EQ(line_of(set_metadata_op(qen::json::parse("[1,2]"))), R"({"setMetadata":{"":2}})");
}

TEST(meta_operations, replay_sets_identity_and_merges_metadata) {
    auto dataset = make_dataset();
    dataset->name = "stale";
    dataset->replay({commit_of({R"({"setId":{"id":"i"}})", R"({"setName":{"name":"a"}})",
                                R"({"setMetadata":{"a":{"x":1},"b":2}})"}),
                     commit_of({R"({"setName":{"name":"b"}})", R"({"setMetadata":{"a":{"y":2},"c":[1,2]}})",
                                R"({"setMetadata":[7,8]})", R"({"setCreatedTime":{"createdTime":99}})",
                                R"({"setMinWriter":{"minWriter":6}})"})});
    EXPECT_EQ(dataset->id, "i");
    EXPECT_EQ(dataset->name, "b");
    EXPECT_EQ(dataset->description, "");
    EXPECT_EQ(dataset->created_time, 99000);
    EXPECT_EQ(dataset->min_reader, 4);
    EXPECT_EQ(dataset->min_writer, 6);
    // A nested object is replaced whole; members not named stay.
    EXPECT_EQ(dataset->metadata.serialize(), R"({"a":{"y":2},"b":2,"c":[1,2],"":8})");

    // A second replay starts from the reset values.
    dataset->replay({commit_of({R"({"setDescription":{"description":"d"}})"})});
    EXPECT_EQ(dataset->name, "");
    EXPECT_EQ(dataset->description, "d");
    EXPECT_EQ(dataset->metadata.serialize(), "{}");
    EXPECT_EQ(dataset->min_writer, 4);
}

namespace {

const std::string create_main = R"({"createBranch":{"id":"m","name":"main"}})";
const std::string create_dev = R"({"createBranch":{"id":"d","name":"dev","parent":"m","version":"v1"}})";

}  // namespace

TEST(branch_operations, create_renews_and_forks_from_a_parent_version) {
    auto dataset = make_dataset();
    dataset->replay({commit_of({create_main}, 10), commit_of({create_dev}, 20)});
    ASSERT_EQ(dataset->branches.size(), 2U);
    const auto main = dataset->branches.at("m");
    const auto dev = dataset->branches.at("d");
    EXPECT_EQ(main->parent, nullptr);
    EXPECT_EQ(main->created, 10);
    ASSERT_NE(dev->parent, nullptr);
    EXPECT_EQ(dev->parent->branch, main);
    EXPECT_EQ(dev->parent->version, "v1");
    EXPECT_EQ(dev->owner.lock(), dataset);
    EXPECT_EQ(main->references, (std::set<std::string>{"v1"}));

    // A second replay keeps the objects and only renews their timestamps.
    dataset->replay({commit_of({create_main}, 30),
                     commit_of({R"({"createBranch":{"id":"d","name":"other","parent":"zzz"}})"}, 40)});
    EXPECT_EQ(dataset->branches.at("m"), main);
    EXPECT_EQ(dataset->branches.at("d"), dev);
    EXPECT_EQ(main->created, 30);
    EXPECT_EQ(dev->created, 40);
    EXPECT_EQ(dev->name, "dev");

    // An unknown parent ends the replay and adds no entry.
    EXPECT_THROW(dataset->replay({commit_of({R"({"createBranch":{"id":"e","name":"e","parent":"zzz"}})"})}),
                 std::out_of_range);
    EXPECT_FALSE(dataset->branches.contains("e"));
}

TEST(branch_operations, rename_finds_by_id_then_name_and_delete_by_id_only) {
    auto dataset = make_dataset();
    dataset->replay({commit_of({create_main, create_dev})});
    const auto dev = dataset->branches.at("d");
    // "dev" is no id: the branch named "dev" is renamed.
    dataset->replay({commit_of({R"({"renameBranch":{"id":"dev","name":"feature"}})",
                                R"({"renameBranch":{"id":"nobody","name":"x"}})",
                                R"({"deleteBranch":{"id":"main"}})"})});
    EXPECT_EQ(dev->name, "feature");
    EXPECT_EQ(dataset->branches.size(), 2U);

    dataset->replay({commit_of({R"({"deleteBranch":{"id":"d"}})"})});
    EXPECT_FALSE(dataset->branches.contains("d"));
    EXPECT_TRUE(dev->deleted);
    // A later creation of the same id makes a new object.
    dataset->replay({commit_of({create_dev})});
    EXPECT_NE(dataset->branches.at("d"), dev);
}

TEST(branch_operations, merge_keeps_the_last_source_per_destination_version) {
    auto dataset = make_dataset();
    dataset->replay({commit_of({create_main, create_dev,
                                R"({"mergeBranch":{"source":{"branch":"m","version":"v1"},"destination":{"branch":"d","version":"v9"}}})",
                                R"({"mergeBranch":{"source":{"branch":"m","version":"v2"},"destination":{"branch":"d","version":"v9"}}})"})});
    const auto main = dataset->branches.at("m");
    const auto dev = dataset->branches.at("d");
    ASSERT_EQ(dev->merges.size(), 1U);
    EXPECT_EQ(dev->merges.at("v9")->branch, main);
    EXPECT_EQ(dev->merges.at("v9")->version, "v2");
    EXPECT_EQ(main->references, (std::set<std::string>{"v1", "v2"}));

    EXPECT_THROW(dataset->replay({commit_of({R"({"mergeBranch":{"source":{"branch":"m"},"destination":{"branch":"q"}}})"})}),
                 std::out_of_range);
}

TEST(branch_operations, destroying_the_dataset_breaks_the_branch_graph) {
    std::weak_ptr<velari::dataset> weak;
    std::shared_ptr<velari::branch> dev;
    std::weak_ptr<tavrel::branch> main;
    {
        auto dataset = make_dataset();
        dataset->replay({commit_of({create_main, create_dev})});
        weak = dataset;
        dev = dataset->branches.at("d");
        main = dataset->branches.at("m");
    }
    EXPECT_TRUE(dev->deleted);
    EXPECT_EQ(dev->parent, nullptr);
    EXPECT_TRUE(main.expired());
    try {
        velari::branches::find(weak, "d");
        FAIL() << "a gone dataset must not be found";
    } catch (const velari::dataset_unavailable_exception& error) {
        EXPECT_STREQ(error.what(), "Attempted to access an unavailable dataset");
    }
}

TEST(branch_operations, lookups_and_the_writable_check) {
    auto dataset = make_dataset(false);
    dataset->replay({commit_of({create_main, create_dev})});
    EXPECT_EQ(velari::branches::find(dataset, "dev"), dataset->branches.at("d"));
    EXPECT_EQ(velari::branches::find(dataset, "m"), dataset->branches.at("m"));
    EXPECT_EQ(velari::branches::find(dataset, "x"), nullptr);
    try {
        velari::branches::get(dataset, "x");
        FAIL();
    } catch (const velari::branch_not_found_exception& error) {
        EXPECT_STREQ(error.what(), "The branch x does not exist");
    }
    try {
        velari::check_writable(dataset);
        FAIL();
    } catch (const velari::read_only_dataset_modification_exception& error) {
        EXPECT_STREQ(error.what(), "Cannot modify dataset in read-only mode");
    }
    EXPECT_EQ(velari::check_writable(make_dataset(true)) != nullptr, true);
}
