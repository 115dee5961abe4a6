// Vector functions of the array library against their baselines: nd::dot against OpenBLAS
// called directly in the same run (bench/ratios.py prints the ratio), and the functions that
// bench/nd_vector_numpy.py compares with NumPy on data of the same sizes and distributions.
#include <benchmark/benchmark.h>

#include "nd/array.hpp"
#include "nd/impl/dense_array.hpp"
#include "nd/kernels/similarity.hpp"
#include "nd/vector/dot.hpp"
#include "nd/vector/reduce.hpp"
#include "nd/vector/similarity.hpp"

#include <cblas.h>

#include <cmath>
#include <random>
#include <stdexcept>
#include <vector>

namespace {

std::vector<float> random_floats(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> normal;
    std::vector<float> v(n);
    for (auto& x : v) x = normal(rng);
    return v;
}

nd::array float_array(const std::vector<float>& v, qen::shape shape) {
    return nd::array::from_vector_with_shape(boost::container::vector<float>(v.begin(), v.end()), shape);
}

void check(bool ok, const char* what) {
    if (!ok) {
        throw std::logic_error(what);
    }
}

// Square products, n x n by n x n.
void matmul_blas(benchmark::State& state) {
    const auto n = static_cast<int>(state.range(0));
    const auto a = random_floats(std::size_t(n) * n, 1), b = random_floats(std::size_t(n) * n, 2);
    std::vector<float> c(std::size_t(n) * n);
    openblas_set_num_threads(1);
    for (auto _ : state) {
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, n, n, n, 1.0f, a.data(), n, b.data(), n, 0.0f,
                    c.data(), n);
        benchmark::DoNotOptimize(c.data());
    }
    state.SetItemsProcessed(state.iterations() * 2 * std::int64_t(n) * n * n);
}

void matmul_nd(benchmark::State& state) {
    const auto n = state.range(0);
    const auto va = random_floats(std::size_t(n * n), 1), vb = random_floats(std::size_t(n * n), 2);
    const nd::array a = float_array(va, {n, n}), b = float_array(vb, {n, n});
    nd::array c;
    for (auto _ : state) {
        c = nd::dot(a, b);
        benchmark::DoNotOptimize(c);
    }
    double expected = 0;
    for (std::int64_t k = 0; k < n; ++k) expected += double(va[std::size_t(k)]) * vb[std::size_t(k * n)];
    check(std::fabs(c.value<double>(0) - expected) < 1e-3, "matmul result");
    state.SetItemsProcessed(state.iterations() * 2 * n * n * n);
}
BENCHMARK(matmul_blas)->Name("matmul/baseline:cblas_sgemm")->Arg(64)->Arg(256)->Arg(1024)->Unit(benchmark::kMicrosecond);
BENCHMARK(matmul_nd)->Name("matmul/nd_dot")->Arg(64)->Arg(256)->Arg(1024)->Unit(benchmark::kMicrosecond);

// Two vectors of n values.
void vector_dot_blas(benchmark::State& state) {
    const auto n = static_cast<int>(state.range(0));
    const auto a = random_floats(std::size_t(n), 3), b = random_floats(std::size_t(n), 4);
    float c = 0;
    openblas_set_num_threads(1);
    for (auto _ : state) {
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, 1, 1, n, 1.0f, a.data(), n, b.data(), 1, 0.0f, &c, 1);
        benchmark::DoNotOptimize(c);
    }
}

void vector_dot_nd(benchmark::State& state) {
    const auto n = state.range(0);
    const nd::array a = float_array(random_floats(std::size_t(n), 3), {n});
    const nd::array b = float_array(random_floats(std::size_t(n), 4), {n});
    nd::array c;
    for (auto _ : state) {
        c = nd::dot(a, b);
        benchmark::DoNotOptimize(c);
    }
}
BENCHMARK(vector_dot_blas)->Name("vector_dot/baseline:cblas_sgemm")->Arg(128)->Arg(768);
BENCHMARK(vector_dot_nd)->Name("vector_dot/nd_dot")->Arg(128)->Arg(768);

// Cosine similarity of one query with each of `rows` rows of 128 values: the array function
// row by row, and the row kernel the indexes use.
constexpr std::int64_t dim = 128;

struct cosine_data {
    std::vector<float> matrix, query;
    explicit cosine_data(std::int64_t rows) : matrix(random_floats(std::size_t(rows * dim), 5)), query(random_floats(dim, 6)) {}
};

