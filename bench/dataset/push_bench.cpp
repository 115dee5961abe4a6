// Push between two local folders, against the storage floor measured in the same run:
//   first/  a dataset of 1,000 data files of 1 MiB and 200 commits pushed onto a target that holds
//           only its first commit, against storage::copy_listed of the same objects (no checks);
//   incremental/  10 new commits (each with one 4 KiB data file) pushed onto a target that holds
//           the rest, against listing both roots once (side by side).
// bench/ratios.py prints each time relative to its baseline.
#include "../storage/bench_runtime.hpp"
#include "dataset/dataset.hpp"
#include "dataset/push.hpp"
#include "log/names.hpp"
#include "runtime/async/chain.hpp"
#include "runtime/async/join.hpp"
#include "storage/copy.hpp"
#include "storage/local/filesystem.hpp"

#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int data_files = 1000;
constexpr std::size_t data_file_bytes = 1 << 20;
constexpr int commits = 200;
constexpr int new_commits = 10;

fs::path fresh_folder(const std::string& name) {
    auto path = fs::temp_directory_path() / ("velari-push-bench-" + name);
    fs::remove_all(path);
    fs::create_directories(path);
    return path;
}

std::shared_ptr<storage::writer> writer_at(const fs::path& root) {
    return std::make_shared<storage::filesystem_writer>(root.string() + "/");
}

void write_all(const std::shared_ptr<storage::writer>& writer, std::vector<std::pair<std::string, std::string>> files) {
    std::vector<async::promise<bool>> writes;
    for (auto& [key, bytes] : files) {
        writes.push_back(writer->write(key, base::read_buffer::from_string(std::move(bytes))));
    }
    velari_bench::wait(async::combine_all(std::move(writes)));
}

std::string commit_line(int version, const std::vector<std::string>& files) {
    std::string line = "{\"commit\":{\"release\":\"bench\",\"clientTimestamp\":" + std::to_string(version) + "}}\n";
    for (const auto& file : files) {
        line += "{\"addBlock\":{\"file\":\"" + file + "\",\"padding\":\"" + std::string(160, 'p') + "\"}}\n";
    }
    return line;
}

// The source: a real dataset whose main branch holds 200 commit files; the first 190 name five
// 1 MiB data files each, the last 10 one 4 KiB data file each.
struct source_location {
    fs::path root;
    std::shared_ptr<storage::writer> writer;
    std::shared_ptr<velari::dataset> dataset;
    std::vector<std::string> meta_files;  // the dataset's first commit
    std::vector<std::string> newest;      // what the last 10 commits add
};

const source_location& source() {
    static const source_location made = [] {
        velari_bench::start_storage_runtime();
        static const bool registered = (tavrel::operation_registry::build(), true);
        (void)registered;
        source_location s;
        s.root = fresh_folder("source");
        s.writer = writer_at(s.root);
        s.dataset = velari_bench::wait(velari::create_dataset(s.writer));
        for (const auto& entry : velari_bench::wait(s.writer->reader()->list(""))) {
            s.meta_files.push_back(entry.path);
        }
        const std::string main = velari::branches::get(s.dataset, "main")->id;
        std::mt19937_64 random(7);
        std::string block(data_file_bytes, '\0');
        int written_data = 0;
        for (int version = 1; version <= commits; ++version) {
            const bool recent = version > commits - new_commits;
            std::vector<std::pair<std::string, std::string>> files;
            std::vector<std::string> names;
            const int count = recent ? 1 : data_files / (commits - new_commits);
            for (int i = 0; i < count; ++i, ++written_data) {
                for (std::size_t w = 0; w < block.size(); w += 8) {
                    const auto value = random();
                    std::memcpy(block.data() + w, &value, 8);
                }
                names.push_back("chunks/" + std::to_string(written_data) + ".bin");
                files.emplace_back(names.back(), recent ? block.substr(0, 4096) : block);
            }
            const auto commit = tavrel::commit_file_name(main, static_cast<std::uint32_t>(version), 0, 'm').path;
            files.emplace_back(commit, commit_line(version, names));
            if (recent) {
                s.newest.insert(s.newest.end(), names.begin(), names.end());
                s.newest.push_back(commit);
            }
            write_all(s.writer, std::move(files));
        }
        return s;
    }();
    return made;
}

// A fresh target holding only the dataset's first commit (`with_first_commit`) or nothing.
std::pair<fs::path, std::shared_ptr<storage::writer>> fresh_target(bool with_first_commit) {
    const auto& s = source();
    auto root = fresh_folder("target");
    auto writer = writer_at(root);
    if (with_first_commit) {
        std::vector<storage::resource_meta> entries;
        for (const auto& path : s.meta_files) {
            entries.push_back({path, 0, {}, {}});
        }
        velari_bench::wait(storage::copy_resources(entries, s.writer->reader(), writer));
    }
    return {root, writer};
}

std::size_t object_count(const std::shared_ptr<storage::writer>& writer) {
    return velari_bench::wait(writer->reader()->list("")).size();
}

void check_complete(const std::shared_ptr<storage::writer>& target) {
    if (object_count(target) != object_count(source().writer)) {
        throw std::runtime_error("the target does not hold every object of the source");
    }
}

void first_copy_listed(benchmark::State& state) {
    const auto& s = source();
    for (auto _ : state) {
        state.PauseTiming();
        auto [root, target] = fresh_target(false);
        auto reader = s.writer->reader();
        state.ResumeTiming();
        velari_bench::wait(storage::copy_listed(reader->list(""), reader, target));
        state.PauseTiming();
        check_complete(target);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * data_files * data_file_bytes);
}

void first_push(benchmark::State& state) {
    const auto& s = source();
    for (auto _ : state) {
        state.PauseTiming();
        auto [root, target] = fresh_target(true);
        state.ResumeTiming();
        velari_bench::wait(velari::push(*s.dataset, target));
        state.PauseTiming();
        check_complete(target);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * data_files * data_file_bytes);
}

// A target holding everything but the last 10 commits, made once; each run takes them away again.
const std::pair<fs::path, std::shared_ptr<storage::writer>>& incremental_target() {
    static const auto made = [] {
        auto target = fresh_target(false);
        auto reader = source().writer->reader();
        velari_bench::wait(storage::copy_listed(reader->list(""), reader, target.second));
        return target;
    }();
    return made;
}

void remove_newest(const fs::path& root) {
    for (const auto& path : source().newest) {
        fs::remove(root / path);
    }
}

void incremental_two_listings(benchmark::State& state) {
    const auto& s = source();
    const auto& [root, target] = incremental_target();
    remove_newest(root);
    for (auto _ : state) {
        auto both = velari_bench::wait(async::combine(target->reader()->list(""), s.writer->reader()->list("")));
        benchmark::DoNotOptimize(std::get<0>(both).size() + std::get<1>(both).size());
    }
}

void incremental_push(benchmark::State& state) {
    const auto& s = source();
    const auto& [root, target] = incremental_target();
    for (auto _ : state) {
        state.PauseTiming();
        remove_newest(root);
        state.ResumeTiming();
        velari_bench::wait(velari::push(*s.dataset, target));
        state.PauseTiming();
        check_complete(target);
        state.ResumeTiming();
    }
}

BENCHMARK(first_copy_listed)->Name("first/baseline:copy_listed")->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime();
BENCHMARK(first_push)->Name("first/push")->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime();
BENCHMARK(incremental_two_listings)->Name("incremental/baseline:two_listings")->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime();
BENCHMARK(incremental_push)->Name("incremental/push")->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
