// Many writer processes on one branch, with the default log settings, on a local folder and on
// S3 (moto on loopback, started here when `python3 -m moto.server` is available). For each
// location it prints the commits lost (must be 0), the commit latency p50/p99, the folded files
// written, and the time the next commit takes after a writer is killed (kill -9 at a random point
// of its commit loop, seeded), as median and maximum over the rounds.
//
//   writers_bench [--writers N] [--commits M] [--kills K] [--s3-writers N] [--s3-commits M]
//                 [--filler BYTES]
//
// Each commit holds one value and a filler (2,000 bytes by default), so that the tail of small
// commits reaches the folding threshold every hundred-odd commits. The writer processes are this
// binary again: `writers_bench --writer <location> <count> <first> <filler>` prints
// "<commit id> <milliseconds>" per commit.
#include "../storage/bench_runtime.hpp"
#include "log/tavrel.hpp"
#include "runtime/async/chain.hpp"
#include "storage/http/transfer.hpp"
#include "storage/local/filesystem.hpp"
#include "storage/s3/s3_provider.hpp"
#include "value_op.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using clock_type = std::chrono::steady_clock;

// Where the writers commit: a local folder or an S3 location with its options.
struct location {
    std::string name;
    std::string url;
    storage::options_map options;
};

std::shared_ptr<storage::writer> open_writer(const location& at) {
    if (at.url.starts_with("s3://")) {
        return storage::s3_writer::create(at.url.substr(5), at.options, nullptr);
    }
    return std::make_shared<storage::filesystem_writer>(at.url);
}

// Options of the S3 peer, handed to writer processes through the environment.
storage::options_map s3_options_from_environment() {
    const char* endpoint = std::getenv("WRITERS_BENCH_S3_ENDPOINT");
    if (endpoint == nullptr) {
        return {};
    }
    return {{"aws_access_key_id", "bench"},
            {"aws_secret_access_key", "bench"},
            {"endpoint_url", endpoint},
            {"region_name", "us-east-1"}};
}

double milliseconds_since(clock_type::time_point start) {
    return std::chrono::duration<double, std::milli>(clock_type::now() - start).count();
}

// One writer process: `count` commits of the values first, first + 1, ...
int run_writer(const std::string& url, int count, std::int64_t first, std::size_t filler) {
    velari_bench::start_storage_runtime();
    velari_bench::register_value_op();
    const location at{"", url, url.starts_with("s3://") ? s3_options_from_environment() : storage::options_map{}};
    auto log = velari_bench::wait(tavrel::tavrel::open(open_writer(at)));
    auto branch = std::make_shared<tavrel::branch>("main", "main", 0);
    for (int i = 0; i < count; ++i) {
        auto transaction = log->begin_transaction(branch);
        transaction->operations.push_back(std::make_unique<velari_bench::value_op>(first + i, filler));
        const auto start = clock_type::now();
        const std::string id = velari_bench::wait(log->commit(transaction));
        std::cout << id << ' ' << milliseconds_since(start) << std::endl;
    }
    std::cout.flush();
    ::_exit(0);
}

struct child {
    pid_t pid = -1;
    std::filesystem::path output;
};