void cosine_rows_array(benchmark::State& state) {
    const auto rows = state.range(0);
    const cosine_data data(rows);
    const nd::array matrix = float_array(data.matrix, {rows, dim});
    const nd::array query = float_array(data.query, {dim});
    std::vector<float> out(static_cast<std::size_t>(rows));
    for (auto _ : state) {
        for (std::int64_t r = 0; r < rows; ++r) {
            out[std::size_t(r)] = nd::cosine_similarity(matrix[r], query).value<float>(0);
        }
        benchmark::DoNotOptimize(out.data());
    }
    check(std::fabs(out[0]) <= 1.0001f, "cosine range");
}

void cosine_rows_kernel(benchmark::State& state) {
    const auto rows = state.range(0);
    const cosine_data data(rows);
    std::vector<float> out(static_cast<std::size_t>(rows));
    const nd::kernels::cosine_kernel kernel = nd::kernels::cosine_kernel_for(dim);
    for (auto _ : state) {
        for (std::int64_t r = 0; r < rows; ++r) {
            out[std::size_t(r)] = kernel(data.query.data(), data.matrix.data() + r * dim, dim);
        }
        benchmark::DoNotOptimize(out.data());
    }
    check(std::fabs(out[0]) <= 1.0001f, "cosine range");
}
BENCHMARK(cosine_rows_array)->Name("cosine/nd_cosine_similarity_per_row")->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(cosine_rows_kernel)->Name("cosine/nd_cosine_kernel")->Arg(1 << 20)->Unit(benchmark::kMillisecond);

// Hamming distances of one 128-byte query to each of `rows` rows.
void hamming_rows(benchmark::State& state) {
    const auto rows = state.range(0);
    std::mt19937 rng(7);
    boost::container::vector<std::uint8_t> m(std::size_t(rows * dim)), q(dim);
    for (auto& x : m) x = std::uint8_t(rng());
    for (auto& x : q) x = std::uint8_t(rng());
    const nd::array matrix = nd::array::from_vector_with_shape(std::move(m), {rows, dim});
    const nd::array query = nd::array::from_vector_with_shape(std::move(q), {dim});
    nd::array d;
    for (auto _ : state) {
        d = nd::hamming_distance(query, matrix);
        benchmark::DoNotOptimize(d);
    }
    check(d.volume() == rows && d.value<int>(0) > 300 && d.value<int>(0) < 724, "hamming distances");
}
BENCHMARK(hamming_rows)->Name("hamming/nd_hamming_distance")->Arg(1 << 20)->Unit(benchmark::kMillisecond);

// Whole-array reductions of n float32 values (cache-resident and memory-resident sizes).
template <nd::array (*F)(nd::array)>
void reduction(benchmark::State& state) {
    const auto n = state.range(0);
    const nd::array a = float_array(random_floats(std::size_t(n), 8), {n});
    nd::array r;
    for (auto _ : state) {
        r = F(a);
        benchmark::DoNotOptimize(r);
    }
    check(r.ndim() == 0, "scalar result");
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(reduction<nd::sum>)->Name("reduce/nd_sum")->Arg(1 << 16)->Arg(1 << 24)->Unit(benchmark::kMicrosecond);
BENCHMARK(reduction<nd::amax>)->Name("reduce/nd_amax")->Arg(1 << 16)->Arg(1 << 24)->Unit(benchmark::kMicrosecond);
BENCHMARK(reduction<nd::norm>)->Name("reduce/nd_norm")->Arg(1 << 16)->Arg(1 << 24)->Unit(benchmark::kMicrosecond);
BENCHMARK(reduction<nd::linf_norm>)->Name("reduce/nd_linf_norm")->Arg(1 << 16)->Arg(1 << 24)->Unit(benchmark::kMicrosecond);

void integer_sum(benchmark::State& state) {
    const auto n = state.range(0);
    boost::container::vector<std::int32_t> v(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) v[std::size_t(i)] = std::int32_t(i % 1000);
    const nd::array a = nd::array::from_vector_with_shape(std::move(v), {n});
    nd::array r;
    for (auto _ : state) {
        r = nd::sum(a);
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(integer_sum)->Name("reduce/nd_sum_int32")->Arg(1 << 14)->Arg(1 << 24)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
