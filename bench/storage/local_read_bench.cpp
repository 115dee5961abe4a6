// Ranged reads of a 1 GiB local file through the local reader against plain pread on the same
// file, same thread count (one caller), sequential and random offsets. bench/ratios.py prints
// the reader's time relative to pread.
#include "bench_runtime.hpp"
#include "storage/local/filesystem.hpp"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <future>
#include <random>
#include <stdexcept>
#include <vector>

namespace {

constexpr std::int64_t file_size = std::int64_t{1} << 30;

const std::filesystem::path& data_file() {
    static const std::filesystem::path path = [] {
        const auto folder = std::filesystem::temp_directory_path() / "velari-local-read-bench";
        std::filesystem::create_directories(folder);
        const auto file = folder / "data.bin";
        if (!std::filesystem::exists(file) || std::filesystem::file_size(file) != static_cast<std::uintmax_t>(file_size)) {
            std::vector<char> block(1 << 20);
            std::mt19937 random(1);
            for (auto& b : block) {
                b = static_cast<char>(random());
            }
            std::FILE* out = std::fopen(file.c_str(), "wb");
            for (std::int64_t written = 0; written < file_size; written += static_cast<std::int64_t>(block.size())) {
                std::fwrite(block.data(), 1, block.size(), out);
            }
            std::fclose(out);
        }
        return file;
    }();
    return path;
}

std::vector<std::int64_t> offsets(std::int64_t chunk, bool random_order) {
    std::vector<std::int64_t> out;
    for (std::int64_t at = 0; at + chunk <= file_size; at += chunk) {
        out.push_back(at);
    }
    if (random_order) {
        std::shuffle(out.begin(), out.end(), std::mt19937(7));
    }
    return out;
}

// `batch` reads of a fresh buffer each per iteration: the same work as the reader does.
void run_pread(benchmark::State& state, bool random_order, std::size_t batch) {
    const std::int64_t chunk = state.range(0);
    const auto at = offsets(chunk, random_order);
    const int fd = ::open(data_file().c_str(), O_RDONLY);
    std::size_t next = 0;
    for (auto _ : state) {
        for (std::size_t i = 0; i < batch; ++i) {
            std::vector<std::uint8_t> buffer(static_cast<std::size_t>(chunk));
            if (::pread(fd, buffer.data(), buffer.size(), at[next]) != chunk) {
                state.SkipWithError("short read");
            }
            benchmark::DoNotOptimize(buffer.data());
            next = (next + 1) % at.size();
        }
    }
    ::close(fd);
    state.SetBytesProcessed(state.iterations() * chunk * static_cast<std::int64_t>(batch));
}

void run_reader(benchmark::State& state, bool random_order) {
    velari_bench::start_storage_runtime();
    const std::int64_t chunk = state.range(0);
    const auto at = offsets(chunk, random_order);
    auto reader = std::make_shared<storage::filesystem_reader>(data_file().parent_path().string());
    std::size_t next = 0;
    for (auto _ : state) {
        const std::int64_t first = at[next] == 0 ? chunk : at[next];  // 0 would mean "whole file"
        auto bytes = velari_bench::wait(reader->read("data.bin", {first, first + chunk}, {}));
        if (static_cast<std::int64_t>(bytes.size()) != chunk) {
            state.SkipWithError("short read");
        }
        benchmark::DoNotOptimize(bytes.data());
        next = (next + 1) % at.size();
    }
    state.SetBytesProcessed(state.iterations() * chunk);
}

// The way the engine reads: several requests in flight, each completed through its promise.
void run_reader_pipelined(benchmark::State& state, bool random_order) {
    velari_bench::start_storage_runtime();
    const std::int64_t chunk = state.range(0);
    const auto at = offsets(chunk, random_order);
    auto reader = std::make_shared<storage::filesystem_reader>(data_file().parent_path().string());
    constexpr std::size_t in_flight = 16;
    std::size_t next = 0;
    for (auto _ : state) {
        std::vector<std::future<base::read_buffer>> pending;
        for (std::size_t i = 0; i < in_flight; ++i) {
            const std::int64_t first = at[next] == 0 ? chunk : at[next];
            pending.push_back(async::to_std_future(reader->read("data.bin", {first, first + chunk}, {})));
            next = (next + 1) % at.size();
        }
        for (auto& read : pending) {
            benchmark::DoNotOptimize(read.get().data());
        }
    }
    state.SetBytesProcessed(state.iterations() * chunk * static_cast<std::int64_t>(in_flight));
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(in_flight));
}

void sequential_pread(benchmark::State& state) { run_pread(state, false, 1); }
void sequential_reader(benchmark::State& state) { run_reader(state, false); }
void random_pread(benchmark::State& state) { run_pread(state, true, 1); }
void random_reader(benchmark::State& state) { run_reader(state, true); }
void sequential_pread_batch(benchmark::State& state) { run_pread(state, false, 16); }
void sequential_pipelined(benchmark::State& state) { run_reader_pipelined(state, false); }
void random_pread_batch(benchmark::State& state) { run_pread(state, true, 16); }
void random_pipelined(benchmark::State& state) { run_reader_pipelined(state, true); }

BENCHMARK(sequential_pread)->Name("sequential/baseline:pread")->Arg(4096)->Arg(1 << 20)->UseRealTime();
BENCHMARK(sequential_reader)->Name("sequential/local_reader")->Arg(4096)->Arg(1 << 20)->UseRealTime();
BENCHMARK(random_pread)->Name("random/baseline:pread")->Arg(4096)->Arg(1 << 20)->UseRealTime();
BENCHMARK(random_reader)->Name("random/local_reader")->Arg(4096)->Arg(1 << 20)->UseRealTime();
BENCHMARK(sequential_pread_batch)->Name("sequential16/baseline:pread")->Arg(4096)->Arg(1 << 20)->UseRealTime();
BENCHMARK(sequential_pipelined)->Name("sequential16/local_reader")->Arg(4096)->Arg(1 << 20)->UseRealTime();
BENCHMARK(random_pread_batch)->Name("random16/baseline:pread")->Arg(4096)->Arg(1 << 20)->UseRealTime();
BENCHMARK(random_pipelined)->Name("random16/local_reader")->Arg(4096)->Arg(1 << 20)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
