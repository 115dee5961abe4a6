#include "container_fixture.hpp"

#include "dataset/container/compaction.hpp"
#include "log/names.hpp"
#include "log/ops/block_ops.hpp"
#include "storage/errors.hpp"

#include <filesystem>

#include <set>

namespace container_test {
namespace {

const bool runtime_registered = [] {
    velari_test::use_storage_runtime();
    tavrel::operation_registry::build();
    return true;
}();

using row_values = heimdall::dataset::row_values;

std::shared_ptr<velari::data_container> open_main(const std::shared_ptr<velari::dataset>& dataset) {
    return wait(velari::checkout_branch(dataset, "main"));
}

std::shared_ptr<velari::data_container> reopen(const std::shared_ptr<storage::writer>& writer) {
    return open_main(wait(velari::open_dataset(writer)));
}

// The rows of the two columns ("value" int64, "name" text) in row order.
std::vector<std::pair<std::int64_t, std::string>> rows_of(velari::data_container& container) {
    std::vector<std::pair<std::int64_t, std::string>> rows;
    for (std::int64_t r = 0; r < container.size(); ++r) {
        rows.emplace_back(nd::eval(wait(container.column_at(0).request_sample(r))).value<std::int64_t>(0),
                          text_of(wait(container.column_at(1).request_sample(r))));
    }
    return rows;
}

void append(velari::data_container& container, std::int64_t value) {
    wait(container.append_row(row_values{{"value", nd::array::scalar<std::int64_t>(value)},
                                         {"name", nd::array::from_string("row " + std::to_string(value))}}));
}

// The add-block operations of the branch's current snapshot and whether a merged file is among them.
struct layout {
    std::set<std::uint32_t> blocks;
    std::size_t merged_files = 0;
    std::size_t commits = 0;
};
layout layout_of(velari::data_container& container) {
    layout out;
    for (const auto& record : container.snapshot->raw->effective) {
        if (record->file) {
            ++out.commits;
            out.merged_files += tavrel::kind_of(record->file->path) == 'o' ? 1 : 0;
        }
        for (const auto& op : record->operations) {
            if (const auto* add = dynamic_cast<const velari::impl::add_block_op*>(op.get())) {
                out.blocks.insert(add->block_id);
            }
        }
    }
    return out;
}

// Fold the branch's tail of small commits as the log does when the tail has grown large.
void compact(velari::data_container& container) {
    wait(container.log->compact_small_commits(velari::compact_small_commits(velari::make_compaction_context(container)),
                                              container.snapshot->raw));
}

// A branch whose schema commit is followed by small commits of 3, 4 and 5 rows, and (when asked)
// a commit that deletes and updates rows of those small commits.
std::shared_ptr<velari::data_container> branch_with_small_commits(const std::shared_ptr<storage::writer>& writer,
                                                                  bool edits) {
    auto container = open_main(wait(velari::create_dataset(writer)));
    container->indexing_mode = velari::indexing_mode::Off;
    container->add_column("value", velari_core::type::generic(nd::type::scalar(nd::dtype::int64)));
    container->add_column("name", velari_core::type::text());
    wait(container->commit());
    std::int64_t next = 0;
    for (const int count : {3, 4, 5}) {
        for (int i = 0; i < count; ++i) {
            append(*container, next++);
        }
        wait(container->commit());
    }
    if (edits) {
        container->delete_rows(std::vector<std::int64_t>{1, 4});  // rows of the 3- and 4-row commits
        wait(container->column_at(0).set_value(8, nd::array::scalar<std::int64_t>(100)));
        wait(container->commit());
        // A later update finds its rows where the deletions moved them.
        wait(container->column_at(1).set_value(9, nd::array::from_string("last")));
        wait(container->column_at(0).set_value(0, nd::array::scalar<std::int64_t>(-1)));
        wait(container->commit());
    }
    return container;
}

TEST(small_commit_compaction, folds_the_tail_into_one_block_whose_rows_read_back_equal) {
    for (const bool edits : {false, true}) {
        SCOPED_TRACE(edits ? "with deletions and updates" : "appends only");
        auto writer = storage::memory_writer::scratch();
        auto container = branch_with_small_commits(writer, edits);
        const auto before = rows_of(*container);
        ASSERT_EQ(before.size(), edits ? 10U : 12U);
        if (edits) {
            std::vector<std::int64_t> values;
            for (const auto& [value, name] : before) {
                values.push_back(value);
            }
            EXPECT_EQ(values, (std::vector<std::int64_t>{-1, 2, 3, 5, 6, 7, 8, 9, 100, 11}));
            EXPECT_EQ(before[9].second, "last");
            EXPECT_EQ(before[8].second, "row 10");
        }
        ASSERT_EQ(layout_of(*container).blocks.size(), 3U);

        compact(*container);

        auto reopened = reopen(writer);
        EXPECT_EQ(rows_of(*reopened), before);
        const auto after = layout_of(*reopened);
        EXPECT_EQ(after.merged_files, 1U);
        EXPECT_EQ(after.commits, 1U);  // the merged file stands for every small commit
        if (!edits) {
            EXPECT_EQ(after.blocks.size(), 1U);
        }
        // The folded rows take new ids: the branch keeps growing from them.
        reopened->indexing_mode = velari::indexing_mode::Off;
        append(*reopened, 42);
        wait(reopened->commit());
        auto last = reopen(writer);
        auto expected = before;
        expected.emplace_back(42, "row 42");
        EXPECT_EQ(rows_of(*last), expected);
    }
}

TEST(small_commit_compaction, a_tail_of_one_small_commit_yields_nothing_to_write) {
    auto writer = storage::memory_writer::scratch();
    auto container = open_main(wait(velari::create_dataset(writer)));
    container->add_column("value", velari_core::type::generic(nd::type::scalar(nd::dtype::int64)));
    wait(container->commit());
    const auto folded = wait(velari::run_small_commit_compaction(velari::make_compaction_context(*container),
                                                                 container->snapshot));
    EXPECT_EQ(folded, nullptr);
}

TEST(small_commit_compaction, a_failed_compaction_leaves_the_branch_as_it_was) {
    auto writer = std::make_shared<failing_writer>(storage::memory_writer::scratch());
    auto container = branch_with_small_commits(writer, true);
    const auto before = rows_of(*container);
    const auto shape = layout_of(*container);

    writer->fail_data_writes = true;
    EXPECT_THROW(compact(*container), std::runtime_error);
    writer->fail_data_writes = false;

    auto reopened = reopen(writer);
    EXPECT_EQ(rows_of(*reopened), before);
    const auto after = layout_of(*reopened);
    EXPECT_EQ(after.merged_files, 0U);
    EXPECT_EQ(after.commits, shape.commits);
    EXPECT_EQ(after.blocks, shape.blocks);
    // The branch still takes commits.
    append(*reopened, 7);
    wait(reopened->commit());
    EXPECT_EQ(reopen(writer)->size(), static_cast<std::int64_t>(before.size()) + 1);
}

TEST(small_commit_compaction, commits_hand_the_fold_to_the_log_once_the_tail_has_grown_large) {
    auto writer = storage::memory_writer::scratch();
    auto container = open_main(wait(velari::create_dataset(writer)));
    container->indexing_mode = velari::indexing_mode::Off;
    container->add_column("value", velari_core::type::generic(nd::type::scalar(nd::dtype::int64)));
    container->add_column("name", velari_core::type::text());
    wait(container->commit());
    // Each commit file carries a large metadata entry, so that a few small commits reach the
    // size at which the log folds its tail.
    const std::string notes(30000, 'n');  // below the size of a small commit
    for (std::int64_t commit = 0; commit < 9; ++commit) {
        append(*container, commit);
        append(*container, commit + 10);
        container->set_column_metadata(container->column_id("name"), "notes " + std::to_string(commit),
                                       qen::json(notes));
        wait(container->commit());
    }
    const auto before = rows_of(*container);

    auto reopened = reopen(writer);
    EXPECT_EQ(layout_of(*reopened).merged_files, 1U);
    EXPECT_EQ(layout_of(*reopened).blocks.size(), 1U);
    EXPECT_EQ(rows_of(*reopened), before);
    const auto& metadata = reopened->column_at(1).metadata();
    for (std::int64_t commit = 0; commit < 9; ++commit) {
        const auto key = "notes " + std::to_string(commit);
        EXPECT_EQ(metadata.get(key).as_string(), notes) << key;
    }
}

// The data files below a local folder (everything outside the log's folder).
std::set<std::string> data_files(const std::filesystem::path& root) {
    std::set<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        const auto path = entry.path().string();
        if (entry.is_regular_file() && path.find("_velari_log") == std::string::npos) {
            files.insert(path);
        }
    }
    return files;
}

TEST(small_commit_compaction, a_missing_data_file_fails_the_fold_and_writes_nothing) {
    auto writer = fresh_location(location_kind::local_folder);
    const std::filesystem::path root(writer->url().substr(writer->url().find('/')));
    auto container = branch_with_small_commits(writer, false);
    auto files = data_files(root);
    ASSERT_FALSE(files.empty());
    const auto missing = *files.begin();
    std::filesystem::remove(missing);
    files.erase(missing);

    EXPECT_THROW(compact(*container), storage::storage_key_not_found);
    EXPECT_EQ(data_files(root), files);
    EXPECT_EQ(layout_of(*reopen(writer)).merged_files, 0U);
}

// A snapshot of the branch whose commit list holds commit files of these names.
std::shared_ptr<tavrel::snapshot> snapshot_with_files(const velari::data_container& container,
                                                      const std::vector<std::string>& names) {
    auto raw = std::make_shared<tavrel::raw_snapshot>();
    raw->branch = container.snapshot->raw->branch;
    raw->commits.push_back(std::make_shared<tavrel::commit>());  // the branch's creation record: no file
    for (const auto& name : names) {
        auto record = std::make_shared<tavrel::commit>();
        record->file = tavrel::commit_file{"_velari_log/main/" + name, std::nullopt, std::nullopt};
        raw->commits.push_back(std::move(record));
    }
    return std::make_shared<tavrel::snapshot>(raw);
}

TEST(small_commit_compaction, a_merged_commit_of_client_zero_turns_automatic_index_building_off) {
    using mode = velari::indexing_mode;
    struct case_ {
        std::vector<std::string> names;
        mode held;
        mode captured;
    };
    const std::vector<case_> cases = {
        {{"0000000001m00000000.jsonl", "0000000003o00000000.jsonl"}, mode::Automatic, mode::Off},
        {{"0000000003o00000001.jsonl"}, mode::Automatic, mode::Automatic},  // merged from version 1
        {{"0000000001m00000000.jsonl"}, mode::Automatic, mode::Automatic},
        {{"0000000003o00000000.jsonl"}, mode::Always, mode::Always},
        {{"0000000003o00000000.jsonl"}, mode::Off, mode::Off},
    };
    auto container = open_main(wait(velari::create_dataset(storage::memory_writer::scratch())));
    const auto original = container->snapshot;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.names.back());
        container->snapshot = snapshot_with_files(*container, c.names);
        container->indexing_mode = c.held;
        const auto context = velari::make_compaction_context(*container);
        EXPECT_EQ(context.indexing_mode, c.captured);
        EXPECT_EQ(context.log, container->log);
    }
    container->snapshot = snapshot_with_files(*container, {"o.jsonl"});
    container->indexing_mode = mode::Automatic;
    try {
        velari::make_compaction_context(*container);
        ADD_FAILURE() << "a short commit file name was accepted";
    } catch (const std::out_of_range& error) {
        EXPECT_STREQ(error.what(), "string_view::substr");
    }
    container->snapshot = original;
}

}  // namespace
}  // namespace container_test
