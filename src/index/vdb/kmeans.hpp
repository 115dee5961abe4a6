// K-means clustering of float32 vectors for the clustered embeddings index: seeded from random
// rows, a fixed number of iterations, run as one task on the background queue with the
// assignment step of large inputs spread over a private pool of threads.
#pragma once

#include "index/vdb/distance.hpp"
#include "nd/array.hpp"
#include "runtime/async/promise.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace vdb {

struct kmeans_clustering {
    struct result_t {
        // The clustered rows, dense float32 (N, D); unit rows under the cosine code 3.
        nd::array vectors;
        // Float32 (k, D).
        nd::array centroids;
        // The centroid of each row from the last assignment step.
        std::vector<std::int32_t> assignments;
    };

    // Cluster the rows of a float32 (N, D) array into k clusters on the background queue.
    // Codes 1 (squared L2), 3 (cosine, rows normalised) and 0 (cosine on the raw rows) are
    // accepted. Every failure arrives through the promise as vdb::invalid_operation. With a
    // seed the seeding draws are reproducible; without, each run draws from a random device.
    static async::promise<result_t> cluster(nd::array data, int k, int iterations, int distance,
                                            std::optional<std::uint64_t> seed = std::nullopt);
    // The same work on the calling thread.
    static result_t cluster_now(nd::array data, int k, int iterations, int distance,
                                std::optional<std::uint64_t> seed = std::nullopt);
};

}  // namespace vdb
