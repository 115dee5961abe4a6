// Element-wise operations of the array library, compared with NumPy by bench/nd_vector_numpy.py
// on data of the same sizes: casts between numeric dtypes, evaluated into dense arrays. Later
// element-wise operations add their cases here.
#include <benchmark/benchmark.h>

#include "nd/array.hpp"
#include "nd/cast/cast.hpp"
#include "nd/convert.hpp"
#include "nd/impl/dense_array.hpp"

#include <random>
#include <stdexcept>

namespace {

template <class T>
nd::array random_array(std::int64_t n) {
    std::mt19937 rng(1);
    std::normal_distribution<float> normal;
    boost::container::vector<T> v(static_cast<std::size_t>(n));
    for (auto& x : v) {
        // Normal values for floats, scaled for integers; half of the bools true.
        if constexpr (std::is_same_v<T, bool>) x = rng() % 2 == 0;
        else if constexpr (std::is_integral_v<T>) x = nd::cast_conversion<float, T>{}(normal(rng) * 100.0f);
        else x = nd::cast_conversion<float, T>{}(normal(rng));
    }
    return nd::array::from_vector_with_shape(std::move(v), qen::shape{n});
}

template <class S, nd::dtype Target>
void cast_eval(benchmark::State& state) {
    const std::int64_t n = state.range(0);
    const nd::array source = random_array<S>(n);
    for (auto _ : state) {
        nd::array result = nd::eval(nd::cast(Target, source));
        benchmark::DoNotOptimize(result.data().data());
    }
    if (nd::eval(nd::cast(Target, source)).volume() != n) throw std::logic_error("cast lost elements");
    state.SetBytesProcessed(state.iterations() * n * static_cast<std::int64_t>(sizeof(S)));
}

void sizes(benchmark::internal::Benchmark* b) {
    b->Arg(1 << 16)->Arg(1 << 20)->Arg(1 << 24)->Unit(benchmark::kMicrosecond);
}

}  // namespace

BENCHMARK(cast_eval<float, nd::dtype::float16>)->Name("convert/float32_to_float16")->Apply(sizes);
BENCHMARK(cast_eval<base::float16, nd::dtype::float32>)->Name("convert/float16_to_float32")->Apply(sizes);
BENCHMARK(cast_eval<float, nd::dtype::bfloat16>)->Name("convert/float32_to_bfloat16")->Apply(sizes);
BENCHMARK(cast_eval<base::bfloat16, nd::dtype::float32>)->Name("convert/bfloat16_to_float32")->Apply(sizes);

BENCHMARK(cast_eval<double, nd::dtype::float32>)->Name("cast/float64_to_float32")->Apply(sizes);
BENCHMARK(cast_eval<double, nd::dtype::float16>)->Name("cast/float64_to_float16")->Apply(sizes);
BENCHMARK(cast_eval<float, nd::dtype::int16>)->Name("cast/float32_to_int16")->Apply(sizes);
BENCHMARK(cast_eval<float, nd::dtype::int32>)->Name("cast/float32_to_int32")->Apply(sizes);
BENCHMARK(cast_eval<std::int32_t, nd::dtype::float32>)->Name("cast/int32_to_float32")->Apply(sizes);
BENCHMARK(cast_eval<std::uint8_t, nd::dtype::float32>)->Name("cast/uint8_to_float32")->Apply(sizes);
BENCHMARK(cast_eval<std::int64_t, nd::dtype::float64>)->Name("cast/int64_to_float64")->Apply(sizes);
BENCHMARK(cast_eval<bool, nd::dtype::float32>)->Name("cast/bool_to_float32")->Apply(sizes);
BENCHMARK(cast_eval<float, nd::dtype::boolean>)->Name("cast/float32_to_bool")->Apply(sizes);
BENCHMARK(cast_eval<float, nd::dtype::bfloat16>)->Name("cast/float32_to_bfloat16")->Apply(sizes);

BENCHMARK_MAIN();
