#include "legacy_test.hpp"

#include <gtest/gtest.h>

namespace {

const bool runtime_ready = (velari_test::use_storage_runtime(), true);

using legacy_test::checkout;
using legacy_test::checked_out;
namespace fixture = legacy_test::fixture;

const std::string empty_history = "Invalid version control state, branch or commit has empty history.";

class dataset_test : public ::testing::TestWithParam<std::string> {
protected:
    legacy_test::location at = legacy_test::make_location(GetParam());
};

INSTANTIATE_TEST_SUITE_P(locations, dataset_test, ::testing::ValuesIn(legacy_test::location_kinds));

std::vector<std::string> keys_of(const std::vector<std::shared_ptr<mirel::tensor>>& tensors) {
    std::vector<std::string> keys;
    for (const auto& t : tensors) {
        keys.push_back(t->key());
    }
    return keys;
}

TEST_P(dataset_test, checkouts_resolve_branches_and_commits_to_chains) {
    auto files = at.files();
    // main: c1 <- c2 <- c3 above the root; "side" branches off c1 with s1; "lost" is recorded but
    // on no branch.
    auto history = fixture::version_control_info(
        {{"main", "c3"}, {"side", "s1"}},
        {{std::string(fixture::root_commit), ""}, {"c1", std::string(fixture::root_commit)}, {"c2", "c1"},
         {"c3", "c2"}, {"s1", "c1", "side"}, {"lost", "c2"}});
    files.put("version_control_info.json", history);
    for (const std::string commit : {"", "c1", "c2", "c3", "s1"}) {
        files.put(fixture::writer::prefix(commit) + "dataset_meta.json", fixture::dataset_meta({}));
    }
    const auto ds = at.open();
    struct chain_case {
        std::string name;
        std::vector<std::string> chain;
    };
    const chain_case cases[] = {
        {"main", {"c3", "c2", "c1", ""}},
        {"side", {"s1", "c1", ""}},
        {"c2", {"c2", "c1", ""}},
        {"", {""}},
        {std::string(fixture::root_commit), {""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(checked_out(ds, c.name)->chain, c.chain);
    }
    for (const std::string name : {"lost", "nowhere"}) {
        const auto result = checkout(ds, name);
        EXPECT_EQ(result.checkpoint, nullptr);
        EXPECT_EQ(legacy_test::describe<mirel::exception>(result.error).message, empty_history);
    }
}

TEST_P(dataset_test, without_version_control_main_is_the_root) {
    auto files = at.files();
    files.put("dataset_meta.json", fixture::dataset_meta({"a"}));
    for (const std::string empty : {"", "{}", "[]", "null"}) {
        SCOPED_TRACE(empty);
        if (!empty.empty()) {
            files.put("version_control_info.json", empty);
        }
        const auto ds = at.open();
        const auto c = checked_out(ds, "main");
        EXPECT_EQ(c->chain, std::vector<std::string>{""});
        EXPECT_EQ(keys_of(c->tensors), std::vector<std::string>{"a"});
    }
}

// A parent loop or a parent without a record used to hang the tree builder or read a missing
// record; such a branch is left out and the others keep working.
TEST_P(dataset_test, broken_histories_leave_only_their_branch_out) {
    auto& sink = legacy_test::warning_sink::instance();
    auto files = at.files();
    files.put("version_control_info.json",
              fixture::version_control_info({{"main", "c1"}, {"loop", "l2"}, {"orphan", "o1"}, {"tip", "ghost"}},
                                            {{std::string(fixture::root_commit), ""},
                                             {"c1", std::string(fixture::root_commit)},
                                             {"l1", "l2"},
                                             {"l2", "l1"},
                                             {"o1", "missing"}}));
    files.put("dataset_meta.json", fixture::dataset_meta({}));
    files.put("versions/c1/dataset_meta.json", fixture::dataset_meta({}));
    sink.take();
    const auto ds = at.open();
    auto warnings = sink.take();
    std::sort(warnings.begin(), warnings.end());
    ASSERT_EQ(warnings.size(), 3u);
    EXPECT_EQ(warnings[0], "Branch 'loop' of version_control_info.json is left out: commit 'l2' is its own ancestor.");
    EXPECT_EQ(warnings[1], "Branch 'orphan' of version_control_info.json is left out: commit 'missing' has no record.");
    EXPECT_EQ(warnings[2], "Branch 'tip' of version_control_info.json is left out: commit 'ghost' has no record.");
    for (const std::string name : {"loop", "orphan", "tip", "l1", "o1"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(legacy_test::describe<mirel::exception>(checkout(ds, name).error).message, empty_history);
    }
    EXPECT_EQ(checked_out(ds, "main")->chain, (std::vector<std::string>{"c1", ""}));
    EXPECT_EQ(checked_out(ds, "")->chain, std::vector<std::string>{""});
}

TEST_P(dataset_test, a_current_format_dataset_is_refused_even_with_commit_metadata) {
    auto files = at.files();
    files.put("dataset_meta.json", fixture::dataset_meta({"a"}));
    files.put("_velari_log/_meta/0000000001c00000000.jsonl", "{}\n");
    const auto ds = at.open();
    for (int attempt = 0; attempt < 2; ++attempt) {
        const auto result = checkout(ds, "main");
        ASSERT_NE(result.checkpoint, nullptr);
        EXPECT_TRUE(result.checkpoint->tensors.empty());
        EXPECT_EQ(legacy_test::describe<mirel::exception>(result.error).message,
                  "Velari V4 datasets are not supported in our App yet.")
            << "a later checkout reports the refusal again, attempt " << attempt;
    }
    EXPECT_EQ(at.reader->count("dataset_meta.json"), 0u);

    // A probe that fails is no refusal: the commit's own file decides.
    auto probing = legacy_test::make_location(GetParam());
    probing.files().put("dataset_meta.json", fixture::dataset_meta({"a"}));
    probing.reader->fail_lengths = true;
    EXPECT_EQ(keys_of(checked_out(probing.open(), "main")->tensors), std::vector<std::string>{"a"});
}

TEST_P(dataset_test, a_missing_commit_meta_fails_until_it_is_written) {
    const auto ds = at.open();
    const auto first = checkout(ds, "main");
    ASSERT_NE(first.checkpoint, nullptr) << "the checkpoint comes with the error";
    const auto error = legacy_test::describe<mirel::dataset_not_found>(first.error);
    EXPECT_EQ(error.message, "Dataset '" + at.reader->url() + "' not_found");
    EXPECT_EQ(error.details.at("resource"), at.reader->url());
    EXPECT_EQ(error.details.at("reason"), "dataset_meta.json not found");

    at.files().put("dataset_meta.json", fixture::dataset_meta({"a", "b"}));
    const auto second = checked_out(ds, "main");
    EXPECT_EQ(keys_of(second->tensors), (std::vector<std::string>{"a", "b"}));
}

TEST_P(dataset_test, commit_meta_lists_hidden_tensors_and_display_names) {
    auto files = at.files();
    files.put("version_control_info.json", fixture::linear_history(1));
    files.put("versions/c1/dataset_meta.json",
              R"({"tensors": ["a", "b", "c", 5], "hidden_tensors": ["b", "zz"],
                  "tensor_names": {"Alpha": "a", "Other": "a", "Num": 3, "Gamma": "c"}})");
    files.put("dataset_meta.json", R"({"tensors": ["a"], "hidden_tensors": {}, "tensor_names": []})");
    const auto ds = at.open();
    const auto c1 = checked_out(ds, "main");
    ASSERT_EQ(c1->tensors.size(), 2u);
    EXPECT_EQ(c1->tensors[0]->name(), "Alpha");
    EXPECT_EQ(c1->tensors[1]->name(), "Gamma");
    ASSERT_EQ(c1->hidden_tensors.size(), 1u);
    EXPECT_EQ(c1->hidden_tensors[0]->name(), "b");
    EXPECT_EQ(c1->tensor("b")->key(), "b");
    EXPECT_EQ(c1->tensor("Alpha")->key(), "a");
    try {
        c1->tensor("x");
        ADD_FAILURE() << "found";
    } catch (const mirel::exception& e) {
        EXPECT_STREQ(e.what(), "Tensor 'x' does not exist in the dataset.");
    }
    EXPECT_EQ(at.reader->count("versions/c1/dataset_meta.json"), 1u);

    // The root's own file lists only a; its placeholders for b and c came from the c1 checkout.
    const auto root = checked_out(ds, "");
    EXPECT_EQ(keys_of(root->tensors), std::vector<std::string>{"a"});
    EXPECT_TRUE(root->hidden_tensors.empty());
}

TEST_P(dataset_test, second_checkout_of_a_loaded_commit_reads_nothing) {
    auto files = at.files();
    files.put("version_control_info.json", fixture::linear_history(2));
    files.put("versions/c2/dataset_meta.json", fixture::dataset_meta({"a", "b"}));
    const auto ds = at.open();
    const auto first = checked_out(ds, "main");
    at.reader->clear();
    const auto second = checked_out(ds, "main");
    EXPECT_TRUE(at.reader->requests().empty());
    EXPECT_EQ(keys_of(second->tensors), keys_of(first->tensors));
    const auto placeholders = legacy_test::on_main([&] { return ds->commit_entries.at("c1")->hidden_tensors.size(); });
    EXPECT_EQ(placeholders, 2u) << "placeholders are added once";
}

TEST_P(dataset_test, unsafe_tensor_keys_fail_the_commit_load) {
    at.files().put("dataset_meta.json", fixture::dataset_meta({"a", "../../etc"}));
    const auto ds = at.open();
    const auto result = checkout(ds, "main");
    const auto error = legacy_test::describe<mirel::dataset_corrupted>(result.error);
    EXPECT_EQ(error.message, "dataset_corrupted");
    EXPECT_EQ(error.details.at("reason"), "dataset_meta.json names an unsafe storage key part '../../etc'");
    EXPECT_TRUE(result.checkpoint->tensors.empty());
}

TEST_P(dataset_test, top_level_files_fill_the_dataset) {
    auto files = at.files();
    files.put("linked_creds.json", R"({"creds_keys": ["a", 3, "b"], "used_creds_keys": "x"})");
    files.put("visualizer.json", R"({"layout": [1]})");
    files.put("version_control_info.json", "not json");
    const auto ds = at.open();
    legacy_test::on_main([&] {
        EXPECT_EQ(ds->creds_keys, (std::vector<std::string>{"a", "b"}));
        EXPECT_TRUE(ds->used_creds_keys.empty());
        EXPECT_TRUE(ds->managed_creds_keys.empty());
        EXPECT_EQ(ds->visualizer.to_string(), R"({"layout":[1]})");
        EXPECT_TRUE(ds->version_control.branches.contains("main")) << "an unreadable file keeps the default";
        return 0;
    });
}

}  // namespace

namespace {

// Rebuilding a commit's lists from its file keeps the entry objects of keys still listed.
TEST(commit_entry, reload_moves_entries_between_lists) {
    auto at = legacy_test::make_location("mem");
    auto ds = mirel::dataset::create(at.reader);
    mirel::impl::commit_entry entry(ds.get(), "c1");
    mirel::impl::tensor_list pool;
    entry.apply_dataset_meta(qen::const_json::parse(R"({"tensors": ["a", "b"], "hidden_tensors": null})"), pool);
    ASSERT_EQ(entry.tensors.size(), 2u);
    const auto a = entry.tensors[0];
    const auto b = entry.tensors[1];
    pool = std::move(entry.tensors);
    entry.tensors.clear();
    entry.apply_dataset_meta(
        qen::const_json::parse(R"({"tensors": ["c", "b", "a"], "hidden_tensors": ["b"], "tensor_names": {"B": "b"}})"),
        pool);
    ASSERT_EQ(entry.tensors.size(), 2u);
    EXPECT_EQ(entry.tensors[1], a);
    EXPECT_EQ(entry.tensors[0]->storage_key, "c");
    ASSERT_EQ(entry.hidden_tensors.size(), 1u);
    EXPECT_EQ(entry.hidden_tensors[0], b);
    EXPECT_EQ(b->display_name, "B");
    EXPECT_TRUE(pool.empty());
}

}  // namespace
