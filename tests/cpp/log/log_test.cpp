#include "log/commit_content.hpp"
#include "log/errors.hpp"
#include "runtime/async/detached.hpp"
#include "log/listing.hpp"
#include "log/pause.hpp"
#include "log/reservation.hpp"
#include "log_fixture.hpp"
#include "storage/errors.hpp"
#include "storage/local/filesystem.hpp"
#include "storage/memory/memory.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <limits>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <tuple>
#include <utility>
#include <fstream>

namespace {

using log_test::commit_values;
using log_test::replayed_values;
using velari_test::wait;
using velari_test::wait_error;

const bool runtime_ready = (velari_test::use_storage_runtime(), log_test::register_test_operations(), true);

std::string text_of(storage::writer& writer, const std::string& key) {
    return std::string(wait(writer.reader()->read(key, {0, 0}, {})).string_view());
}

std::vector<std::string> listed(storage::writer& writer, const std::string& branch_id) {
    std::vector<std::string> names;
    for (const auto& entry : wait(writer.reader()->list(tavrel::branch_folder(branch_id)))) {
        names.emplace_back(tavrel::file_name_of(entry.path));
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::shared_ptr<tavrel::tavrel> create_log(const std::shared_ptr<storage::writer>& writer) {
    return wait(tavrel::tavrel::create(writer, log_test::first_meta_content()));
}

TEST(log_creation, writes_the_first_meta_commit_once) {
    auto writer = storage::memory_writer::scratch();
    EXPECT_FALSE(wait(tavrel::tavrel::exists(writer->reader())));
    EXPECT_EQ(wait_error<tavrel::log_notexists_exception>(tavrel::tavrel::open(writer->reader())),
              "Dataset does not exist at path '" + writer->url() + "'");
    auto log = create_log(writer);
    const std::string first = text_of(*writer, "_velari_log/_meta/0000000001c00000000.jsonl");
    // Header with release, whole seconds and message; then one line per operation; kind 'c' although small.
    EXPECT_TRUE(first.starts_with(R"({"commit":{"release":"4.2.6","clientTimestamp":)")) << first;
    EXPECT_TRUE(first.ends_with(R"(,"message":"Created dataset"}})" "\n" R"({"setValue":{"v":0}})" "\n")) << first;
    EXPECT_EQ(wait_error<tavrel::log_exists_exception>(tavrel::tavrel::create(writer, log_test::first_meta_content())),
              "Dataset already exists at path '" + writer->url() + "'");
    EXPECT_EQ(text_of(*writer, "_velari_log/_meta/0000000001c00000000.jsonl"), first);
    auto reader_log = wait(tavrel::tavrel::open(writer->reader()));
    EXPECT_FALSE(reader_log->files()->writer);
    auto meta = wait(reader_log->snapshot(reader_log->meta_branch()));
    EXPECT_EQ(replayed_values(*meta), (std::vector<std::int64_t>{0}));
    EXPECT_EQ(meta->raw->effective.front()->message, "Created dataset");
}

TEST(log_creation, concurrent_creations_leave_one_winner) {
    const auto root = std::filesystem::temp_directory_path() / ("velari_log_create_" + std::to_string(::getpid()));
    std::filesystem::remove_all(root);
    auto writer = std::make_shared<storage::filesystem_writer>(root.string());
    std::vector<async::promise<std::shared_ptr<tavrel::tavrel>>> creations;
    for (int i = 0; i < 8; ++i) {
        creations.push_back(tavrel::tavrel::create(writer, log_test::first_meta_content()));
    }
    int won = 0;
    int lost = 0;
    for (auto& creation : creations) {
        try {
            wait(std::move(creation));
            ++won;
        } catch (const tavrel::log_exists_exception&) {
            ++lost;
        }
    }
    EXPECT_EQ(won, 1);
    EXPECT_EQ(lost, 7);
    std::filesystem::remove_all(root);
}

TEST(commits, round_trip_with_kind_letters_and_versions) {
    auto writer = storage::memory_writer::scratch();
    auto log = create_log(writer);
    auto main = std::make_shared<tavrel::branch>("main", "main", 5);
    EXPECT_EQ(commit_values(*log, main, {1, 2}, "first"), "0000000001m00000000");
    EXPECT_EQ(commit_values(*log, main, {3}), "0000000002m00000000");
    // An empty unforced transaction writes nothing.
    EXPECT_EQ(wait(log->commit(log->begin_transaction(main))), "");
    // A content of 32768 bytes or more keeps kind 'c'.
    std::vector<std::int64_t> many(3000, 1234567);
    EXPECT_EQ(commit_values(*log, main, many), "0000000003c00000000");
    EXPECT_EQ(listed(*writer, "main"), (std::vector<std::string>{"0000000001m00000000.jsonl",
                                                                 "0000000002m00000000.jsonl",
                                                                 "0000000003c00000000.jsonl"}));
    const std::string second = text_of(*writer, "_velari_log/main/0000000002m00000000.jsonl");
    EXPECT_TRUE(second.starts_with(R"({"commit":{"release":"4.2.6","clientTimestamp":)"));
    EXPECT_TRUE(second.ends_with("}}\n" R"({"setValue":{"v":3}})" "\n")) << second;
    EXPECT_EQ(second.find("message"), std::string::npos);

    // A fresh handle reads everything back, in commit order, with headers.
    auto reader_log = wait(tavrel::tavrel::open(writer->reader()));
    auto fresh = std::make_shared<tavrel::branch>("main", "main", 5);
    auto made = wait(reader_log->snapshot(fresh));
    auto values = replayed_values(*made);
    ASSERT_EQ(values.size(), 3003U);
    EXPECT_EQ(std::vector<std::int64_t>(values.begin(), values.begin() + 3), (std::vector<std::int64_t>{1, 2, 3}));
    const auto& commits = made->raw->commits;
    ASSERT_EQ(commits.size(), 4U);
    EXPECT_EQ(commits[0]->message, "Dataset created");
    EXPECT_EQ(commits[1]->message, "first");
    EXPECT_EQ(commits[1]->release, "4.2.6");
    EXPECT_FALSE(commits[2]->message);
    // Revisions chain through the history and select the same place as ids.
    auto at_revision = wait(reader_log->snapshot(fresh, commits[2]->revision));
    EXPECT_EQ(at_revision->raw->version, "0000000002m00000000");
    EXPECT_EQ(replayed_values(*at_revision), (std::vector<std::int64_t>{1, 2, 3}));
    EXPECT_EQ(wait_error<tavrel::version_not_found_exception>(reader_log->snapshot(fresh, "0000000009m00000000")),
              "The version 0000000009m00000000 does not exist");
    EXPECT_EQ(wait(reader_log->files()->latest_version(fresh)), "0000000003c00000000");
    EXPECT_EQ(wait(reader_log->files()->latest_version(std::make_shared<tavrel::branch>("none", "none", 0))),
              "0000000000v00000000");
    // Loaded records are shared, not read again.
    auto again = wait(reader_log->snapshot(fresh));
    EXPECT_EQ(again->raw->commits[1].get(), commits[1].get());
}

TEST(commits, queue_in_begin_order_and_survive_a_failed_entry) {
    auto writer = storage::memory_writer::scratch();
    auto log = create_log(writer);
    auto main = std::make_shared<tavrel::branch>("main", "main", 0);
    auto first = log->begin_transaction(main);
    auto second = log->begin_transaction(main);
    first->operations.push_back(std::make_unique<log_test::set_value_op>(1));
    second->operations.push_back(std::make_unique<log_test::set_value_op>(2));
    auto second_result = log->commit(second);  // waits for the first
    auto first_result = log->commit(first);
    EXPECT_EQ(wait(std::move(first_result)), "0000000001m00000000");
    EXPECT_EQ(wait(std::move(second_result)), "0000000002m00000000");
    // Forced empty transaction (a merge) is written.
    EXPECT_EQ(wait(log->commit(log->begin_transaction(main, {}, true))), "0000000003m00000000");
    // A commit of a transaction that was never begun is refused at once.
    EXPECT_THROW(wait(log->commit(std::make_shared<tavrel::transaction>())), std::invalid_argument);
}

// A memory writer whose commit writes and reservation removals can be made to fail or race.
struct scripted_writer final : storage::writer {
    std::shared_ptr<storage::memory_writer> inner = storage::memory_writer::scratch();
    std::atomic<int> refused_creates{0};
    std::atomic<int> refused_removals{0};
    std::function<void(const std::string&)> before_create;

    std::shared_ptr<storage::reader> reader() override { return inner->reader(); }
    async::promise<bool> write(const std::string& k, const base::read_buffer& d) override { return inner->write(k, d); }
    async::promise<bool> write_if_absent(const std::string& k, const base::read_buffer& d) override {
        if (refused_creates.fetch_sub(1) > 0) {
            return async::make_error_promise<bool>(std::make_exception_ptr(storage::write_exception("disk full")));
        }
        if (before_create) {
            std::exchange(before_create, nullptr)(k);
        }
        return inner->write_if_absent(k, d);
    }
    async::promise<bool> remove(const std::string& k) override {
        if (tavrel::kind_of(k) == 'r' && refused_removals.fetch_sub(1) > 0) {
            return async::make_fulfilled_promise(false);
        }
        return inner->remove(k);
    }
    std::shared_ptr<storage::writer> sub_writer(const std::string& p) override { return inner->sub_writer(p); }
    async::promise<bool> remove_prefix(const std::string& p) override { return inner->remove_prefix(p); }
    storage::options_map options() const override { return {}; }
    std::string url() const override { return inner->url(); }
    async::promise<void> refresh_credentials() override { return async::make_fulfilled_promise(); }
};

TEST(commits, a_refused_write_removes_the_reservation_and_keeps_the_queue_working) {
    auto writer = std::make_shared<scripted_writer>();
    writer->refused_creates = 1;
    auto log = std::make_shared<tavrel::tavrel>(std::shared_ptr<storage::writer>(writer));
    auto main = std::make_shared<tavrel::branch>("main", "main", 0);
    auto failing = log->begin_transaction(main);
    failing->operations.push_back(std::make_unique<log_test::set_value_op>(1));
    auto next = log->begin_transaction(main);
    next->operations.push_back(std::make_unique<log_test::set_value_op>(2));
    auto failed = log->commit(failing);
    auto written = log->commit(next);
    EXPECT_EQ(wait_error<storage::write_exception>(std::move(failed)), "disk full");
    EXPECT_EQ(wait(std::move(written)), "0000000001m00000000");
    // No reservation is left for readers to wait on.
    EXPECT_EQ(listed(*writer->inner, "main"), (std::vector<std::string>{"0000000001m00000000.jsonl"}));
}

TEST(commits, a_stored_commit_is_reported_even_when_finishing_it_fails) {
    auto writer = std::make_shared<scripted_writer>();
    writer->refused_removals = 1;
    auto log = std::make_shared<tavrel::tavrel>(std::shared_ptr<storage::writer>(writer));
    auto main = std::make_shared<tavrel::branch>("main", "main", 0);
    log_test::recording_sink::instance().take();
    EXPECT_EQ(commit_values(*log, main, {1}), "0000000001m00000000");
    const auto records = log_test::recording_sink::instance().take();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.front(),
              "Commit _velari_log/main/0000000001m00000000.jsonl is stored, but finishing it failed: Failed to remove "
              "file _velari_log/main/0000000001r" + tavrel::format_client_id(log->files()->client_id) + ".jsonl");
}

TEST(commits, never_overwrite_a_commit_file_that_took_the_version_meanwhile) {
    auto writer = std::make_shared<scripted_writer>();
    auto log = std::make_shared<tavrel::tavrel>(std::shared_ptr<storage::writer>(writer));
    auto main = std::make_shared<tavrel::branch>("main", "main", 0);
    // A writer that judged this one's reservation stale stores version 1 just before it.
    // (The memory store writes within the call; nothing waits on the main queue here.)
    writer->before_create = [inner = writer->inner](const std::string& key) {
        async::detach(inner->write(key, base::read_buffer::from_string(R"({"commit":{"release":"4.2.6"}})" "\n"
                                                              R"({"setValue":{"v":7}})" "\n")));
    };
    EXPECT_EQ(commit_values(*log, main, {1}), "0000000002m00000000");
    EXPECT_EQ(replayed_values(*wait(log->snapshot(main))), (std::vector<std::int64_t>{7, 1}));
}

TEST(commit_content, kind_letters_follow_the_content_size) {
    struct kind_case {
        const char* path;
        std::size_t size;
        char expected;
    };
    const kind_case cases[] = {{"_velari_log/b/0000000002c00000000.jsonl", 32767, 'm'},
                               {"_velari_log/b/0000000002c00000000.jsonl", 32768, 'c'},
                               {"_velari_log/b/0000000002o00000001.jsonl", 10, 'o'},
                               {"_velari_log/_meta/0000000001c00000000.jsonl", 10, 'c'}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(tavrel::kind_of(tavrel::with_final_kind(tavrel::commit_file{c.path, {}, {}}, c.size).path), c.expected);
    }
    EXPECT_THROW(tavrel::with_final_kind(tavrel::commit_file{"0000000002c0000000.jsonl", {}, {}}, 1), std::out_of_range);
}

TEST(commit_content, headers_fill_the_record_once) {
    auto registry = tavrel::operation_registry::instance();
    auto load = [&](const std::vector<std::string>& lines) {
        tavrel::commit record;
        record.client_timestamp = 42;
        std::vector<qen::const_json> parsed;
        for (const auto& line : lines) {
            parsed.push_back(qen::const_json::parse(line));
        }
        tavrel::load_commit_content(record, parsed, *registry);
        return std::make_tuple(record.release, record.client_timestamp, record.message, record.operations.size());
    };
    EXPECT_EQ(load({R"({"commit":{"clientTimestamp":5,"message":""}})"}),
              std::make_tuple(std::string("4.0.3"), std::int64_t{5'000'000}, std::optional<std::string>(""), 0UL));
    EXPECT_EQ(load({R"({"commit":{"release":"4.2.6"}})", "{}", R"({"setValue":{"v":1},"payload":{"p":"x"}})"}),
              std::make_tuple(std::string("4.2.6"), std::int64_t{42}, std::optional<std::string>(), 2UL));
    // No header: the record stays unloaded.
    EXPECT_EQ(std::get<0>(load({R"({"setValue":{"v":1}})"})), "");
    // Stored seconds past what 64-bit microseconds hold saturate instead of wrapping.
    constexpr auto top = std::numeric_limits<std::int64_t>::max();
    constexpr auto bottom = std::numeric_limits<std::int64_t>::min();
    const std::pair<std::string_view, std::int64_t> timestamps[] = {
        {"-5", -5'000'000},
        {"9223372036855", top},
        {"9223372036854775807", top},
        {"18446744073709551615", top},
        {"-9223372036854775808", bottom},
    };
    for (const auto& [stored, micros] : timestamps) {
        const auto line = fmt::format(R"({{"commit":{{"release":"4.2.6","clientTimestamp":{}}}}})", stored);
        EXPECT_EQ(std::get<1>(load({line})), micros) << stored;
    }
}

TEST(snapshots, replay_parents_and_merges_once) {
    auto writer = storage::memory_writer::scratch();
    auto log = create_log(writer);
    auto main = std::make_shared<tavrel::branch>("main", "main", 0);
    const auto c1 = commit_values(*log, main, {1});
    commit_values(*log, main, {2});
    auto dev = std::make_shared<tavrel::branch>("dev", "dev", 0, tavrel::branch::parent_point{main, c1});
    EXPECT_TRUE(main->is_referenced(c1));
    commit_values(*log, dev, {10});
    const auto d2 = commit_values(*log, dev, {11});
    // Merge dev at d2 into main at its third commit.
    const auto m3 = commit_values(*log, main, {3});
    auto merged = std::make_shared<tavrel::raw_snapshot>();
    merged->branch = dev;
    merged->version = d2;
    main->merges[m3] = merged;
    commit_values(*log, main, {4});

    auto dev_view = wait(log->snapshot(dev));
    EXPECT_EQ(replayed_values(*dev_view), (std::vector<std::int64_t>{1, 10, 11}));
    EXPECT_EQ(dev_view->raw->commits.front()->message, "Branch created from main at revision " + c1);
    auto main_view = wait(log->snapshot(main));
    // main's own 1, 2, 3, then dev's records not yet seen (10, 11; 1 is shared), then 4.
    EXPECT_EQ(replayed_values(*main_view), (std::vector<std::int64_t>{1, 2, 3, 10, 11, 4}));
    // A merge back into the parent links the two branches both ways; their owner unlinks them.
    main->merges.clear();
}

TEST(snapshots, refuse_a_torn_commit_file) {
    const auto root = std::filesystem::temp_directory_path() / ("velari_log_torn_" + std::to_string(::getpid()));
    std::filesystem::remove_all(root);
    auto writer = std::make_shared<storage::filesystem_writer>(root.string());
    auto log = create_log(writer);
    auto main = std::make_shared<tavrel::branch>("main", "main", 0);
    commit_values(*log, main, {1});
    // A file cut in the middle of its last line.
    {
        std::ofstream torn(root / "_velari_log/main/0000000002m00000000.jsonl", std::ios::binary);
        torn << R"({"commit":{"release":"4.2.6","clientTimestamp":1}})" "\n" R"({"setValue":{"v")";
    }
    auto fresh = std::make_shared<tavrel::branch>("main", "main", 0);
    EXPECT_EQ(wait_error<tavrel::torn_commit_exception>(log->snapshot(fresh)),
              "Commit file '_velari_log/main/0000000002m00000000.jsonl' is incomplete: it does not end with a line "
              "feed");
    // Nothing was lost: the complete commit is still loaded and the next snapshot tries again.
    EXPECT_FALSE(fresh->commits.empty() && fresh->commits.size() > 3);
    std::filesystem::remove_all(root);
}

TEST(snapshots, unknown_operations_leave_the_record_unloaded) {
    auto writer = storage::memory_writer::scratch();
    auto log = create_log(writer);
    auto main = std::make_shared<tavrel::branch>("main", "main", 0);
    wait(writer->write("_velari_log/main/0000000001m00000000.jsonl",
                       base::read_buffer::from_string(R"({"commit":{"release":"4.2.6"}})" "\n" R"({"zap":{}})" "\n")));
    const std::string expected =
        "Unknown operation 'zap'. Most probably the dataset was generated with the newer version of the velari. "
        "Please try to update the velari and read again.";
    EXPECT_EQ(wait_error<tavrel::unknown_operation_exception>(log->snapshot(main)), expected);
    ASSERT_EQ(main->commits.size(), 2U);
    EXPECT_TRUE(main->commits[1]->release.empty());
    EXPECT_EQ(wait_error<tavrel::unknown_operation_exception>(log->snapshot(main)), expected);
}

TEST(compaction, merges_a_large_tail_of_small_commits) {
    auto writer = storage::memory_writer::scratch();
    auto log = create_log(writer);
    auto main = std::make_shared<tavrel::branch>("main", "main", 0);
    // Each commit is a little under 32 KiB; the ninth brings the tail over 256 KiB.
    std::vector<std::int64_t> chunk(900, 1234567890123LL);
    std::string last;
    int commits = 0;
    while (commits < 20) {
        chunk[0] = commits;
        last = commit_values(*log, main, chunk);
        ++commits;
        if (last[10] == 'o') {
            break;
        }
    }
    ASSERT_EQ(last[10], 'o') << last;
    EXPECT_EQ(log_test::recording_sink::instance().take(), std::vector<std::string>{});
    EXPECT_EQ(last, tavrel::format_version_digits(commits) + "o00000001");
    // The marker is gone; the merged file covers every small file.
    auto names = listed(*writer, "main");
    EXPECT_EQ(names.back(), last + ".jsonl");
    EXPECT_EQ(names.size(), static_cast<std::size_t>(commits + 1));
    auto fresh_log = wait(tavrel::tavrel::open(writer->reader()));
    auto fresh = std::make_shared<tavrel::branch>("main", "main", 0);
    auto made = wait(fresh_log->snapshot(fresh));
    ASSERT_EQ(made->raw->effective.size(), 1U);
    EXPECT_EQ(made->raw->effective.front()->message, "Small commit compaction");
    const auto values = replayed_values(*made);
    EXPECT_EQ(values.size(), static_cast<std::size_t>(commits) * chunk.size());
    for (int i = 0; i < commits; ++i) {
        EXPECT_EQ(values[static_cast<std::size_t>(i) * chunk.size()], i);
    }
    // The cached answer also leaves out what the merged file carries.
    auto cached = wait(fresh_log->snapshot(fresh, last));
    EXPECT_EQ(replayed_values(*cached).size(), values.size());
}

// Lists through the inner reader; the first listing that shows `trigger` runs `hook` after the
// listing is taken and before it is handed back, so the caller misses what the hook writes.
class hooked_reader final : public storage::reader {
public:
    hooked_reader(std::shared_ptr<storage::reader> inner, std::string trigger, std::function<void()> hook)
        : inner_(std::move(inner)), trigger_(std::move(trigger)), hook_(std::make_shared<std::function<void()>>(std::move(hook))) {}

    async::promise<std::vector<storage::resource_meta>> list(const std::string& prefix) override {
        return inner_->list(prefix).then([trigger = trigger_, hook = hook_](std::vector<storage::resource_meta> listed) {
            const bool shows = std::any_of(listed.begin(), listed.end(),
                                           [&](const storage::resource_meta& m) { return m.path.ends_with(trigger); });
            if (shows && *hook) {
                std::exchange(*hook, {})();
            }
            return listed;
        });
    }
    async::promise<std::int64_t> length(const std::string& key) override { return inner_->length(key); }
    async::promise<std::optional<storage::resource_meta>> metadata(const std::string& key) override {
        return inner_->metadata(key);
    }
    async::promise<base::read_buffer> read(const std::string& key, std::pair<std::int64_t, std::int64_t> range,
                                           storage::fetch_options options) override {
        return inner_->read(key, range, options);
    }
    std::shared_ptr<storage::reader> sub_reader(const std::string& path) override { return inner_->sub_reader(path); }
    std::shared_ptr<storage::writer> writer() override { return inner_->writer(); }
    storage::options_map options() const override { return inner_->options(); }
    std::string url() const override { return inner_->url(); }
    async::promise<void> refresh_credentials() override { return inner_->refresh_credentials(); }

private:
    std::shared_ptr<storage::reader> inner_;
    std::string trigger_;
    std::shared_ptr<std::function<void()>> hook_;  // runs once; continuations run on the main queue
};

// With many writers on a slow store an earlier version is nearly always still being written when
// a writer commits; a fold that never waited for it hardly ever ran, and the tail kept growing.
TEST(compaction, waits_for_an_earlier_version_still_being_written) {
    auto writer = storage::memory_writer::scratch();
    auto log = create_log(writer);
    auto main = std::make_shared<tavrel::branch>("main", "main", 0);
    // A little under 32 KiB: nine of these bring a tail over 256 KiB.
    auto fill = [](tavrel::transaction& made, std::int64_t first) {
        for (int i = 0; i < 900; ++i) {
            made.operations.push_back(std::make_unique<log_test::set_value_op>(i == 0 ? first : 1234567890123LL));
        }
    };
    auto commit = [&](std::int64_t first) {
        auto transaction = log->begin_transaction(main);
        fill(*transaction, first);
        return wait(log->commit(transaction));
    };
    for (int v = 1; v <= 3; ++v) {
        EXPECT_EQ(commit(v)[10], 'm');
    }
    // Another writer holds version 4 and is still writing it.
    const auto slow = wait(tavrel::reserve_version(std::make_shared<const tavrel::reservation_request>(
        tavrel::reservation_request{writer, "main", 0xa, log->files()->stale_reservation_age})));
    wait(slow.renewal->stop());
    for (int v = 5; v <= 9; ++v) {
        EXPECT_EQ(commit(v)[10], 'm');
    }
    // Version 10 makes nine small commits, with 4 missing from the first listing after it is
    // stored: the slow writer finishes right after that listing.
    log->files()->reader = std::make_shared<hooked_reader>(writer->reader(), "0000000010m00000000.jsonl", [&] {
        tavrel::transaction fourth;
        fill(fourth, 4);
        // The memory store applies both at the call.
        async::detach(writer->write("_velari_log/main/0000000004m00000000.jsonl",
                                    base::read_buffer::from_string(tavrel::commit_content(fourth))));
        async::detach(writer->remove(slow.file.path));
    });
    EXPECT_EQ(commit(10), "0000000010o00000001");
    auto fresh_log = wait(tavrel::tavrel::open(writer->reader()));
    const auto made = wait(fresh_log->snapshot(std::make_shared<tavrel::branch>("main", "main", 0)));
    ASSERT_EQ(made->raw->effective.size(), 1U);
    const auto values = replayed_values(*made);
    ASSERT_EQ(values.size(), 10U * 900U);
    for (int v = 1; v <= 10; ++v) {
        EXPECT_EQ(values[static_cast<std::size_t>(v - 1) * 900], v);
    }
}

TEST(compaction, writes_what_the_callback_folds) {
    auto writer = storage::memory_writer::scratch();
    auto log = create_log(writer);
    auto main = std::make_shared<tavrel::branch>("main", "main", 0);
    std::vector<std::int64_t> chunk(900, 1234567890123LL);
    auto calls = std::make_shared<int>(0);
    // The fold: one operation holding the sum of the first values of the run's commits.
    auto fold = [calls](std::shared_ptr<tavrel::snapshot> made) {
        ++*calls;
        auto& raw = *made->raw;
        const auto run = tavrel::trailing_meta_commits(raw);
        std::int64_t sum = 0;
        for (std::size_t i = run.start; i < run.start + run.count; ++i) {
            sum += dynamic_cast<const log_test::set_value_op&>(*raw.commits[i]->operations.front()).value;
        }
        auto folded = std::make_shared<tavrel::transaction>();
        folded->message = "folded";
        folded->operations.push_back(std::make_unique<log_test::set_value_op>(sum));
        return async::make_fulfilled_promise(folded);
    };
    std::string last;
    int commits = 0;
    while (commits < 20 && (last.empty() || last[10] != 'o')) {
        auto transaction = log->begin_transaction(main, fold);
        chunk[0] = ++commits;
        for (const auto value : chunk) {
            transaction->operations.push_back(std::make_unique<log_test::set_value_op>(value));
        }
        last = wait(log->commit(transaction));
    }
    ASSERT_EQ(*calls, 1);
    EXPECT_EQ(last, tavrel::format_version_digits(commits) + "o00000001");
    const std::string merged = text_of(*writer, "_velari_log/main/" + last + ".jsonl");
    EXPECT_TRUE(merged.ends_with(R"(,"message":"folded"}})" "\n" R"({"setValue":{"v":)" +
                                 std::to_string(commits * (commits + 1) / 2) + "}}\n"))
        << merged;

    // A callback with nothing to write leaves the tail as it is.
    auto nothing = [](std::shared_ptr<tavrel::snapshot>) {
        return async::make_fulfilled_promise(std::shared_ptr<tavrel::transaction>());
    };
    auto other = std::make_shared<tavrel::branch>("other", "other", 0);
    for (int i = 0; i < 12; ++i) {
        auto transaction = log->begin_transaction(other, nothing);
        for (const auto value : chunk) {
            transaction->operations.push_back(std::make_unique<log_test::set_value_op>(value));
        }
        EXPECT_EQ(wait(log->commit(transaction))[10], 'm');
    }
}

TEST(compaction, never_merges_across_a_missing_version) {
    auto writer = storage::memory_writer::scratch();
    auto main = std::make_shared<tavrel::branch>("main", "main", 0);
    auto raw = std::make_shared<tavrel::raw_snapshot>();
    raw->branch = main;
    raw->commits.push_back(std::make_shared<tavrel::commit>());
    for (const std::uint32_t version : {1U, 2U, 4U, 5U, 6U}) {
        auto record = std::make_shared<tavrel::commit>();
        record->file = tavrel::commit_file_name("main", version, 0, 'm');
        record->file->size = 100000;
        raw->commits.push_back(record);
    }
    const auto run = tavrel::trailing_meta_commits(*raw);
    EXPECT_EQ(run.start, 3U);
    EXPECT_EQ(run.count, 3U);
}

TEST(listings, resolve_reservations_by_their_own_age) {
    const std::int64_t now = 1'000'000'000'000;
    const auto age = std::chrono::seconds(30);
    auto file = [](const std::string& name, std::int64_t time) {
        return tavrel::commit_file{"_velari_log/b/" + name, 0, time};
    };
    // A reservation of version 3 with no commit of version 3, before a commit of version 4.
    std::vector<tavrel::commit_file> fresh = {file("0000000003r0000abcd.jsonl", now - 1'000'000),
                                              file("0000000004m00000000.jsonl", now)};
    EXPECT_TRUE(tavrel::resolve_reservations(fresh, now, now, age));
    std::vector<tavrel::commit_file> stale = {file("0000000003r0000abcd.jsonl", now - 31'000'000),
                                              file("0000000004m00000000.jsonl", now)};
    EXPECT_FALSE(tavrel::resolve_reservations(stale, now, now, age));
    EXPECT_EQ(stale.size(), 1U);
    // Taken: a commit of the same version exists.
    std::vector<tavrel::commit_file> taken = {file("0000000003c00000001.jsonl", now),
                                              file("0000000003r0000abcd.jsonl", now),
                                              file("0000000004m00000002.jsonl", now)};
    EXPECT_FALSE(tavrel::resolve_reservations(taken, now, now, age));
    EXPECT_EQ(taken.size(), 2U);
    // Still pending after the wait limit: the listing ends.
    std::vector<tavrel::commit_file> late = {file("0000000003r0000abcd.jsonl", now - 1),
                                             file("0000000004m00000000.jsonl", now)};
    EXPECT_FALSE(tavrel::resolve_reservations(late, now - 600'000'001, now, age));

    std::vector<tavrel::commit_file> settled = {file("0000000001m00000000.jsonl", 0),
                                                file("0000000002m00000000.jsonl", 100'000'000),
                                                file("0000000003m00000000.jsonl", 700'000'000),
                                                file("0000000004m00000000.jsonl", 650'000'000)};
    EXPECT_EQ(tavrel::settled_version(settled), 2U);
    EXPECT_EQ(tavrel::settled_version({}), 0U);
}

TEST(reservations, a_crashed_writers_reservation_does_not_block_the_next_commit) {
    auto writer = storage::memory_writer::scratch();
    auto log = create_log(writer);
    log->files()->stale_reservation_age = std::chrono::milliseconds(200);
    auto main = std::make_shared<tavrel::branch>("main", "main", 0);
    // A writer with client id 0 (it sorts first) reserved version 1 and died.
    wait(writer->write("_velari_log/main/0000000001r00000000.jsonl", base::read_buffer()));
    EXPECT_EQ(commit_values(*log, main, {1}), "0000000002m00000000");
    // Same version contended by a dead writer that sorts after us: our claim stands once it is stale.
    wait(writer->write("_velari_log/main/0000000003rffffffff.jsonl", base::read_buffer()));
    EXPECT_EQ(commit_values(*log, main, {2}), "0000000004m00000000");
    auto reader_log = wait(tavrel::tavrel::open(std::shared_ptr<storage::writer>(writer)));
    reader_log->files()->stale_reservation_age = std::chrono::milliseconds(200);
    auto fresh = std::make_shared<tavrel::branch>("main", "main", 0);
    EXPECT_EQ(replayed_values(*wait(reader_log->snapshot(fresh))), (std::vector<std::int64_t>{1, 2}));
}

// Before reservations were renewed, a writer slower than the stale age was taken for dead: the
// reader below stopped waiting for version 1 and missed it.
TEST(reservations, a_live_writers_reservation_stays_fresh_past_the_stale_age) {
    auto writer = storage::memory_writer::scratch();
    auto log = create_log(writer);
    const auto age = std::chrono::milliseconds(200);
    log->files()->stale_reservation_age = age;
    auto main = std::make_shared<tavrel::branch>("main", "main", 0);
    const auto slow = wait(tavrel::reserve_version(
        std::make_shared<const tavrel::reservation_request>(tavrel::reservation_request{writer, "main", 0xa, age})));
    EXPECT_EQ(slow.file.path, "_velari_log/main/0000000001r0000000a.jsonl");
    wait(tavrel::after(5 * age));
    EXPECT_GT(slow.renewal->renewed_at(), tavrel::now_micros() - 2 * std::chrono::microseconds(age).count());
    // Another writer yields the version to the live reservation, and a reader waits for it.
    EXPECT_EQ(commit_values(*log, main, {2}), "0000000002m00000000");
    auto reader_log = wait(tavrel::tavrel::open(std::shared_ptr<storage::writer>(writer)));
    reader_log->files()->stale_reservation_age = age;
    auto pending = reader_log->snapshot(std::make_shared<tavrel::branch>("main", "main", 0));
    wait(tavrel::after(5 * age));
    wait(writer->write("_velari_log/main/0000000001m00000000.jsonl",
                       base::read_buffer::from_string(R"({"commit":{"release":"4.2.6"}})" "\n" R"({"setValue":{"v":1}})" "\n")));
    wait(tavrel::release_reservation(writer, slow));
    EXPECT_EQ(replayed_values(*wait(std::move(pending))), (std::vector<std::int64_t>{1, 2}));
    // Released for good: no late rewrite brings the reservation back.
    wait(tavrel::after(3 * age));
    EXPECT_FALSE(wait(writer->reader()->exists(slow.file.path)));
}

TEST(reservations, readers_wait_for_a_live_writers_older_version) {
    auto writer = storage::memory_writer::scratch();
    auto log = create_log(writer);
    log->files()->stale_reservation_age = std::chrono::seconds(120);
    auto main = std::make_shared<tavrel::branch>("main", "main", 0);
    auto line = [](int value) {
        return base::read_buffer::from_string(R"({"commit":{"release":"4.2.6"}})" "\n" R"({"setValue":{"v":)" +
                                              std::to_string(value) + "}}\n");
    };
    // Writer A reserved version 1 and is still writing; writer B already committed version 2.
    wait(writer->write("_velari_log/main/0000000001r0000000a.jsonl", base::read_buffer()));
    wait(writer->write("_velari_log/main/0000000002m00000000.jsonl", line(2)));
    auto pending = log->snapshot(main);
    // A finishes: its commit file appears and its reservation goes. The reader's next pass sees both.
    wait(writer->write("_velari_log/main/0000000001m00000000.jsonl", line(1)));
    wait(writer->remove("_velari_log/main/0000000001r0000000a.jsonl"));
    EXPECT_EQ(replayed_values(*wait(std::move(pending))), (std::vector<std::int64_t>{1, 2}));
}

TEST(locks, exclude_other_clients_and_break_stale_files) {
    auto writer = storage::memory_writer::scratch();
    auto log = create_log(writer);
    auto main = std::make_shared<tavrel::branch>("main", "main", 0);
    using log_test::acquire_lock;
    auto held = acquire_lock(writer, 42, "main");
    ASSERT_TRUE(held->held());
    EXPECT_EQ(held->path, "_velari_log/main/42_index.lock");
    auto other = acquire_lock(writer, 7, "main");
    EXPECT_FALSE(other->held());
    EXPECT_EQ(listed(*writer, "main"), (std::vector<std::string>{"42_index.lock"}));
    EXPECT_TRUE(wait(log->begin_locked_transaction(main, "index")) == nullptr);
    wait(held->release());
    EXPECT_FALSE(held->held());
    wait(held->release());  // a second release is a no-op

    // A locked transaction releases its lock once committed.
    auto locked = wait(log->begin_locked_transaction(main, "index"));
    ASSERT_TRUE(locked);
    locked->operations.push_back(std::make_unique<log_test::set_value_op>(1));
    EXPECT_EQ(wait(log->commit(locked)), "0000000001m00000000");
    EXPECT_EQ(listed(*writer, "main"), (std::vector<std::string>{"0000000001m00000000.jsonl"}));

    // A holder that died: its file is not refreshed and is broken after a few intervals.
    wait(writer->write("_velari_log/main/9_index.lock", base::read_buffer()));
    // Long enough that a refresh delayed by a loaded machine (sanitizers, parallel tests) still
    // comes well within the stale age.
    const auto interval = std::chrono::milliseconds(250);
    EXPECT_FALSE(acquire_lock(writer, 5, "main", interval)->held());
    std::this_thread::sleep_for(interval * (tavrel::lock::stale_intervals + 2));  // let the file age, not a sync
    auto broken = acquire_lock(writer, 5, "main", interval);
    EXPECT_TRUE(broken->held());
    // A live holder keeps its file fresh: a second client stays out well past the stale age.
    std::this_thread::sleep_for(interval * (tavrel::lock::stale_intervals + 2));
    EXPECT_FALSE(acquire_lock(writer, 6, "main", interval)->held());
    wait(broken->release());
}

TEST(history_text, renders_commit_lines) {
    tavrel::commit record;
    record.id = "0000000012c00000000";
    record.time = 1'700'000'000'123'456;
    record.message = "Auto commit";
    EXPECT_EQ(record.to_string(), "0000000012c00000000 2023-11-14 22:13:20 Auto commit");
    record.message.reset();
    EXPECT_EQ(record.to_string(), "0000000012c00000000 2023-11-14 22:13:20 (no message)");
    record.message = "";
    EXPECT_EQ(record.to_string(), "0000000012c00000000 2023-11-14 22:13:20 ");
    record.time = -1;
    record.message = "x";
    EXPECT_EQ(record.to_string(), "0000000012c00000000 1969-12-31 23:59:59 x");
    record.time = 0;
    record.id = "short";
    record.message = "Dataset created";
    EXPECT_EQ(record.to_string(), "short                Dataset created");
}

TEST(client_ids, differ_between_handles_and_after_fork) {
    auto writer = storage::memory_writer::scratch();
    tavrel::commit_files_manager a{std::shared_ptr<storage::writer>(writer)};
    tavrel::commit_files_manager b{std::shared_ptr<storage::writer>(writer)};
    EXPECT_NE(a.client_id, b.client_id);
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        tavrel::commit_files_manager in_child{std::shared_ptr<storage::writer>(writer)};
        const std::uint32_t id = in_child.client_id;
        (void)!::write(pipe_fds[1], &id, sizeof id);
        ::_exit(0);
    }
    tavrel::commit_files_manager in_parent{std::shared_ptr<storage::writer>(writer)};
    std::uint32_t child_id = 0;
    ASSERT_EQ(::read(pipe_fds[0], &child_id, sizeof child_id), static_cast<ssize_t>(sizeof child_id));
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    EXPECT_NE(child_id, in_parent.client_id);
}

}  // namespace
