// A filtered view's range read, gathered into one contiguous block, against gathering the same
// rows by index directly (what NumPy fancy indexing does).
//   filtered_bench --benchmark_format=json | bench/ratios.py
// bench/views/filtered_numpy.py times NumPy fancy indexing on the same shapes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "nd/impl/dense_array.hpp"
#include "runtime/async/std_future.hpp"
#include "views/filtered.hpp"

namespace {

// A column over one float32 array of rows held in memory.
class array_column final : public heimdall::column_view {
public:
    explicit array_column(nd::array rows) : rows_(std::move(rows)) {}

    const std::string& name() const override { return name_; }
    velari_core::type type() const override { return velari_core::type::generic(nd::type(nd::dtype::float32)); }
    std::uint8_t sample_compression() const override { return 0; }
    qen::shape min_shape() const override { return rows_.shape().row_shape(); }
    qen::shape max_shape() const override { return rows_.shape().row_shape(); }
    std::int64_t size() const override { return rows_.size(); }
    const qen::json& metadata() const override { return metadata_; }
    bool is_sequence() const override { return false; }
    std::int64_t sequence_length(std::int64_t) const override { return 0; }
    std::shared_ptr<heimdall::links_info_holder> links_info() const override { return {}; }
    async::promise<nd::array> request_full(heimdall::fetch_options o) override { return request_range_(0, size(), o); }
    async::promise<nd::array> request_full_shape(heimdall::fetch_options) override { return {}; }
    bool bytes_supported() const override { return false; }
    async::promise<nd::array> request_full_bytes(heimdall::fetch_options) override { return {}; }
    bool is_chunked() const override { return false; }
    std::int64_t chunk_size() const override { return 0; }
    std::vector<std::int64_t> chunk_ends() const override { return {}; }
    async::promise<nd::array> request_sample_(std::int64_t row, heimdall::fetch_options) override {
        return async::make_fulfilled_promise(rows_[row]);
    }
    async::promise<nd::array> request_sample_(std::int64_t row, const nd::subscript_list&,
                                              heimdall::fetch_options o) override {
        return request_sample_(row, o);
    }
    async::promise<nd::array> request_sample_(std::int64_t row, std::span<std::int64_t>, heimdall::fetch_options o) override {
        return request_sample_(row, o);
    }
    async::promise<nd::array> request_sample_(std::int64_t row, std::int64_t, std::int64_t, std::int64_t,
                                              heimdall::fetch_options o) override {
        return request_sample_(row, o);
    }
    async::promise<nd::array> request_range_(std::int64_t b, std::int64_t e, heimdall::fetch_options) override {
        return async::make_fulfilled_promise(rows_.range(b, e));
    }
    async::promise<nd::array> request_sample_shape_(std::int64_t, heimdall::fetch_options) override { return {}; }
    async::promise<nd::array> request_range_shape_(std::int64_t, std::int64_t, heimdall::fetch_options) override {
        return {};
    }
    async::promise<nd::array> request_bytes_(std::int64_t, heimdall::fetch_options) override { return {}; }
    async::promise<nd::array> request_range_bytes_(std::int64_t, std::int64_t, heimdall::fetch_options) override {
        return {};
    }

private:
    nd::array rows_;
    std::string name_ = "x";
    qen::json metadata_ = qen::json::object();
};

constexpr std::int64_t rows = 200000;
constexpr std::int64_t width = 64;

struct data {
    nd::array source;
    std::vector<long long> dense, sparse;  // every other row shuffled; rows spread over the source
};

const data& fixture() {
    static const data d = [] {
        data out;
        boost::container::vector<float> values(static_cast<std::size_t>(rows * width));
        std::mt19937 random(3);
        for (auto& v : values) {
            v = static_cast<float>(random() % 1000);
        }
        out.source = nd::array::from_vector_with_shape(std::move(values), qen::shape{rows, width});
        for (long long r = 0; r < rows; r += 2) {
            out.dense.push_back(r);
        }
        std::shuffle(out.dense.begin(), out.dense.end(), random);
        for (long long r = 0; r < rows; r += 16) {
            out.sparse.push_back(r);
        }
        std::shuffle(out.sparse.begin(), out.sparse.end(), random);
        return out;
    }();
    return d;
}

const std::vector<long long>& picks(std::int64_t kind) { return kind == 0 ? fixture().dense : fixture().sparse; }

void engine(benchmark::State& state) {
    const auto& d = fixture();
    auto column = std::make_shared<array_column>(d.source);
    const auto& rows_picked = picks(state.range(0));
    auto filtered = heimdall_common::make_filtered_column(*column, heimdall::row_mapping::make_list(rows_picked));
    std::vector<float> out(rows_picked.size() * width);
    for (auto _ : state) {
        const nd::array got = async::to_std_future(filtered->request_range(0, -1)).get();
        for (std::int64_t k = 0, n = got.size(); k < n; ++k) {
            const auto bytes = got[k].data();
            std::memcpy(out.data() + k * width, bytes.data(), bytes.size());
        }
        benchmark::DoNotOptimize(out.data());
    }
}

void baseline(benchmark::State& state) {
    const auto& d = fixture();
    const auto* source = reinterpret_cast<const float*>(d.source.data().data());
    const auto& rows_picked = picks(state.range(0));
    std::vector<float> out(rows_picked.size() * width);
    for (auto _ : state) {
        for (std::size_t k = 0; k < rows_picked.size(); ++k) {
            std::memcpy(out.data() + k * width, source + rows_picked[k] * width, width * sizeof(float));
        }
        benchmark::DoNotOptimize(out.data());
    }
}

// Argument 0: every other row, shuffled (one covering read); 1: one row in 16 (row by row).
BENCHMARK(engine)->Name("filtered_range/engine")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(baseline)->Name("filtered_range/baseline:gather")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
