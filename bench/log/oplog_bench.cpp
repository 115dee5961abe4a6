// The operation log on a local folder: commits per second with 1, 4 and 8 writer processes on one
// branch, against the same processes storing one small file per commit atomically (the storage
// floor); and opening a branch of 1,000 and 10,000 commits (a fresh handle lists, reads and parses
// every commit file), against listing and reading the same files raw. bench/ratios.py prints
// the log's time relative to its baseline.
//
// The writer processes are this binary again: `oplog_bench --writer <root> <count> <log|files>`.
#include "../storage/bench_runtime.hpp"
#include "value_op.hpp"
#include "log/tavrel.hpp"
#include "runtime/async/chain.hpp"
#include "runtime/async/join.hpp"
#include "storage/local/filesystem.hpp"

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr int commits_per_writer = 100;

using velari_bench::meta_content;
using velari_bench::value_op;

void register_operations() { velari_bench::register_value_op(); }

std::filesystem::path fresh_folder(const std::string& name) {
    auto path = std::filesystem::temp_directory_path() / ("velari-oplog-bench-" + name);
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
    return path;
}

// One writer process: `count` commits through the log, or `count` atomic small-file writes.
int run_writer(const std::string& root, int count, const std::string& mode) {
    velari_bench::start_storage_runtime();
    register_operations();
    std::shared_ptr<storage::writer> writer = std::make_shared<storage::filesystem_writer>(root);
    if (mode == "files") {
        for (int i = 0; i < count; ++i) {
            const auto key = fmt::format("raw/{}-{}.jsonl", ::getpid(), i);
            velari_bench::wait(writer->write(key, base::read_buffer::from_string(R"({"setValue":{"v":1}})" "\n")));
        }
        ::_exit(0);
    }
    auto log = velari_bench::wait(tavrel::tavrel::open(writer));
    auto branch = std::make_shared<tavrel::branch>("main", "main", 0);
    for (int i = 0; i < count; ++i) {
        auto transaction = log->begin_transaction(branch);
        transaction->operations.push_back(std::make_unique<value_op>(i));
        velari_bench::wait(log->commit(transaction));
    }
    ::_exit(0);
}

void run_writers(const std::filesystem::path& root, int processes, const std::string& mode) {
    std::vector<pid_t> pids;
    const std::string count = std::to_string(commits_per_writer);
    for (int p = 0; p < processes; ++p) {
        std::vector<std::string> args = {"/proc/self/exe", "--writer", root.string(), count, mode};
        std::vector<char*> argv;
        for (auto& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        pid_t pid = -1;
        if (::posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv.data(), environ) != 0) {
            throw std::runtime_error("cannot start a writer process");
        }
        pids.push_back(pid);
    }
    for (const pid_t pid : pids) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            throw std::runtime_error("a writer process failed");
        }
    }
}

void commit_bench(benchmark::State& state, const std::string& mode) {
    velari_bench::start_storage_runtime();
    register_operations();
    const int processes = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        const auto root = fresh_folder("commits");
        std::shared_ptr<storage::writer> writer = std::make_shared<storage::filesystem_writer>(root.string());
        velari_bench::wait(tavrel::tavrel::create(writer, meta_content()));
        state.ResumeTiming();
        run_writers(root, processes, mode);
        state.PauseTiming();
        if (mode == "log") {
            // Check once that every commit is there.
            auto log = velari_bench::wait(tavrel::tavrel::open(std::shared_ptr<storage::reader>(writer->reader())));
            auto made = velari_bench::wait(log->snapshot(std::make_shared<tavrel::branch>("main", "main", 0)));
            std::size_t operations = 0;
            for (const auto& record : made->raw->effective) {
                operations += record->operations.size();
            }
            if (operations != static_cast<std::size_t>(processes * commits_per_writer)) {
                state.SkipWithError("commits were lost");
            }
        }
        std::filesystem::remove_all(root);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * processes * commits_per_writer);
}

// A branch of `count` small commit files, written directly.
const std::filesystem::path& branch_of(int count) {
    static std::map<int, std::filesystem::path> made;
    auto& path = made[count];
    if (path.empty()) {
        path = fresh_folder("open-" + std::to_string(count));
        std::shared_ptr<storage::writer> writer = std::make_shared<storage::filesystem_writer>(path.string());
        velari_bench::wait(tavrel::tavrel::create(writer, meta_content()));
        std::vector<async::promise<bool>> writes;
        for (int v = 1; v <= count; ++v) {
            const auto file = tavrel::commit_file_name("main", static_cast<std::uint32_t>(v), 0, 'm');
            writes.push_back(writer->write(
                file.path, base::read_buffer::from_string(fmt::format(
                               R"({{"commit":{{"release":"4.2.6","clientTimestamp":1700000000}}}})" "\n"
                               R"({{"setValue":{{"v":{}}}}})" "\n",
                               v))));
        }
        velari_bench::wait(async::combine_all(std::move(writes)));
    }
    return path;
}

void open_snapshot(benchmark::State& state) {
    velari_bench::start_storage_runtime();
    register_operations();
    const int count = static_cast<int>(state.range(0));
    std::shared_ptr<storage::reader> reader = std::make_shared<storage::filesystem_reader>(branch_of(count).string());
    for (auto _ : state) {
        auto log = velari_bench::wait(tavrel::tavrel::open(reader));
        auto made = velari_bench::wait(log->snapshot(std::make_shared<tavrel::branch>("main", "main", 0)));
        if (made->raw->effective.size() != static_cast<std::size_t>(count)) {
            state.SkipWithError("wrong number of commits");
        }
    }
}

void open_raw_files(benchmark::State& state) {
    velari_bench::start_storage_runtime();
    const int count = static_cast<int>(state.range(0));
    std::shared_ptr<storage::reader> reader = std::make_shared<storage::filesystem_reader>(branch_of(count).string());
    for (auto _ : state) {
        auto listed = velari_bench::wait(reader->list("_velari_log/main/"));
        std::vector<async::promise<base::read_buffer>> reads;
        for (const auto& entry : listed) {
            reads.push_back(reader->read(entry.path, {0, 0}, storage::fetch_options{INT_MAX, storage::memory_policy::in_memory}));
        }
        auto bytes = velari_bench::wait(async::combine_all(std::move(reads)));
        benchmark::DoNotOptimize(bytes.data());
    }
}

}  // namespace

BENCHMARK_CAPTURE(commit_bench, baseline:atomic_file_writes, std::string("files"))
    ->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(commit_bench, log_commits, std::string("log"))
    ->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(open_raw_files)->Name("open/baseline:list_and_read")->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(open_snapshot)->Name("open/snapshot")->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--writer") {
        return run_writer(argv[2], std::stoi(argv[3]), argv[4]);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
