// Opening and checking out a dataset of the older format: 100 tensors on a 20-commit chain, read
// through a fresh dataset object each time (the three top-level files, the commit's tensor
// lists, every tensor's metadata and index files and the chunk sets of every commit), against
// reading the same objects all at once through the same storage reader. bench/ratios.py prints
// the ratio. The location is a local scratch folder, or S3 when these are set (see
// checkout_vs_raw.py, which starts moto):
//   VELARI_BENCH_S3_ENDPOINT   the endpoint ("http://127.0.0.1:PORT")
//   VELARI_BENCH_S3_ROOT       bucket and prefix to write the dataset to ("bench/legacy")
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "legacy/format/checkpoint.hpp"
#include "legacy/format/dataset.hpp"
#include "runtime/async/join.hpp"
#include "runtime/async/main_queue.hpp"
#include "runtime/async/std_future.hpp"
#include "storage/factory.hpp"
#include "storage/platform.hpp"
#include "storage/s3/s3_provider.hpp"
#include "support/legacy_fixture.hpp"

namespace {

namespace fixture = velari_test::legacy;

constexpr int tensor_count = 100;
constexpr int commit_count = 20;

struct location {
    std::string kind;
    std::shared_ptr<storage::reader> reader;
    std::vector<std::string> keys;  // every object a checkout and tensor load reads
};

std::string key_of(int tensor) {
    return fmt::format("tensor_{:03}", tensor);
}

// Write the dataset and list the objects that opening it reads.
std::vector<std::string> write_dataset(const std::shared_ptr<storage::writer>& target) {
    fixture::writer files(target);
    std::vector<std::string> keys = {"version_control_info.json", "linked_creds.json", "visualizer.json"};
    files.put(keys[0], fixture::linear_history(commit_count));
    files.put(keys[1], fixture::linked_creds({}));
    files.put(keys[2], "{}");
    std::vector<std::string> tensors;
    for (int t = 0; t < tensor_count; ++t) {
        tensors.push_back(key_of(t));
    }
    const std::string head = fmt::format("c{}", commit_count);
    keys.push_back("versions/" + head + "/dataset_meta.json");
    files.put(keys.back(), fixture::dataset_meta(tensors));
    fixture::tensor_meta_fields fields;
    fields.dtype = "float32";
    fields.length = 1000;
    fields.min_shape = fields.max_shape = {128};
    for (int t = 0; t < tensor_count; ++t) {
        fixture::tensor_files tensor;
        tensor.meta = fixture::tensor_meta(fields);
        tensor.chunks_index = fixture::chunks_index("3.1.0", 4, {{static_cast<std::uint64_t>(t), 999}});
        for (const std::string file : {"tensor_meta.json", "tensor_info.json", "chunks_index/unsharded",
                                       "tiles_index/unsharded"}) {
            keys.push_back(fixture::writer::prefix(head) + key_of(t) + "/" + file);
        }
        for (int c = 1; c <= commit_count; ++c) {
            const std::string commit = fmt::format("c{}", c);
            tensor.chunk_set = fixture::chunk_set({fmt::format("{:x}", t * 100 + c)});
            keys.push_back(fixture::writer::prefix(commit) + key_of(t) + "/chunk_set");
            if (c == commit_count) {
                files.tensor(commit, key_of(t), tensor);
            } else {
                files.put(keys.back(), *tensor.chunk_set);
            }
        }
    }
    return keys;
}

async::queue& start_engine() {
    static async::queue background("B", 4);
    static const bool started = [] {
        async::initialize_main_queue(&background);
        storage::platform::initialize();
        return true;
    }();
    (void)started;
    return background;
}

location& local_location() {
    static location made = [] {
        start_engine();
        const auto folder = std::filesystem::temp_directory_path() / "velari-legacy-checkout-bench";
        std::filesystem::remove_all(folder);
        location l{"local", storage::make_reader(storage::dataset_url(folder.string()), {}), {}};
        l.keys = write_dataset(storage::make_writer(storage::dataset_url(folder.string()), {}));
        return l;
    }();
    return made;
}

location& s3_location() {
    static location made = [] {
        start_engine();
        const char* endpoint = std::getenv("VELARI_BENCH_S3_ENDPOINT");
        const char* root = std::getenv("VELARI_BENCH_S3_ROOT");
        if (endpoint == nullptr || root == nullptr) {
            throw std::runtime_error("VELARI_BENCH_S3_ENDPOINT and VELARI_BENCH_S3_ROOT are not set");
        }
        const storage::options_map options = {{"aws_access_key_id", "bench"},
                                              {"aws_secret_access_key", "bench"},
                                              {"endpoint_url", endpoint},
                                              {"region_name", "us-east-1"}};
        location l{"s3", storage::s3_reader::create(root, options, nullptr), {}};
        l.keys = write_dataset(storage::s3_writer::create(root, options, nullptr));
        return l;
    }();
    return made;
}

// A fresh dataset object: open, check out the head and load every tensor.
void open_checkout_load(benchmark::State& state, location& (*where)()) {
    location& l = where();
    for (auto _ : state) {
        auto ds = mirel::dataset::create(l.reader);
        async::to_std_future(ds->load()).get();
        std::promise<std::shared_ptr<mirel::dataset_checkpoint>> checked_out;
        ds->checkout("main", [&](std::shared_ptr<mirel::dataset_checkpoint> c, std::exception_ptr e) {
            if (e) {
                checked_out.set_exception(e);
            } else {
                checked_out.set_value(std::move(c));
            }
        });
        const auto checkpoint = checked_out.get_future().get();
        std::promise<void> done;
        int failures = 0;
        checkpoint->load_tensors([&](int, std::exception_ptr e) { failures += e ? 1 : 0; }, [&] { done.set_value(); });
        done.get_future().get();
        if (failures != 0 || checkpoint->tensors.size() != tensor_count) {
            state.SkipWithError("the checkout did not load every tensor");
            return;
        }
    }
    state.counters["objects"] = static_cast<double>(l.keys.size());
}

// The same objects read all at once through the same reader.
void raw_reads(benchmark::State& state, location& (*where)()) {
    location& l = where();
    for (auto _ : state) {
        std::vector<async::promise<base::read_buffer>> reads;
        reads.reserve(l.keys.size());
        for (const auto& key : l.keys) {
            reads.push_back(l.reader->read(key, {0, 0}, {}));
        }
        const auto buffers = async::to_std_future(async::combine_all(std::move(reads))).get();
        if (buffers.size() != l.keys.size()) {
            state.SkipWithError("reads went missing");
            return;
        }
    }
    state.counters["objects"] = static_cast<double>(l.keys.size());
}

const bool registered = [] {
    benchmark::RegisterBenchmark("local/baseline:raw_reads", raw_reads, &local_location)
        ->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly();
    benchmark::RegisterBenchmark("local/open_checkout_load", open_checkout_load, &local_location)
        ->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly();
    if (std::getenv("VELARI_BENCH_S3_ENDPOINT") != nullptr) {
        benchmark::RegisterBenchmark("s3/baseline:raw_reads", raw_reads, &s3_location)
            ->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3)->ReportAggregatesOnly();
        benchmark::RegisterBenchmark("s3/open_checkout_load", open_checkout_load, &s3_location)
            ->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3)->ReportAggregatesOnly();
    }
    return true;
}();

}  // namespace

BENCHMARK_MAIN();
