// Stored HNSW graph bytes: the read-only load and the conversion to a mutable graph over a small
// fixed set of vectors, then one search on each; only vdb::hnsw_error may come out.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "index/hnsw/hnsw.hpp"
#include "index/hnsw/mutable_hnsw.hpp"
#include "index/vdb/exception.hpp"
#include "nd/impl/dense_array.hpp"

namespace {

constexpr int dimensions = 4;
constexpr int rows = 64;

struct vectors {
    std::unique_ptr<vdb::space<float>> space = vdb::make_space(vdb::l2_norm, dimensions);
    std::unique_ptr<vdb::data_source<float>> source;
    vectors() {
        std::vector<float> values(rows * dimensions);
        for (std::size_t i = 0; i < values.size(); ++i) values[i] = std::sin(static_cast<float>(i));
        source = vdb::impl::make_nd_array_data_source(
            nd::array::from_vector_with_shape(std::move(values), qen::shape{rows, dimensions}));
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const vectors v;
    const auto buffer = base::read_buffer::copy_of({data, size});
    const float query[dimensions] = {0.5F, -0.25F, 1.0F, 0.0F};
    try {
        const vdb::impl::hnsw<float> stored(*v.space, *v.source, buffer, rows);
        stored.search(query, 5, nullptr);
    } catch (const vdb::hnsw_error&) {
    }
    try {
        vdb::impl::mutable_hnsw<float> converted(*v.space, *v.source, buffer);
        converted.search(query, 5, nullptr);
    } catch (const vdb::hnsw_error&) {
    }
    return 0;
}
