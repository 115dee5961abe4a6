// The data container on a local folder: appending and committing rows of a float32[128]
// embedding column and of a text column, then reading them back, against writing and reading the
// same number of bytes as plain files in the same run (the storage floor). bench/ratios.py prints
// each time relative to its baseline; bytes_per_second gives the throughput.
#include "../storage/bench_runtime.hpp"
#include "dataset/column/column.hpp"
#include "dataset/container/data_container.hpp"
#include "dataset/dataset.hpp"
#include "nd/impl/dense_array.hpp"
#include "nd/impl/dynamic_array.hpp"
#include "runtime/async/chain.hpp"
#include "runtime/async/join.hpp"
#include "storage/local/filesystem.hpp"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr std::int64_t dimensions = 128;
constexpr std::int64_t batch_rows = 10000;
constexpr std::uint64_t raw_file_bytes = 16ULL << 20;

std::filesystem::path fresh_folder(const std::string& name) {
    auto path = std::filesystem::temp_directory_path() / ("velari-container-bench-" + name);
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
    return path;
}

void start() {
    velari_bench::start_storage_runtime();
    static const bool registered = (tavrel::operation_registry::build(), true);
    (void)registered;
}

enum class kind { embedding, text };

// Batch b of the column: seeded floats, or texts of about 40 bytes.
nd::array batch(kind k, std::int64_t b) {
    std::mt19937 random(static_cast<std::uint32_t>(b));
    if (k == kind::embedding) {
        std::uniform_real_distribution<float> draw(-1.0F, 1.0F);
        std::vector<float> values(static_cast<std::size_t>(batch_rows * dimensions));
        for (auto& v : values) {
            v = draw(random);
        }
        return nd::array::from_vector_with_shape(std::move(values), qen::shape{batch_rows, dimensions});
    }
    std::vector<nd::array> texts;
    texts.reserve(batch_rows);
    for (std::int64_t i = 0; i < batch_rows; ++i) {
        texts.push_back(nd::array::from_string("row " + std::to_string(b * batch_rows + i) + " says hello " +
                                               std::to_string(random())));
    }
    return nd::make_dynamic_array(std::move(texts));
}

std::uint64_t batch_bytes(kind k) {
    return k == kind::embedding ? static_cast<std::uint64_t>(batch_rows * dimensions * 4) : batch_rows * 40;
}

velari_core::type column_type(kind k) {
    return k == kind::embedding
               ? velari_core::type::embedding(static_cast<std::int32_t>(dimensions), nd::dtype::float32,
                                              velari_core::embedding_index_type::clustered)
               : velari_core::type::text();
}

// A few batches made once and appended in turn, so that making the data is not measured.
const std::vector<nd::array>& batches(kind k) {
    static const auto made = [] {
        std::vector<std::vector<nd::array>> lists(2);
        for (std::int64_t b = 0; b < 4; ++b) {
            lists[0].push_back(batch(kind::embedding, b));
            lists[1].push_back(batch(kind::text, b));
        }
        return lists;
    }();
    return made[k == kind::embedding ? 0 : 1];
}

// Append and commit `rows` rows of one column; the container after the commit.
std::shared_ptr<velari::data_container> append_and_commit(const std::filesystem::path& root, kind k,
                                                          std::int64_t rows) {
    std::shared_ptr<storage::writer> writer = std::make_shared<storage::filesystem_writer>(root.string() + "/");
    auto container = velari_bench::wait(velari::checkout_branch(velari_bench::wait(velari::create_dataset(writer)), "main"));
    container->indexing_mode = velari::indexing_mode::Off;
    container->add_column("c", column_type(k));
    for (std::int64_t b = 0; b < rows / batch_rows; ++b) {
        const auto& made = batches(k);
        velari_bench::wait(container->append_rows({{"c", made[static_cast<std::size_t>(b) % made.size()]}}));
    }
    velari_bench::wait(container->commit());
    if (container->size() != rows) {
        throw std::runtime_error("the container lost rows");
    }
    return container;
}

