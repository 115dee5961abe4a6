#include "index/vdb/kmeans.hpp"

#include "index/vdb/codes.hpp"
#include "index/vdb/exception.hpp"
#include "nd/impl/dense_array.hpp"
#include "runtime/async/bg_queue.hpp"
#include "runtime/async/main_queue.hpp"
#include "runtime/async/queue.hpp"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>

namespace vdb {
namespace {

// Assign every row; large inputs are split into one chunk per hardware thread.
void assign_all(const float* rows, std::int64_t n, const float* centroids, std::uint32_t k, std::uint32_t d,
                distance_fn kernel, std::int32_t* out) {
    const std::int64_t threads = std::max<std::int64_t>(1, std::thread::hardware_concurrency());
    if (n < 5 * threads) {
        impl::assign_nearest_centroids(rows, 0, n, centroids, k, d, kernel, out);
        return;
    }
    const std::int64_t chunk = (n + threads - 1) / threads;
    async::queue pool("kmeans", static_cast<int>(threads));
    std::mutex mutex;
    std::condition_variable done;
    std::int64_t pending = 0;
    for (std::int64_t first = 0; first < n; first += chunk) {
        ++pending;
    }
    for (std::int64_t first = 0; first < n; first += chunk) {
        const std::int64_t end = std::min(n, first + chunk);
        pool.submit_detached([=, &mutex, &done, &pending] {
            impl::assign_nearest_centroids(rows, first, end, centroids, k, d, kernel, out);
            const std::lock_guard lock(mutex);
            if (--pending == 0) {
                done.notify_one();
            }
        });
    }
    std::unique_lock lock(mutex);
    done.wait(lock, [&] { return pending == 0; });
}

}  // namespace

kmeans_clustering::result_t kmeans_clustering::cluster_now(nd::array data, int k, int iterations, int distance,
                                                           std::optional<std::uint64_t> seed) {
    if (data.dtype() != nd::dtype::float32) {
        throw invalid_operation("K-means clustering expects a float32 array of vectors.");
    }
    nd::array working = nd::eval(std::move(data));
    if (working.ndim() != 2) {
        throw invalid_operation("K-means clustering expects a 2D array of vectors.");
    }
    if (distance == inner_product_distance) {
        throw invalid_operation("Inner product distance is not supported by the k-means algorithm.");
    }
    if (distance != 0 && distance != l2_norm && distance != cosine_similarity_distance) {
        throw invalid_operation("Invalid distance type.");
    }
    const qen::shape shape = working.shape();
    const std::int64_t n = shape[0];
    const std::int64_t width = shape[1];
    if (n < 1 || width < 1 || width > std::numeric_limits<std::int32_t>::max()) {
        throw invalid_operation(fmt::format("K-means clustering needs at least one row of at least one value, not shape ({}, {}).", n, width));
    }
    if (k < 1 || iterations < 0) {
        throw invalid_operation(fmt::format("K-means clustering needs k >= 1 and iterations >= 0, not k = {} and {} iterations.", k, iterations));
    }
    const auto d = static_cast<std::uint32_t>(width);
    const distance_fn kernel = distance == l2_norm ? impl::l2_sqr(static_cast<int>(d)) : impl::cosine_distance(static_cast<int>(d));

    const float* rows = reinterpret_cast<const float*>(working.data().data());
    if (distance == cosine_similarity_distance) {
        std::vector<float> unit(rows, rows + n * width);
        for (std::int64_t r = 0; r < n; ++r) {
            float* row = unit.data() + r * width;
            float squares = 0;
            for (std::uint32_t j = 0; j < d; ++j) {
                squares += row[j] * row[j];
            }
            // A zero row stays zero rather than becoming NaN.
            if (squares > 0) {
                const float norm = std::sqrt(squares);
                for (std::uint32_t j = 0; j < d; ++j) {
                    row[j] /= norm;
                }
            }
        }
        working = nd::array::from_vector_with_shape(std::move(unit), shape);
        rows = reinterpret_cast<const float*>(working.data().data());
    }

    const auto centres = static_cast<std::uint32_t>(k);
    std::vector<float> centroids(static_cast<std::size_t>(centres) * d, 0.0F);
    std::mt19937_64 engine(seed ? *seed : std::random_device{}());
    std::uniform_int_distribution<std::int64_t> pick(0, n - 1);
    for (std::uint32_t c = 0; c < centres; ++c) {
        const std::int64_t r = n == 1 ? 0 : pick(engine);
        std::copy_n(rows + r * width, d, centroids.begin() + static_cast<std::ptrdiff_t>(c) * d);
    }

    std::vector<std::int32_t> assignments(static_cast<std::size_t>(n), 0);
    std::vector<float> sums(centroids.size());
    std::vector<std::uint64_t> counts(centres);
    for (int iteration = 0; iteration < iterations; ++iteration) {
        std::fill(sums.begin(), sums.end(), 0.0F);
        std::fill(counts.begin(), counts.end(), 0);
        assign_all(rows, n, centroids.data(), centres, d, kernel, assignments.data());
        for (std::int64_t r = 0; r < n; ++r) {
            const auto c = static_cast<std::size_t>(assignments[static_cast<std::size_t>(r)]);
            float* sum = sums.data() + c * d;
            const float* row = rows + r * width;
            for (std::uint32_t j = 0; j < d; ++j) {
                sum[j] += row[j];
            }
            ++counts[c];
        }
        // A centre becomes the mean of the rows assigned to it in this iteration only: weighting
        // in earlier assignments would keep the first pass's pull towards random seeds forever.
        // A centre that received no row keeps its value.
        for (std::uint32_t c = 0; c < centres; ++c) {
            if (counts[c] == 0) {
                continue;
            }
            const auto count = static_cast<float>(counts[c]);
            float* centre = centroids.data() + static_cast<std::size_t>(c) * d;
            const float* sum = sums.data() + static_cast<std::size_t>(c) * d;
            for (std::uint32_t j = 0; j < d; ++j) {
                centre[j] = sum[j] / count;
            }
        }
    }
    result_t result;
    result.vectors = std::move(working);
    result.centroids = nd::array::from_vector_with_shape(std::move(centroids),
                                                         qen::shape{static_cast<std::int64_t>(centres), width});
    result.assignments = std::move(assignments);
    return result;
}

async::promise<kmeans_clustering::result_t> kmeans_clustering::cluster(nd::array data, int k, int iterations,
                                                                       int distance,
                                                                       std::optional<std::uint64_t> seed) {
    if (data.dtype() != nd::dtype::float32) {
        return async::make_error_promise<result_t>(
            std::make_exception_ptr(invalid_operation("K-means clustering expects a float32 array of vectors.")));
    }
    async::queue* background = async::background_queue();
    if (background == nullptr) {
        return async::make_error_promise<result_t>(
            std::make_exception_ptr(exception("The background queue is not running")));
    }
    return async::run_on(
        *background,
        [data = std::move(data), k, iterations, distance, seed]() mutable {
            return cluster_now(std::move(data), k, iterations, distance, seed);
        },
        async::immediate_priority);
}

}  // namespace vdb
