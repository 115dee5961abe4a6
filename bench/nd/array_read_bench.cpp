// Element reads through the type-erased array against a plain loop over std::vector<float>,
// on the same data in the same run: per-element value<float>, row iteration and the bulk span.
#include <benchmark/benchmark.h>

#include "nd/array.hpp"
#include "nd/impl/dense_array.hpp"

#include <numeric>
#include <stdexcept>
#include <vector>

namespace {

std::vector<float> make_values(std::int64_t n) {
    std::vector<float> v(static_cast<std::size_t>(n));
    std::iota(v.begin(), v.end(), 0.0f);
    return v;
}

double expected_sum(std::int64_t n) { return static_cast<double>(n) * static_cast<double>(n - 1) / 2; }

void check(double sum, std::int64_t n) {
    if (sum != expected_sum(n)) {
        throw std::logic_error("wrong sum");
    }
}

void plain_vector_loop(benchmark::State& state) {
    const std::vector<float> values = make_values(state.range(0));
    double sum = 0;
    for (auto _ : state) {
        sum = 0;
        for (std::size_t i = 0; i < values.size(); ++i) {
            sum += values[i];
        }
        benchmark::DoNotOptimize(sum);
    }
    check(sum, state.range(0));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void array_value_read(benchmark::State& state) {
    const nd::array a = nd::array::from_vector_with_shape(make_values(state.range(0)), qen::shape{state.range(0)});
    const std::int64_t n = state.range(0);
    double sum = 0;
    for (auto _ : state) {
        sum = 0;
        for (std::int64_t i = 0; i < n; ++i) {
            sum += a.value<float>(i);
        }
        benchmark::DoNotOptimize(sum);
    }
    check(sum, n);
    state.SetItemsProcessed(state.iterations() * n);
}

void array_iteration(benchmark::State& state) {
    const nd::array a = nd::array::from_vector_with_shape(make_values(state.range(0)), qen::shape{state.range(0)});
    double sum = 0;
    for (auto _ : state) {
        sum = 0;
        for (auto it = a.begin(), end = a.end(); it != end; ++it) {
            sum += (*it).value<float>(0);
        }
        benchmark::DoNotOptimize(sum);
    }
    check(sum, state.range(0));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void array_bulk_span(benchmark::State& state) {
    const nd::array a = nd::array::from_vector_with_shape(make_values(state.range(0)), qen::shape{state.range(0)});
    double sum = 0;
    for (auto _ : state) {
        const nd::byte_span bytes = a.data();
        const auto* values = reinterpret_cast<const float*>(bytes.data());
        const std::size_t n = bytes.size() / sizeof(float);
        sum = 0;
        for (std::size_t i = 0; i < n; ++i) {
            sum += values[i];
        }
        benchmark::DoNotOptimize(sum);
    }
    check(sum, state.range(0));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// A cache-resident size and a RAM-resident size.
// Named for bench/ratios.py: each line gets its ratio to the plain vector loop.
BENCHMARK(plain_vector_loop)->Name("float_read/baseline:std_vector")->Arg(4096)->Arg(1 << 22);
BENCHMARK(array_value_read)->Name("float_read/value_float")->Arg(4096)->Arg(1 << 22);
BENCHMARK(array_iteration)->Name("float_read/iteration")->Arg(4096)->Arg(1 << 22);
BENCHMARK(array_bulk_span)->Name("float_read/bulk_span")->Arg(4096)->Arg(1 << 22);

}  // namespace

BENCHMARK_MAIN();
