// Views made dense with nd::eval, for bench/nd_vector_numpy.py to compare with the NumPy
// expression of the same result: sliced views (every other row, columns reversed), stacks of two
// and of 100 arrays, a strided view with a list of rows and a run of columns, and rows gathered by
// index_first_axis. The build cases time making a view alone, at two sizes (it must not grow).
#include <benchmark/benchmark.h>

#include "nd/impl/dense_array.hpp"
#include "nd/sliced_array.hpp"
#include "nd/stack/vstack.hpp"
#include "nd/subscript.hpp"

#include <boost/container/vector.hpp>

#include <numeric>
#include <random>
#include <vector>

namespace {

template <class T>
nd::array iota(std::int64_t rows, std::int64_t columns) {
    boost::container::vector<T> v(static_cast<std::size_t>(rows * columns));
    std::iota(v.begin(), v.end(), T(0));
    return nd::array::from_vector_with_shape(std::move(v), qen::shape{rows, columns});
}

// Seeded rows to gather, as the NumPy side draws them.
std::vector<long long> picks(std::int64_t rows, std::int64_t count) {
    std::mt19937_64 random(1);
    std::uniform_int_distribution<long long> row(0, rows - 1);
    std::vector<long long> out(static_cast<std::size_t>(count));
    for (auto& p : out) p = row(random);
    return out;
}

nd::slice_list every_other_row_reversed() {
    return nd::slice_list{nd::slice_spec{std::nullopt, std::nullopt, 2}, nd::slice_spec{std::nullopt, std::nullopt, -1}};
}

// Elements n float64 as (n / 1024, 1024); a[::2, ::-1].
void slice_eval(benchmark::State& state) {
    const nd::array a = iota<double>(state.range(0) / 1024, 1024);
    for (auto _ : state) {
        nd::array out = nd::eval(nd::impl::make_sliced_array(a, every_other_row_reversed()));
        benchmark::DoNotOptimize(out.data().data());
    }
}

// Two float64 halves of (n / 1024, 1024) together.
void stack2_eval(benchmark::State& state) {
    const std::int64_t rows = state.range(0) / 1024;
    const nd::array a = iota<double>(rows / 2, 1024), b = iota<double>(rows - rows / 2, 1024);
    for (auto _ : state) {
        nd::array out = nd::eval(nd::vstack(a, b));
        benchmark::DoNotOptimize(out.data().data());
    }
}

// 100 float64 parts of (n / 1024 / 100, 1024).
void stack100_eval(benchmark::State& state) {
    std::vector<nd::array> parts;
    for (int k = 0; k < 100; ++k) parts.push_back(iota<double>(state.range(0) / 1024 / 100, 1024));
    for (auto _ : state) {
        nd::array out = nd::eval(nd::vstack(parts));
        benchmark::DoNotOptimize(out.data().data());
    }
}

// (n, 128) float32; a[idx][:, 1:5] with idx n / 10 seeded rows.
void strided_fancy(benchmark::State& state) {
    const std::int64_t rows = state.range(0);
    const nd::array a = iota<float>(rows, 128);
    const nd::subscript_list items{qen::index_mapping::make_list(picks(rows, rows / 10)), nd::slice_spec{1, 5, 1}};
    for (auto _ : state) {
        nd::array out = nd::eval(nd::subscript(a, items));
        benchmark::DoNotOptimize(out.data().data());
    }
}

// 10k seeded rows of (n, 128) float32; a[idx].
void index_first_axis(benchmark::State& state) {
    const std::int64_t rows = state.range(0);
    const nd::array a = iota<float>(rows, 128);
    const qen::index_mapping idx = qen::index_mapping::make_list(picks(rows, 10000));
    for (auto _ : state) {
        nd::array out = nd::eval(nd::impl::index_first_axis(a, idx));
        benchmark::DoNotOptimize(out.data().data());
    }
}

// Making each view, without reading it.
void build_views(benchmark::State& state) {
    const std::int64_t rows = state.range(0);
    const nd::array a = iota<float>(rows, 16);
    const nd::subscript_list items{qen::index_mapping::make_slice(0, rows, 3), nd::slice_spec{1, 5, 1}};
    for (auto _ : state) {
        nd::array sliced = nd::impl::make_sliced_array(a, every_other_row_reversed());
        nd::array stacked = nd::vstack(a, a);
        nd::array listed = nd::vstack({a, a, a});
        nd::array strided = nd::subscript(a, items);
        benchmark::DoNotOptimize(sliced.meta());
        benchmark::DoNotOptimize(stacked.meta());
        benchmark::DoNotOptimize(listed.meta());
        benchmark::DoNotOptimize(strided.meta());
    }
}

}  // namespace

BENCHMARK(slice_eval)->Name("views/slice_eval")->Arg(1 << 16)->Arg(1 << 20)->Arg(1 << 24);
BENCHMARK(stack2_eval)->Name("views/stack2_eval")->Arg(1 << 16)->Arg(1 << 20)->Arg(1 << 24);
BENCHMARK(stack100_eval)->Name("views/stack100_eval")->Arg(102400)->Arg(1 << 20)->Arg(1 << 24);
BENCHMARK(strided_fancy)->Name("views/strided_fancy")->Arg(1 << 14)->Arg(1 << 20);
BENCHMARK(index_first_axis)->Name("views/index_first_axis")->Arg(1 << 20);
BENCHMARK(build_views)->Name("views/build")->Arg(1 << 10)->Arg(1 << 20);

BENCHMARK_MAIN();
