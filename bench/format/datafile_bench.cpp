// Reading a static float32 column from a second-version data file on local storage, against
// reading the same file's bytes into memory directly (what numpy.fromfile does).
//   datafile_bench --benchmark_format=json | bench/ratios.py
// bench/format/datafile_numpy.py times numpy.fromfile and a memory-mapped numpy.load of the same
// bytes against this binary's figures.
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <fstream>
#include <random>
#include <vector>

#include "format/datafile/datafile.hpp"
#include "nd/impl/dense_array.hpp"
#include "runtime/async/main_queue.hpp"
#include "runtime/async/std_future.hpp"
#include "storage/local/filesystem.hpp"
#include "storage/platform.hpp"

namespace {

const std::filesystem::path root = "/tmp/velari_bench_datafile";

template <class T>
T wait(async::promise<T> p) {
    return async::to_std_future(std::move(p)).get();
}

struct fixture {
    std::shared_ptr<storage::reader> reader;
    velari_core::datafile record{{}};
    std::int64_t rows = 0, width = 0;

    static fixture& get(std::int64_t rows, std::int64_t width) {
        static std::map<std::pair<std::int64_t, std::int64_t>, fixture> made;
        auto& f = made[{rows, width}];
        if (!f.reader) {
            static async::queue* background = [] {
                auto* q = new async::queue("bench", 4);
                async::initialize_main_queue(q);
                storage::platform::initialize();
                return q;
            }();
            (void)background;
            std::filesystem::create_directories(root);
            f.reader = std::make_shared<storage::filesystem_reader>(root.string());
            std::mt19937 random(7);
            std::uniform_real_distribution<float> value(-1, 1);
            boost::container::vector<float> data(static_cast<std::size_t>(rows * width));
            for (auto& v : data) {
                v = value(random);
            }
            const nd::type t(nd::dtype::float32);
            const auto format = velari_core::datafile_format_v2::make(t, {0, 0});
            auto writer = velari_core::make_chunk_datafile_writer_v2({t}, f.reader->writer(), f.reader);
            const auto header =
                wait(writer->write(nd::array::from_vector_with_shape(std::move(data), qen::shape{rows, width})));
            f.record = velari_core::datafile({header, format, static_cast<std::int32_t>(rows)});
            f.rows = rows;
            f.width = width;
            // Where the numpy script finds the file and its data offset.
            std::ofstream(root / "latest.txt") << (root / header.path).string() << " " << header.header_size << " "
                                               << rows << " " << width << "\n";
        }
        return f;
    }
};

// A sum in 16 independent lanes, which the compiler vectorises as numpy's sum is.
float lane_sum(const float* values, std::size_t n) {
    float lanes[16] = {};
    std::size_t k = 0;
    for (; k + 16 <= n; k += 16) {
        for (int j = 0; j < 16; ++j) {
            lanes[j] += values[k + j];
        }
    }
    float total = 0;
    for (; k < n; ++k) {
        total += values[k];
    }
    for (const float v : lanes) {
        total += v;
    }
    return total;
}

// Opens a reader, reads every sample, as a column does for a whole-file request, and sums them.
void read_static(benchmark::State& state) {
    auto& f = fixture::get(state.range(0), state.range(1));
    double sum = 0;
    for (auto _ : state) {
        auto reader = velari_core::create_datafile_reader(f.record.format(), f.record, f.reader);
        const nd::array all = wait(reader->request_all());
        const auto bytes = all.data();
        sum += lane_sum(reinterpret_cast<const float*>(bytes.data()), bytes.size() / 4);
    }
    benchmark::DoNotOptimize(sum);
    state.SetBytesProcessed(state.iterations() * f.rows * f.width * 4);
}

// The same bytes read straight into a buffer and summed.
void read_file(benchmark::State& state) {
    auto& f = fixture::get(state.range(0), state.range(1));
    const auto path = root / f.record.header().path;
    double sum = 0;
    for (auto _ : state) {
        std::ifstream in(path, std::ios::binary);
        std::vector<char> bytes(f.record.header().bytes);
        in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        sum += lane_sum(reinterpret_cast<const float*>(bytes.data() + f.record.header().header_size),
                        static_cast<std::size_t>(f.rows * f.width));
    }
    benchmark::DoNotOptimize(sum);
    state.SetBytesProcessed(state.iterations() * f.rows * f.width * 4);
}

// One sample at a time through the ranged reads of the static reader.
void read_rows(benchmark::State& state) {
    auto& f = fixture::get(state.range(0), state.range(1));
    auto reader = velari_core::create_datafile_reader(f.record.format(), f.record, f.reader);
    double sum = 0;
    std::int32_t i = 0;
    for (auto _ : state) {
        sum += wait(reader->request_sample(i)).value<float>(0);
        i = (i + 7919) % static_cast<std::int32_t>(f.rows);
    }
    benchmark::DoNotOptimize(sum);
}

BENCHMARK(read_static)->Name("datafile_static/engine")->Args({100000, 128})->Unit(benchmark::kMillisecond);
BENCHMARK(read_file)->Name("datafile_static/baseline:read_file")->Args({100000, 128})->Unit(benchmark::kMillisecond);
BENCHMARK(read_rows)->Name("datafile_static_rows/engine")->Args({100000, 128})->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
