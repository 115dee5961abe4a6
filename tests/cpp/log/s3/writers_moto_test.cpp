// Writer processes committing to one branch of a dataset in an S3 bucket (moto on loopback).
#include "log_fixture.hpp"
#include "storage/s3/moto_peer.hpp"
#include "storage/s3/s3_provider.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

extern char** environ;

namespace velari_test {

namespace {

[[maybe_unused]] const auto* const registered = moto();
const bool runtime_ready = (use_storage_runtime(), log_test::register_test_operations(), true);

int wait_exit(pid_t pid, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // polling a child, bounded
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(log_on_s3, eight_writer_processes_lose_no_commit) {
    VELARI_MOTO_ACCOUNT(account);
    moto()->create_bucket(account, "logs");
    const storage::options_map options = {{"aws_access_key_id", account.user.access_key_id},
                                          {"aws_secret_access_key", account.user.secret_access_key},
                                          {"endpoint_url", account.endpoint},
                                          {"region_name", "us-east-1"}};
    std::shared_ptr<storage::writer> writer = storage::s3_writer::create("logs/ds", options, nullptr);
    wait(tavrel::tavrel::create(writer, log_test::first_meta_content()));
    ::setenv("LOG_HELPER_S3_KEY_ID", account.user.access_key_id.c_str(), 1);
    ::setenv("LOG_HELPER_S3_SECRET", account.user.secret_access_key.c_str(), 1);
    ::setenv("LOG_HELPER_S3_ENDPOINT", account.endpoint.c_str(), 1);
    constexpr int writers = 8;
    constexpr int commits = 4;
    std::vector<pid_t> pids;
    for (int w = 0; w < writers; ++w) {
        std::vector<std::string> args = {LOG_WRITER_HELPER, "s3://logs/ds", "main", std::to_string(commits),
                                         std::to_string((w + 1) * 1000), "0"};
        std::vector<char*> argv;
        for (auto& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        const int spawned = ::posix_spawn(&pid, LOG_WRITER_HELPER, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ASSERT_EQ(spawned, 0);
        pids.push_back(pid);
    }
    for (const pid_t pid : pids) {
        EXPECT_EQ(wait_exit(pid, std::chrono::seconds(240)), 0);
    }
    auto log = wait(tavrel::tavrel::open(writer));
    const auto values =
        log_test::replayed_values(*wait(log->snapshot(std::make_shared<tavrel::branch>("main", "main", 0))));
    std::set<std::int64_t> expected;
    for (int w = 0; w < writers; ++w) {
        for (int i = 0; i < commits; ++i) {
            expected.insert((w + 1) * 1000 + i);
        }
    }
    EXPECT_EQ(values.size(), expected.size());
    EXPECT_EQ(std::set<std::int64_t>(values.begin(), values.end()), expected);
}

}  // namespace
}  // namespace velari_test