// Start `args` (found on PATH when `search` is set) with its output going to `output`.
pid_t spawn_process(std::vector<std::string> args, const std::string& output, bool search) {
    std::vector<char*> argv;
    for (auto& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (search) {
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid = -1;
    const int failed = search ? ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ)
                              : ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return failed == 0 ? pid : -1;
}

child spawn_writer(const location& at, int count, std::int64_t first, const std::filesystem::path& output) {
    const char* filler = std::getenv("WRITERS_BENCH_FILLER");
    const pid_t pid = spawn_process({"/proc/self/exe", "--writer", at.url, std::to_string(count), std::to_string(first),
                                     filler == nullptr ? "0" : filler},
                                    output.string(), false);
    if (pid < 0) {
        throw std::runtime_error("cannot start a writer process");
    }
    return {pid, output};
}

// The latencies a writer reported, in milliseconds.
std::vector<double> latencies_of(const child& writer) {
    std::vector<double> out;
    std::ifstream in(writer.output);
    std::string id;
    double ms = 0;
    while (in >> id >> ms) {
        out.push_back(ms);
    }
    return out;
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

// The values the branch holds, replayed by a fresh handle.
std::multiset<std::int64_t> replayed_values(const location& at) {
    auto log = velari_bench::wait(tavrel::tavrel::open(open_writer(at)));
    auto made = velari_bench::wait(log->snapshot(std::make_shared<tavrel::branch>("main", "main", 0)));
    std::multiset<std::int64_t> values;
    for (const auto& record : made->raw->effective) {
        for (const auto& op : record->operations) {
            if (const auto* value = dynamic_cast<const velari_bench::value_op*>(op.get())) {
                values.insert(value->value);
            }
        }
    }
    return values;
}

// Folded files of the branch: kind 'o' with the first folded version in the client id field.
int folded_files(const location& at) {
    const auto listed = velari_bench::wait(open_writer(at)->reader()->list("_velari_log/main/"));
    int folds = 0;
    for (const auto& entry : listed) {
        const std::string name(tavrel::file_name_of(entry.path));
        folds += name.size() == tavrel::commit_name_length && tavrel::kind_of(name) == 'o' &&
                         tavrel::parse_client_id(name) != 0
                     ? 1
                     : 0;
    }
    return folds;
}

void create_dataset(const location& at) {
    velari_bench::wait(tavrel::tavrel::create(open_writer(at), velari_bench::meta_content()));
}

void run_location(const location& base, int writers, int commits, int kills, const std::filesystem::path& scratch) {
    // Many writers, every commit accounted for.
    location at = base;
    at.url += "/writers";
    create_dataset(at);
    std::vector<child> children;
    const auto start = clock_type::now();
    for (int w = 0; w < writers; ++w) {
        children.push_back(spawn_writer(at, commits, (w + 1) * 1'000'000, scratch / fmt::format("writer-{}.out", w)));
    }
    std::vector<double> latencies;
    for (const auto& writer : children) {
        int status = 0;
        ::waitpid(writer.pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::cerr << base.name << ": a writer process failed\n";
        }
        const auto reported = latencies_of(writer);
        latencies.insert(latencies.end(), reported.begin(), reported.end());
    }
    const double seconds = milliseconds_since(start) / 1000;
    const auto values = replayed_values(at);
    int lost = 0;
    for (int w = 0; w < writers; ++w) {
        for (int i = 0; i < commits; ++i) {
            lost += values.count((w + 1) * 1'000'000 + i) == 1 ? 0 : 1;
        }
    }
    fmt::print("{}: {} writers x {} commits in {:.1f} s: commits lost {}, latency p50 {:.0f} ms p99 {:.0f} ms, "
               "folded files {}\n",
               base.name, writers, commits, seconds, lost, percentile(latencies, 0.5), percentile(latencies, 0.99),
               folded_files(at));

    // A writer killed at a random point of its loop, then the next commit of another writer.
    location killed = base;
    killed.url += "/killed";
    create_dataset(killed);
    auto log = velari_bench::wait(tavrel::tavrel::open(open_writer(killed)));
    auto branch = std::make_shared<tavrel::branch>("main", "main", 0);
    std::mt19937 random(48);
    std::uniform_int_distribution<int> pause_ms(100, 1500);
    std::vector<double> next_commit;
    for (int round = 0; round < kills; ++round) {
        const auto victim = spawn_writer(killed, 100'000, (round + 1) * 1'000'000, scratch / "killed.out");
        std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms(random)));  // a random point of its loop
        ::kill(victim.pid, SIGKILL);
        ::waitpid(victim.pid, nullptr, 0);
        auto transaction = log->begin_transaction(branch);
        transaction->operations.push_back(std::make_unique<velari_bench::value_op>(-round));
        const auto committing = clock_type::now();
        velari_bench::wait(log->commit(transaction));
        next_commit.push_back(milliseconds_since(committing));
    }
    if (kills > 0) {
        fmt::print("{}: next commit after a killed writer ({} rounds): median {:.0f} ms, max {:.0f} ms\n", base.name,
                   kills, percentile(next_commit, 0.5), percentile(next_commit, 1.0));
    }
}

// moto on loopback with a bucket "bench"; -1 when it cannot be started.
pid_t start_moto(std::string& endpoint) {
    const int port = velari_bench::free_loopback_port();
    endpoint = fmt::format("http://127.0.0.1:{}", port);
    const pid_t pid =
        spawn_process({"python3", "-m", "moto.server", "-H", "127.0.0.1", "-p", std::to_string(port)}, "/dev/null", true);
    if (pid < 0) {
        return -1;
    }
    const auto deadline = clock_type::now() + std::chrono::seconds(30);
    while (clock_type::now() < deadline) {
        http::transfer bucket;
        bucket.verb = http::method::put;
        bucket.url = endpoint + "/bench";
        if (http::perform(bucket).status == 200) {
            return pid;
        }
        if (::waitpid(pid, nullptr, WNOHANG) == pid) {
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // polling a starting server, bounded
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1;
}

int option(const std::map<std::string, std::string>& options, const std::string& name, int fallback) {
    const auto found = options.find(name);
    return found == options.end() ? fallback : std::stoi(found->second);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 6 && std::string(argv[1]) == "--writer") {
        return run_writer(argv[2], std::stoi(argv[3]), std::stoll(argv[4]), std::stoul(argv[5]));
    }
    std::map<std::string, std::string> options;
    for (int i = 1; i + 1 < argc; i += 2) {
        options[argv[i]] = argv[i + 1];
    }
    velari_bench::start_storage_runtime();
    velari_bench::register_value_op();
    const auto scratch = std::filesystem::temp_directory_path() / fmt::format("velari-writers-bench-{}", ::getpid());
    std::filesystem::create_directories(scratch);
    const int kills = option(options, "--kills", 10);
    ::setenv("WRITERS_BENCH_FILLER", std::to_string(option(options, "--filler", 2000)).c_str(), 1);
    run_location({"local folder", (scratch / "local").string(), {}}, option(options, "--writers", 8),
                 option(options, "--commits", 100), kills, scratch);

    std::string endpoint;
    const pid_t moto = start_moto(endpoint);
    if (moto < 0) {
        fmt::print("s3: skipped (python3 -m moto.server is not available)\n");
    } else {
        ::setenv("WRITERS_BENCH_S3_ENDPOINT", endpoint.c_str(), 1);
        ::setenv("AWS_EC2_METADATA_DISABLED", "true", 1);
        run_location({"s3 (moto)", fmt::format("s3://bench/{}", ::getpid()), s3_options_from_environment()},
                     option(options, "--s3-writers", 4), option(options, "--s3-commits", 100), kills, scratch);
        ::kill(moto, SIGTERM);
        ::waitpid(moto, nullptr, 0);
    }
    std::filesystem::remove_all(scratch);
    return 0;
}