void read_back(const std::filesystem::path& root, std::int64_t rows) {
    std::shared_ptr<storage::writer> writer = std::make_shared<storage::filesystem_writer>(root.string() + "/");
    auto container = velari_bench::wait(velari::checkout_branch(velari_bench::wait(velari::open_dataset(writer)), "main"));
    auto& column = container->column_at(0);
    std::vector<async::promise<nd::array>> reads;
    for (std::int64_t first = 0; first < rows; first += batch_rows) {
        reads.push_back(column.request_range(first, first + batch_rows));
    }
    auto arrays = velari_bench::wait(async::combine_all(std::move(reads)));
    std::int64_t seen = 0;
    for (const auto& a : arrays) {
        seen += a.size();
    }
    if (seen != rows) {
        throw std::runtime_error("the read lost rows");
    }
}

void raw_write(const std::filesystem::path& root, std::uint64_t bytes) {
    storage::filesystem_writer writer(root.string() + "/");
    std::vector<std::uint8_t> block(raw_file_bytes, 7);
    const base::read_buffer buffer(std::make_shared<const std::vector<std::uint8_t>>(std::move(block)));
    std::vector<async::promise<bool>> writes;
    for (std::uint64_t written = 0, i = 0; written < bytes; written += raw_file_bytes, ++i) {
        writes.push_back(writer.write("raw/" + std::to_string(i), buffer));
    }
    velari_bench::wait(async::combine_all(std::move(writes)));
}

void raw_read(const std::filesystem::path& root) {
    storage::filesystem_reader reader(root.string() + "/");
    const auto listed = velari_bench::wait(reader.list("raw"));
    std::vector<async::promise<base::read_buffer>> reads;
    for (const auto& entry : listed) {
        reads.push_back(reader.read(entry.path, {0, 0}, {}));
    }
    velari_bench::wait(async::combine_all(std::move(reads)));
}

template <kind K>
void bm_append_commit(benchmark::State& state) {
    start();
    const auto rows = state.range(0);
    batches(K);
    for (auto _ : state) {
        state.PauseTiming();
        const auto root = fresh_folder("append");
        state.ResumeTiming();
        append_and_commit(root, K, rows);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(batch_bytes(K)) * (rows / batch_rows));
}

template <kind K>
void bm_read(benchmark::State& state) {
    start();
    const auto rows = state.range(0);
    const auto root = fresh_folder("read");
    append_and_commit(root, K, rows);
    for (auto _ : state) {
        read_back(root, rows);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(batch_bytes(K)) * (rows / batch_rows));
}

template <kind K>
void bm_raw_write(benchmark::State& state) {
    start();
    const auto bytes = batch_bytes(K) * static_cast<std::uint64_t>(state.range(0) / batch_rows);
    for (auto _ : state) {
        state.PauseTiming();
        const auto root = fresh_folder("raw-write");
        state.ResumeTiming();
        raw_write(root, bytes);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}

template <kind K>
void bm_raw_read(benchmark::State& state) {
    start();
    const auto bytes = batch_bytes(K) * static_cast<std::uint64_t>(state.range(0) / batch_rows);
    const auto root = fresh_folder("raw-read");
    raw_write(root, bytes);
    for (auto _ : state) {
        raw_read(root);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}

constexpr std::int64_t row_count = 1000000;

#define CONTAINER_BENCH(group, name, fn) \
    BENCHMARK(fn)->Name(group "/" name)->Arg(row_count)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime()

CONTAINER_BENCH("embedding_write", "baseline:raw", bm_raw_write<kind::embedding>);
CONTAINER_BENCH("embedding_write", "container", bm_append_commit<kind::embedding>);
CONTAINER_BENCH("embedding_read", "baseline:raw", bm_raw_read<kind::embedding>);
CONTAINER_BENCH("embedding_read", "container", bm_read<kind::embedding>);
CONTAINER_BENCH("text_write", "baseline:raw", bm_raw_write<kind::text>);
CONTAINER_BENCH("text_write", "container", bm_append_commit<kind::text>);
// A quarter of the rows: the time should shrink in proportion (writes linear in held rows).
BENCHMARK(bm_append_commit<kind::text>)->Name("text_write_quarter/container")->Arg(row_count / 4)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
CONTAINER_BENCH("text_read", "baseline:raw", bm_raw_read<kind::text>);
CONTAINER_BENCH("text_read", "container", bm_read<kind::text>);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const auto* name : {"append", "read", "raw-write", "raw-read"}) {
        std::filesystem::remove_all(std::filesystem::temp_directory_path() / (std::string("velari-container-bench-") + name));
    }
    return 0;
}
