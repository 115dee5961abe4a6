#include "push_fixture.hpp"

#include "log/errors.hpp"
#include "storage/azure/writer.hpp"
#include "storage/azure/azurite.hpp"

#include <chrono>
#include <filesystem>

namespace push_test {
namespace {

using container_test::location_kind;
namespace fs = std::filesystem;

struct local_folder {
    std::shared_ptr<storage::writer> writer;
    fs::path root;
};

local_folder make_local_folder() {
    static container_test::scratch_folders folders;
    auto root = folders.make();
    return {std::make_shared<storage::filesystem_writer>(root.string() + "/"), root};
}

// Set a file's modification time to `age` before now.
void age_file(const fs::path& file, std::chrono::minutes age) {
    fs::last_write_time(file, fs::file_time_type::clock::now() - age);
}

TEST(dataset_push, brings_a_local_folder_up_to_date) {
    auto source = make_source(make_local_folder().writer);
    check_push_brings_target_up_to_date(source, make_local_folder().writer);
}

TEST(dataset_push, brings_a_memory_location_up_to_date) {
    auto source = make_source(storage::memory_writer::scratch());
    check_push_brings_target_up_to_date(source, storage::memory_writer::scratch());
}

TEST(dataset_push, brings_an_azure_container_up_to_date) {
    VELARI_REQUIRE_PEER(velari_test::azurite_environment(), peer);
    velari_test::azurite_client(*peer).create_container("push");
    const storage::options_map credentials = {{"account_key", velari_test::azurite_key},
                                              {"blob_endpoint", velari_test::azurite_endpoint(*peer)}};
    auto target = storage::make_azure_writer(velari_test::azurite_account + "/push/" + base::generate_uuid(),
                                             credentials, nullptr);
    auto source = make_source(make_local_folder().writer);
    check_push_brings_target_up_to_date(source, target);
}

TEST(dataset_push, from_a_dataset_view_reads_the_view_s_log_and_id) {
    auto source = make_source(storage::memory_writer::scratch());
    auto target = storage::memory_writer::scratch();
    copy_whole(source.writer, target);
    grow(source);
    auto view = wait(velari::open_dataset(source.writer->reader()));
    wait(velari::push(*view, target));
    EXPECT_EQ(rows_of(target->reader()), grown_rows());
}

// The source's main branch commits 3 and 4 (rows {4} and {5}) after make_source's two.
std::string main_folder(const source_dataset& source) {
    return "_velari_log/" + main_id(source);
}

void two_more_main_commits(source_dataset& source) {
    append_ids(*source.main, {4});
    wait(source.main->commit());
    append_ids(*source.main, {5});
    wait(source.main->commit());
}

// A target copied from the source after two more commits, without the source's second commit,
// and with its third commit written `third_age` before its fourth.
void target_without_second_commit(source_dataset& source, const local_folder& target, std::chrono::minutes third_age) {
    two_more_main_commits(source);
    copy_whole(source.writer, target.writer);
    const auto main = commit_files_of(target.writer).at(main_folder(source));
    ASSERT_EQ(main.size(), 4U);
    fs::remove(target.root / main[1]);
    age_file(target.root / main[0], std::chrono::minutes(120));
    age_file(target.root / main[2], third_age);
}

enum class outcome { pushed, refused, no_log };

struct refusal_case {
    std::string name;
    std::function<void(source_dataset&, const local_folder&)> prepare;
    outcome expected;
    std::string message;  // of a refusal; empty: the incompatible history
};

TEST(dataset_push, refuses_a_target_before_writing_and_passes_a_compatible_one) {
    const refusal_case cases[] = {
        {"empty target", [](source_dataset&, const local_folder&) {}, outcome::refused,
         "Can only push to an existing dataset"},
        {"data files without a log",
         [](source_dataset&, const local_folder& target) {
             wait(target.writer->write("data/chunk", base::read_buffer::from_string("bytes")));
         },
         outcome::no_log, ""},
        {"meta history without an id",
         [](source_dataset&, const local_folder& target) {
             tavrel::transaction content;
             content.operations.push_back(std::make_unique<velari::impl::set_min_reader_op>(4));
             wait(tavrel::tavrel::create(target.writer, std::move(content)));
         },
         outcome::refused, "Could not determine target dataset id"},
        {"another dataset",
         [](source_dataset& source, const local_folder& target) {
             // Even a target whose files are a prefix of the source's is another dataset.
             wait(velari::create_dataset(target.writer));
             (void)source;
         },
         outcome::refused, "Cannot push to a unique dataset"},
        {"a missing commit in the settled part of a branch",
         [](source_dataset& source, const local_folder& target) {
             target_without_second_commit(source, target, std::chrono::minutes(60));
         },
         outcome::refused, ""},
        {"identical listings", [](source_dataset& source, const local_folder& target) { copy_whole(source.writer, target.writer); },
         outcome::pushed, ""},
        {"a branch new at the source",
         [](source_dataset& source, const local_folder& target) {
             copy_whole(source.writer, target.writer);
             grow(source);
         },
         outcome::pushed, ""},
        {"a branch whose commits are all within ten minutes of its newest",
         [](source_dataset& source, const local_folder& target) {
             target_without_second_commit(source, target, std::chrono::minutes(5));
         },
         outcome::pushed, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto source = make_source(storage::memory_writer::scratch());
        const auto folder = make_local_folder();
        c.prepare(source, folder);
        const auto before = paths_of(folder.writer);
        const bool identical = before == paths_of(source.writer);
        auto target = std::make_shared<watching_writer>(folder.writer);
        auto pushed = velari::push(*source.dataset, target);
        switch (c.expected) {
        case outcome::pushed:
            wait(std::move(pushed));
            EXPECT_EQ(paths_of(folder.writer), paths_of(source.writer));
            if (identical) {
                EXPECT_EQ(target->writes.load(), 0);
            }
            EXPECT_EQ(rows_of(folder.writer->reader()), rows_of(source.writer->reader()));
            continue;
        case outcome::refused:
            EXPECT_EQ(wait_error<velari::push_exception>(std::move(pushed)),
                      c.message.empty() ? incompatible_message(*target) : c.message);
            break;
        case outcome::no_log:
            EXPECT_EQ(wait_error<tavrel::log_notexists_exception>(std::move(pushed)),
                      fmt::format("Dataset does not exist at path '{}'", tavrel::original_url(*folder.writer->reader())));
            break;
        }
        EXPECT_EQ(target->writes.load(), 0);
        EXPECT_EQ(paths_of(folder.writer), before);
    }
}

// Every commit folder of `target` holds the first commits of the source's same folder.
void expect_prefixes(const std::shared_ptr<storage::writer>& target, const std::shared_ptr<storage::writer>& source) {
    const auto ours = commit_files_of(source);
    for (const auto& [folder, files] : commit_files_of(target)) {
        SCOPED_TRACE(folder);
        ASSERT_TRUE(ours.contains(folder));
        const auto& all = ours.at(folder);
        ASSERT_LE(files.size(), all.size());
        EXPECT_TRUE(std::equal(files.begin(), files.end(), all.begin()));
    }
}

TEST(dataset_push_faults, an_interrupted_push_leaves_a_prefix_of_every_branch_and_a_second_push_completes_it) {
    for (int failing = 1; failing <= 5; ++failing) {
        SCOPED_TRACE(failing);
        auto source = make_source(storage::memory_writer::scratch());
        auto inner = storage::memory_writer::scratch();
        copy_whole(source.writer, inner);
        grow(source);  // five commit files: two on main, one on dev, two on the meta branch
        auto target = std::make_shared<watching_writer>(inner);
        target->fail_log_write = failing;
        EXPECT_THROW(wait(velari::push(*source.dataset, target)), std::runtime_error);
        expect_prefixes(inner, source.writer);
        // The meta branch, which names the other branches and their versions, comes last: the
        // first three writes are the data branches' commits.
        EXPECT_EQ(commit_files_of(inner).at("_velari_log/_meta").size(), failing == 5 ? 2U : 1U);
        wait(velari::push(*source.dataset, inner));
        EXPECT_EQ(paths_of(inner), paths_of(source.writer));
        EXPECT_EQ(rows_of(inner->reader()), grown_rows());
    }
}

TEST(dataset_push_faults, lock_and_reservation_files_stay_behind_and_a_log_like_data_folder_is_copied_as_data) {
    auto source = make_source(storage::memory_writer::scratch());
    auto target = storage::memory_writer::scratch();
    copy_whole(source.writer, target);
    grow(source);
    const auto main = main_folder(source);
    const std::vector<std::string> skipped = {
        main + "/1a2b3c4d_index.lock",
        main + "/0000000009r0000abcd.jsonl",
        "_velari_log/notes.txt",
        "_velari_log/" + std::string(60, 'x') + ".jsonl",
    };
    for (const auto& path : skipped) {
        wait(source.writer->write(path, base::read_buffer::from_string("{}")));
    }
    wait(source.writer->write("_velari_log_old/x", base::read_buffer::from_string("data")));
    // A data file both sides hold under one path is neither compared nor overwritten.
    wait(source.writer->write("chunks/shared", base::read_buffer::from_string("ours")));
    wait(target->write("chunks/shared", base::read_buffer::from_string("theirs")));

    wait(velari::push(*source.dataset, target));
    auto reader = target->reader();
    for (const auto& path : skipped) {
        EXPECT_FALSE(wait(reader->exists(path))) << path;
    }
    EXPECT_TRUE(wait(reader->exists("_velari_log_old/x")));
    EXPECT_EQ(wait(reader->read("chunks/shared", {0, 0}, storage::fetch_options{})).string_view(), "theirs");
    EXPECT_EQ(commit_files_of(target), commit_files_of(source.writer));
    EXPECT_EQ(rows_of(reader), grown_rows());
}

TEST(dataset_push_faults, a_version_the_target_holds_under_another_name_is_refused) {
    auto source = make_source(storage::memory_writer::scratch());
    auto inner = storage::memory_writer::scratch();
    copy_whole(source.writer, inner);
    append_ids(*source.main, {4});
    wait(source.main->commit());
    const auto added = commit_files_of(source.writer).at(main_folder(source)).back();
    ASSERT_EQ(tavrel::kind_of(added), 'm');
    std::string taken = added;
    tavrel::set_kind(taken, 'c');
    wait(inner->write(taken, base::read_buffer::from_string("{\"commit\":{}}\n")));

    auto target = std::make_shared<watching_writer>(inner);
    // Messages name the target without its credentials.
    target->reported_options = {{"original_url", "https://user:secret@host/data/ds?sig=secret"}};
    const auto before = paths_of(inner);
    EXPECT_EQ(wait_error<velari::push_exception>(velari::push(*source.dataset, target)),
              "Cannot push to https://<redacted>@host/data/ds?<redacted> because the transaction history is "
              "incompatible");
    EXPECT_EQ(target->writes.load(), 0);
    EXPECT_EQ(paths_of(inner), before);
}

TEST(dataset_push_faults, a_merged_file_over_small_commits_the_target_holds_passes) {
    auto source = make_source(storage::memory_writer::scratch());
    // Small meta commits until the log merges them into one file.
    for (int i = 0; i < 12 && tavrel::kind_of(commit_files_of(source.writer).at("_velari_log/_meta").back()) != 'o';
         ++i) {
        commit_metadata(source.dataset, "key" + std::to_string(i), std::string(30000, 'a' + i));
    }
    const auto meta = commit_files_of(source.writer).at("_velari_log/_meta");
    const auto merged = std::find_if(meta.begin(), meta.end(), [](const std::string& path) {
        return tavrel::kind_of(path) == 'o';
    });
    ASSERT_NE(merged, meta.end());
    // The target holds every small commit of the merged file's version, but not the merged file.
    auto target = storage::memory_writer::scratch();
    copy_whole(source.writer, target);
    wait(target->remove(*merged));

    wait(velari::push(*source.dataset, target));
    EXPECT_EQ(paths_of(target), paths_of(source.writer));
    auto view = wait(velari::open_dataset(target->reader()));
    EXPECT_EQ(view->state().metadata.serialize(), source.dataset->metadata.serialize());
}

TEST(dataset_push_faults, a_target_that_committed_its_own_version_is_refused) {
    auto source = make_source(storage::memory_writer::scratch());
    auto inner = storage::memory_writer::scratch();
    copy_whole(source.writer, inner);
    // Both sides commit version 3 of main; only the source goes on to version 4.
    auto theirs = wait(velari::checkout_branch(wait(velari::open_dataset(inner)), "main"));
    append_ids(*theirs, {100});
    wait(theirs->commit());
    append_ids(*source.main, {4});
    wait(source.main->commit());
    append_ids(*source.main, {5});
    wait(source.main->commit());
    const auto ours = commit_files_of(source.writer).at(main_folder(source));
    const auto held = commit_files_of(inner).at(main_folder(source));
    ASSERT_EQ(held.back(), ours[ours.size() - 2]);  // one name, two commits

    auto target = std::make_shared<watching_writer>(inner);
    const auto before = paths_of(inner);
    EXPECT_EQ(wait_error<velari::push_exception>(velari::push(*source.dataset, target)), incompatible_message(*target));
    EXPECT_EQ(target->writes.load(), 0);
    EXPECT_EQ(paths_of(inner), before);
    EXPECT_EQ(rows_of(inner->reader()).branches.at("main"), (std::vector<std::int64_t>{1, 2, 3, 100}));
}

TEST(dataset_push_faults, a_commit_written_at_the_target_during_the_push_is_refused_before_any_commit_file) {
    auto source = make_source(storage::memory_writer::scratch());
    auto inner = storage::memory_writer::scratch();
    copy_whole(source.writer, inner);
    commit_metadata(source.dataset, "owner", "source");
    append_ids(*source.main, {4});
    wait(source.main->commit());

    auto target = std::make_shared<watching_writer>(inner);
    // Another client commits to the target's meta branch while the data files are copied.
    target->before_first_data_write = [inner]() {
        return velari::open_dataset(std::shared_ptr<storage::writer>(inner))
            .then([](std::shared_ptr<velari::dataset> theirs) {
                velari::set_metadata(*theirs, "owner", qen::json("target"));
                return theirs->owner->commit_meta_operation(*theirs, std::nullopt).then([theirs] {});
            });
    };
    EXPECT_EQ(wait_error<velari::push_exception>(velari::push(*source.dataset, target)), incompatible_message(*target));
    EXPECT_EQ(target->log_writes.load(), 0);
    auto view = wait(velari::open_dataset(inner->reader()));
    EXPECT_EQ(view->state().metadata.get("owner").as_string(), "target");
    EXPECT_EQ(rows_of(inner->reader()).branches.at("main"), (std::vector<std::int64_t>{1, 2, 3}));
}

TEST(dataset_push, fails_with_the_error_of_a_data_copy_and_writes_no_commit_file) {
    auto source = make_source(storage::memory_writer::scratch());
    auto inner = storage::memory_writer::scratch();
    copy_whole(source.writer, inner);
    grow(source);
    auto target = std::make_shared<watching_writer>(inner);
    target->before_first_data_write = [] {
        return async::make_error_promise<void>(std::make_exception_ptr(std::runtime_error("disk full")));
    };
    const auto before = commit_files_of(inner);
    EXPECT_EQ(wait_error<std::runtime_error>(velari::push(*source.dataset, target)), "disk full");
    EXPECT_EQ(target->log_writes.load(), 0);
    EXPECT_EQ(commit_files_of(inner), before);
}

}  // namespace
}  // namespace push_test
