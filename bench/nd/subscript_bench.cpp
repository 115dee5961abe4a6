// Subscripted views of a float32 matrix made dense with nd::eval, against a plain loop that
// copies the same rows (and columns) out of a std::vector in the same run: a row gather by a list
// of positions, and the same gather restricted to a run of columns.
#include <benchmark/benchmark.h>

#include "nd/impl/dense_array.hpp"
#include "nd/subscript.hpp"

#include <cstring>
#include <numeric>
#include <random>
#include <stdexcept>
#include <vector>

namespace {

constexpr std::int64_t columns = 128;

struct fixture {
    std::vector<float> values;
    std::vector<long long> picks;  // rows to gather, seeded
    nd::array matrix;

    explicit fixture(std::int64_t rows) : values(static_cast<std::size_t>(rows * columns)) {
        std::iota(values.begin(), values.end(), 0.0f);
        std::mt19937_64 random(7);
        std::uniform_int_distribution<long long> row(0, rows - 1);
        picks.resize(static_cast<std::size_t>(rows / 4));
        for (auto& p : picks) {
            p = row(random);
        }
        matrix = nd::array::from_vector_with_shape(values, qen::shape{rows, columns});
    }
};

// The columns [first, last) of every picked row, copied with one memcpy per row.
std::vector<float> gather(const fixture& f, std::int64_t first, std::int64_t last) {
    const std::size_t width = static_cast<std::size_t>(last - first);
    std::vector<float> out(f.picks.size() * width);
    for (std::size_t i = 0; i < f.picks.size(); ++i) {
        std::memcpy(out.data() + i * width, f.values.data() + f.picks[i] * columns + first, width * sizeof(float));
    }
    return out;
}

void check(const nd::array& result, const std::vector<float>& expected) {
    const nd::byte_span bytes = result.data();
    if (bytes.size() != expected.size() * sizeof(float) || std::memcmp(bytes.data(), expected.data(), bytes.size()) != 0) {
        throw std::logic_error("wrong gather");
    }
}

void run_loop(benchmark::State& state, std::int64_t first, std::int64_t last) {
    const fixture f(state.range(0));
    for (auto _ : state) {
        std::vector<float> out = gather(f, first, last);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(f.picks.size()) * (last - first) * 4);
}

void run_subscript(benchmark::State& state, nd::subscript_list items, std::int64_t first, std::int64_t last) {
    const fixture f(state.range(0));
    items.insert(items.begin(), qen::index_mapping::make_list(f.picks));
    check(nd::eval(nd::subscript(f.matrix, items)), gather(f, first, last));
    for (auto _ : state) {
        nd::array out = nd::eval(nd::subscript(f.matrix, items));
        benchmark::DoNotOptimize(out.data().data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(f.picks.size()) * (last - first) * 4);
}

void take_rows_loop(benchmark::State& state) { run_loop(state, 0, columns); }
void take_rows_subscript(benchmark::State& state) { run_subscript(state, {}, 0, columns); }
void take_columns_loop(benchmark::State& state) { run_loop(state, 16, 80); }
void take_columns_subscript(benchmark::State& state) {
    run_subscript(state, {nd::slice_spec{16, 80, 1}}, 16, 80);
}

}  // namespace

BENCHMARK(take_rows_loop)->Name("take_rows/baseline:memcpy_loop")->Arg(1 << 12)->Arg(1 << 18);
BENCHMARK(take_rows_subscript)->Name("take_rows/subscript_eval")->Arg(1 << 12)->Arg(1 << 18);
BENCHMARK(take_columns_loop)->Name("take_columns/baseline:memcpy_loop")->Arg(1 << 12)->Arg(1 << 18);
BENCHMARK(take_columns_subscript)->Name("take_columns/subscript_eval")->Arg(1 << 12)->Arg(1 << 18);

BENCHMARK_MAIN();
