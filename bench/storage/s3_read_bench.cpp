// Reading objects from an S3 endpoint through the engine's S3 reader: every object of a prefix,
// one request after another and all at once. Run by s3_read_vs_boto3.py, which starts moto,
// stores the objects and times boto3 on the same server; alone it needs the environment below.
//   VELARI_BENCH_S3_ENDPOINT   the endpoint ("http://127.0.0.1:PORT")
//   VELARI_BENCH_S3_ROOT       bucket and prefix holding the objects ("bench/objects")
//   VELARI_BENCH_S3_COUNT      how many objects the prefix holds (named 00000, 00001, ...)
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "runtime/async/join.hpp"
#include "runtime/async/main_queue.hpp"
#include "runtime/async/std_future.hpp"
#include "storage/platform.hpp"
#include "storage/s3/s3_provider.hpp"

namespace {

std::string setting(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) throw std::runtime_error(fmt::format("{} is not set", name));
    return value;
}

struct engine {
    engine() : background("B", 4) {
        async::initialize_main_queue(&background);
        storage::platform::initialize();
        reader = storage::s3_reader::create(setting("VELARI_BENCH_S3_ROOT"),
                                            {{"aws_access_key_id", "bench"},
                                             {"aws_secret_access_key", "bench"},
                                             {"endpoint_url", setting("VELARI_BENCH_S3_ENDPOINT")},
                                             {"region_name", "us-east-1"}},
                                            nullptr);
        count = std::stoi(setting("VELARI_BENCH_S3_COUNT"));
    }
    async::queue background;
    std::shared_ptr<storage::reader> reader;
    int count = 0;
};

engine& the_engine() {
    static engine e;
    return e;
}

std::string key(int i) { return fmt::format("{:05}", i); }

void engine_sequential(benchmark::State& state) {
    engine& e = the_engine();
    for (auto _ : state) {
        std::size_t bytes = 0;
        for (int i = 0; i < e.count; ++i) {
            bytes += async::to_std_future(e.reader->read(key(i), {0, 0}, {})).get().size();
        }
        if (bytes == 0) state.SkipWithError("read nothing");
        state.SetBytesProcessed(state.bytes_processed() + static_cast<std::int64_t>(bytes));
    }
}

void engine_concurrent(benchmark::State& state) {
    engine& e = the_engine();
    for (auto _ : state) {
        std::vector<async::promise<base::read_buffer>> reads;
        reads.reserve(e.count);
        for (int i = 0; i < e.count; ++i) reads.push_back(e.reader->read(key(i), {0, 0}, {}));
        const auto buffers = async::to_std_future(async::combine_all(std::move(reads))).get();
        std::size_t bytes = 0;
        for (const auto& b : buffers) bytes += b.size();
        if (buffers.size() != static_cast<std::size_t>(e.count) || bytes == 0) state.SkipWithError("short read");
        state.SetBytesProcessed(state.bytes_processed() + static_cast<std::int64_t>(bytes));
    }
}

}  // namespace

BENCHMARK(engine_sequential)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(engine_concurrent)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_MAIN();
