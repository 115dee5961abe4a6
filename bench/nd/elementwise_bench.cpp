// Element-wise operations of the array library, compared with NumPy by bench/nd_vector_numpy.py
// on data of the same sizes: casts between float32 and the 16-bit float types, evaluated into
// dense arrays. Later element-wise operations add their cases here.
#include <benchmark/benchmark.h>

#include "nd/array.hpp"
#include "nd/cast/cast.hpp"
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
        if constexpr (std::is_same_v<T, float>) x = normal(rng);
        else x = T::from_float(normal(rng));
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

BENCHMARK_MAIN();
