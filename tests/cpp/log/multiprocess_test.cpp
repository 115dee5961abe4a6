// Writers in separate processes on one local dataset: several committing to one branch at once,
// and one ended abruptly after each step of its commit pipeline.
#include "log_fixture.hpp"
#include "storage/local/filesystem.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

extern char** environ;

namespace {

using log_test::replayed_values;
using velari_test::wait;

const bool runtime_ready = (velari_test::use_storage_runtime(), log_test::register_test_operations(), true);

struct scratch_folder {
    explicit scratch_folder(const std::string& name)
        : path(std::filesystem::temp_directory_path() / (name + "_" + std::to_string(::getpid()))) {
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    ~scratch_folder() { std::filesystem::remove_all(path); }
    std::filesystem::path path;
};

struct helper_process {
    pid_t pid = -1;
    std::filesystem::path output;
};

helper_process spawn_writer(const std::filesystem::path& root, const std::filesystem::path& output,
                            std::vector<std::string> args) {
    std::vector<std::string> argv = {LOG_WRITER_HELPER, root.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> raw;
    for (auto& arg : argv) {
        raw.push_back(arg.data());
    }
    raw.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    helper_process process{-1, output};
    const int code = ::posix_spawn(&process.pid, LOG_WRITER_HELPER, &actions, nullptr, raw.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(code, 0);
    return process;
}

// The exit status, waiting at most `limit`; kills the process and fails on time-out.
int wait_exit(const helper_process& process, std::chrono::seconds limit = std::chrono::seconds(120)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (::waitpid(process.pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(process.pid, SIGKILL);
            ::waitpid(process.pid, &status, 0);
            ADD_FAILURE() << "writer process did not finish in time";
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));  // polling a child, bounded
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The values a writer reported as committed, by commit id.
std::vector<std::pair<std::string, std::int64_t>> reported(const helper_process& process) {
    std::vector<std::pair<std::string, std::int64_t>> result;
    std::ifstream in(process.output);
    std::string id;
    std::int64_t value = 0;
    while (in >> id >> value) {
        result.emplace_back(id, value);
    }
    return result;
}

std::shared_ptr<tavrel::tavrel> create_local(const std::filesystem::path& root) {
    std::shared_ptr<storage::writer> writer = std::make_shared<storage::filesystem_writer>(root.string());
    return wait(tavrel::tavrel::create(writer, log_test::first_meta_content()));
}

// Every value once, and each writer's values (value / 1000) in the order it committed them.
void expect_consistent(const std::vector<std::int64_t>& values) {
    std::set<std::int64_t> seen;
    std::map<std::int64_t, std::int64_t> last_of_writer;
    for (const auto value : values) {
        EXPECT_TRUE(seen.insert(value).second) << "value " << value << " replayed twice";
        const auto writer = value / 1000;
        auto [it, fresh] = last_of_writer.emplace(writer, value);
        if (!fresh) {
            EXPECT_LT(it->second, value) << "writer " << writer << " out of order";
            it->second = value;
        }
    }
}

TEST(multiprocess, eight_writers_on_one_branch_lose_no_commit) {
    scratch_folder folder("velari_log_writers");
    create_local(folder.path);
    constexpr int writers = 8;
    constexpr int commits = 15;
    std::vector<helper_process> processes;
    for (int w = 0; w < writers; ++w) {
        // 20 KB per commit: small commits whose tail is compacted while the others write.
        processes.push_back(spawn_writer(folder.path, folder.path.parent_path() / fmt::format("{}.out{}", folder.path.filename().string(), w),
                                         {"main", std::to_string(commits), std::to_string((w + 1) * 1000), "20000"}));
    }
    // Readers during the writes see a consistent history each time.
    std::shared_ptr<storage::reader> reader = std::make_shared<storage::filesystem_reader>(folder.path.string());
    auto reading_log = wait(tavrel::tavrel::open(reader));
    auto reading_branch = std::make_shared<tavrel::branch>("main", "main", 0);
    for (int i = 0; i < 5; ++i) {
        expect_consistent(replayed_values(*wait(reading_log->snapshot(reading_branch))));
    }
    std::set<std::int64_t> committed;
    std::set<std::string> ids;
    for (const auto& process : processes) {
        EXPECT_EQ(wait_exit(process), 0);
        for (const auto& [id, value] : reported(process)) {
            committed.insert(value);
            EXPECT_TRUE(ids.insert(id).second) << "commit id " << id << " delivered twice";
        }
        std::filesystem::remove(process.output);
    }
    EXPECT_EQ(committed.size(), static_cast<std::size_t>(writers * commits));
    auto fresh_log = wait(tavrel::tavrel::open(reader));
    const auto values = replayed_values(*wait(fresh_log->snapshot(std::make_shared<tavrel::branch>("main", "main", 0))));
    expect_consistent(values);
    EXPECT_EQ(std::set<std::int64_t>(values.begin(), values.end()), committed);
    EXPECT_EQ(values.size(), committed.size());
    int merged = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path / "_velari_log" / "main")) {
        const std::string name = entry.path().filename().string();
        merged += name.size() == 25 && tavrel::kind_of(name) == 'o' && tavrel::parse_client_id(name) != 0 ? 1 : 0;
    }
    EXPECT_GT(merged, 0) << "no compaction ran while the writers competed";
}

struct crash_case {
    const char* step;
    int skip;  // completed occurrences of the step before the one that ends the process
};

TEST(multiprocess, a_writer_ended_at_any_step_leaves_a_readable_dataset) {
    const crash_case cases[] = {{"reserved", 3}, {"written", 3}, {"unreserved", 3}, {"marked", 0}, {"merged", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        scratch_folder folder(std::string("velari_log_crash_") + c.step);
        create_local(folder.path);
        // 30 KB commits: the tail reaches the compaction threshold after nine of them.
        auto process = spawn_writer(folder.path, folder.path.string() + ".out",
                                    {"main", "20", "1000", "30000", c.step, std::to_string(c.skip)});
        EXPECT_EQ(wait_exit(process), 9);
        const auto before = reported(process);
        std::filesystem::remove(process.output);
        ASSERT_FALSE(before.empty());

        std::shared_ptr<storage::writer> writer = std::make_shared<storage::filesystem_writer>(folder.path.string());
        // The default settings: a reservation the ended writer no longer renews is passed over
        // after a few seconds.
        auto log = wait(tavrel::tavrel::open(writer));
        auto branch = std::make_shared<tavrel::branch>("main", "main", 0);
        const auto started = std::chrono::steady_clock::now();
        log_test::commit_values(*log, branch, {5000});
        const auto values = replayed_values(*wait(log->snapshot(branch)));
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
        expect_consistent(values);
        const std::set<std::int64_t> present(values.begin(), values.end());
        for (const auto& [id, value] : before) {
            EXPECT_TRUE(present.contains(value)) << "committed value " << value << " (" << id << ") lost";
        }
        EXPECT_TRUE(present.contains(5000));
    }
}

}  // namespace
