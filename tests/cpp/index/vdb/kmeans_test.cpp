#include "index/vdb/exception.hpp"
#include "index/vdb/kmeans.hpp"
#include "nd/impl/dense_array.hpp"
#include "../background_fixture.hpp"

#include <gtest/gtest.h>

#include <boost/container/vector.hpp>

#include <chrono>
#include <cmath>
#include <random>
#include <map>
#include <set>
#include <thread>

namespace {

class kmeans_test : public velari_test::background_fixture {
protected:
    static std::string failure(nd::array data, int k, int iterations, int code) {
        try {
            wait(vdb::kmeans_clustering::cluster(std::move(data), k, iterations, code, 1));
        } catch (const vdb::invalid_operation& e) {
            return e.what();
        }
        return "no failure";
    }
};

nd::array matrix(std::vector<float> values, std::int64_t rows) {
    const auto width = static_cast<std::int64_t>(values.size()) / rows;
    return nd::array::from_vector_with_shape(std::move(values), qen::shape{rows, width});
}

// Four tight blobs around far-apart centres, rows shuffled.
std::pair<std::vector<float>, std::vector<int>> blobs(std::size_t per_blob, std::uint32_t seed) {
    const float centres[4][3] = {{10, 0, 0}, {0, 10, 0}, {0, 0, 10}, {-10, -10, -10}};
    std::mt19937 engine(seed);
    std::normal_distribution<float> noise(0.0F, 0.3F);
    std::vector<float> values;
    std::vector<int> truth;
    for (std::size_t i = 0; i < 4 * per_blob; ++i) {
        const int blob = static_cast<int>(engine() % 4);
        for (int j = 0; j < 3; ++j) values.push_back(centres[blob][j] + noise(engine));
        truth.push_back(blob);
    }
    return {values, truth};
}

TEST_F(kmeans_test, rejects_bad_input_with_clear_errors) {
    const auto f64 = nd::array::from_vector_with_shape(boost::container::vector<double>{1, 2}, qen::shape{1, 2});
    // A float64 input fails before anything is queued.
    auto promise = vdb::kmeans_clustering::cluster(f64, 1, 1, 1);
    EXPECT_TRUE(promise.is_ready());
    EXPECT_EQ(failure(f64, 1, 1, 1), "Invalid Operation: K-means clustering expects a float32 array of vectors.");
    const auto flat = nd::array::from_vector_with_shape(std::vector<float>{1, 2}, qen::shape{2});
    EXPECT_EQ(failure(flat, 1, 1, 2), "Invalid Operation: K-means clustering expects a 2D array of vectors.");
    const auto rows = matrix({1, 2, 3, 4}, 2);
    EXPECT_EQ(failure(rows, 1, 1, 2), "Invalid Operation: Inner product distance is not supported by the k-means algorithm.");
    EXPECT_EQ(failure(rows, 1, 1, 4), "Invalid Operation: Invalid distance type.");
    EXPECT_EQ(failure(rows, 0, 1, 1),
              "Invalid Operation: K-means clustering needs k >= 1 and iterations >= 0, not k = 0 and 1 iterations.");
    EXPECT_EQ(failure(matrix({}, 1), 1, 1, 1),
              "Invalid Operation: K-means clustering needs at least one row of at least one value, not shape (1, 0).");
}

TEST_F(kmeans_test, small_cases) {
    // One row seeds every centre; all assignments are 0.
    auto one = wait(vdb::kmeans_clustering::cluster(matrix({3, 4}, 1), 3, 5, 1));
    EXPECT_EQ(one.assignments, std::vector<std::int32_t>{0});
    for (int i = 0; i < 6; ++i) EXPECT_EQ(one.centroids.value<float>(i), i % 2 == 0 ? 3.0F : 4.0F);

    // k = 1: the centre becomes the mean and stays there.
    auto mean = wait(vdb::kmeans_clustering::cluster(matrix({0, 0, 2, 0, 4, 6}, 3), 1, 4, 1, 9));
    EXPECT_FLOAT_EQ(mean.centroids.value<float>(0), 2.0F);
    EXPECT_FLOAT_EQ(mean.centroids.value<float>(1), 2.0F);

    // No iteration: seeded rows, zero assignments.
    auto seeded = wait(vdb::kmeans_clustering::cluster(matrix({0, 0, 2, 0, 4, 6}, 3), 2, 0, 1, 9));
    EXPECT_EQ(seeded.assignments, (std::vector<std::int32_t>{0, 0, 0}));

    // Cosine code 3 clusters unit rows; code 1 keeps the values.
    auto unit = wait(vdb::kmeans_clustering::cluster(matrix({3, 4, 0, 2}, 2), 1, 1, 3));
    EXPECT_FLOAT_EQ(unit.vectors.value<float>(0), 0.6F);
    EXPECT_FLOAT_EQ(unit.vectors.value<float>(1), 0.8F);
    EXPECT_FLOAT_EQ(unit.vectors.value<float>(3), 1.0F);
    auto raw = wait(vdb::kmeans_clustering::cluster(matrix({3, 4, 0, 2}, 2), 1, 1, 1));
    EXPECT_EQ(raw.vectors.value<float>(0), 3.0F);
}

TEST_F(kmeans_test, finds_separated_clusters_on_both_paths) {
    // Below and well above five rows per hardware thread: the serial and the parallel path.
    const std::size_t threads = std::max(1U, std::thread::hardware_concurrency());
    for (const std::size_t per_blob : {std::size_t(1), threads * 8}) {
        const auto [values, truth] = blobs(per_blob, 11);
        const auto n = static_cast<std::int64_t>(truth.size());
        // Seeds may collide; the best of a few seeds must recover the blobs exactly.
        bool recovered = false;
        for (std::uint64_t seed = 1; seed <= 8 && !recovered; ++seed) {
            auto result = wait(vdb::kmeans_clustering::cluster(matrix(values, n), 4, 10, 1, seed));
            ASSERT_EQ(result.assignments.size(), truth.size());
            std::map<int, std::set<int>> labels_of_blob;
            std::set<int> labels;
            for (std::size_t i = 0; i < truth.size(); ++i) {
                labels_of_blob[truth[i]].insert(result.assignments[i]);
                labels.insert(result.assignments[i]);
            }
            recovered = labels.size() == labels_of_blob.size();
            for (const auto& [blob, set] : labels_of_blob) recovered = recovered && set.size() == 1;
        }
        EXPECT_TRUE(recovered) << per_blob;
    }
}

TEST_F(kmeans_test, centres_are_the_means_of_the_last_assignment) {
    // More centres than blobs, so rows move between centres after the first pass: a centre
    // that kept a weight for earlier passes would sit off the mean of its current rows.
    const auto [values, truth] = blobs(40, 3);
    const auto n = static_cast<std::int64_t>(truth.size());
    for (const int code : {1, 3}) {
        for (std::uint64_t seed = 1; seed <= 6; ++seed) {
            auto result = wait(vdb::kmeans_clustering::cluster(matrix(values, n), 7, 4, code, seed));
            // The reported assignments are those the last update averaged.
            std::vector<double> sums(7 * 3, 0.0);
            std::vector<int> counts(7, 0);
            for (std::int64_t r = 0; r < n; ++r) {
                const int c = result.assignments[static_cast<std::size_t>(r)];
                ++counts[c];
                for (int j = 0; j < 3; ++j) sums[c * 3 + j] += result.vectors.value<float>(r * 3 + j);
            }
            for (int c = 0; c < 7; ++c) {
                if (counts[c] == 0) continue;
                for (int j = 0; j < 3; ++j) {
                    EXPECT_NEAR(result.centroids.value<float>(c * 3 + j), sums[c * 3 + j] / counts[c], 1e-4)
                        << "code " << code << " seed " << seed << " centre " << c;
                }
            }
        }
    }
}

TEST_F(kmeans_test, a_centre_without_rows_keeps_its_value) {
    // Two rows and three centres: at least two centres are seeded from the same row, ties go to
    // the lower index, so one centre never receives a row and stays on its seed.
    for (std::uint64_t seed = 1; seed <= 4; ++seed) {
        auto result = wait(vdb::kmeans_clustering::cluster(matrix({0, 0, 10, 0}, 2), 3, 5, 1, seed));
        std::set<int> used(result.assignments.begin(), result.assignments.end());
        for (int c = 0; c < 3; ++c) {
            const float x = result.centroids.value<float>(c * 2);
            EXPECT_TRUE(x == 0.0F || x == 10.0F) << x;
            EXPECT_EQ(result.centroids.value<float>(c * 2 + 1), 0.0F);
        }
        EXPECT_LE(used.size(), 2U);
    }
}

TEST_F(kmeans_test, same_seed_gives_same_clustering) {
    const auto [values, truth] = blobs(50, 5);
    const auto n = static_cast<std::int64_t>(truth.size());
    auto a = wait(vdb::kmeans_clustering::cluster(matrix(values, n), 6, 3, 3, 42));
    auto b = wait(vdb::kmeans_clustering::cluster(matrix(values, n), 6, 3, 3, 42));
    EXPECT_EQ(a.assignments, b.assignments);
}

}  // namespace
