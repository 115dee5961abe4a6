#include "index/clustered/clustered_index_holder.hpp"
#include "nd/impl/dense_array.hpp"

#include "format/datafile/datafile.hpp"
#include "format/expr/top_k.hpp"
#include "index/clustered/cluster_probe.hpp"
#include "index/holder/index_files.hpp"
#include "index/vdb/codes.hpp"
#include "index/vdb/exception.hpp"
#include "index/vdb/index.hpp"
#include "index/vdb/kmeans.hpp"
#include "runtime/async/bg_queue.hpp"
#include "runtime/async/chain.hpp"
#include "runtime/async/join.hpp"
#include "runtime/async/main_queue.hpp"

#include <algorithm>
#include <cmath>

namespace velari::impl {
namespace {

using clustered_block_t = add_clustered_block_op::clustered_block_t;
using velari_core::embedding_index_type;

std::int32_t dimension_of(const indexed_column& column) {
    const auto shape = column.column_type().data_type().shape();
    return shape.empty() ? 0 : static_cast<std::int32_t>(shape[0]);
}

// One block's data grouped by cluster, empty clusters dropped.
struct grouped_block {
    std::int32_t dimensions = 0;
    std::vector<float> centres;                     // kept clusters x d
    std::vector<nd::array> vectors;                 // per kept cluster: rows x d float32 or rows x d/8 uint8
    std::vector<nd::array> offsets;                 // per kept cluster: int32 block offsets, ascending
};

grouped_block group_rows(const vdb::kmeans_clustering::result_t& clustered, bool quantized) {
    const auto shape = clustered.vectors.shape();
    const std::int64_t n = shape[0];
    const auto d = static_cast<std::int32_t>(shape.size() > 1 ? shape[1] : 0);
    if (quantized && d % 8 != 0) {
        throw vdb::invalid_operation(fmt::format(
            "The quantized clustered index needs a dimension divisible by 8; the column's is {}.", d));
    }
    const auto k = static_cast<std::size_t>(clustered.centroids.shape()[0]);
    const auto* rows = reinterpret_cast<const float*>(clustered.vectors.data().data());
    const auto* centroids = reinterpret_cast<const float*>(clustered.centroids.data().data());
    std::vector<std::vector<std::int32_t>> members(k);
    for (std::int64_t i = 0; i < n; ++i) {
        members[static_cast<std::size_t>(clustered.assignments[static_cast<std::size_t>(i)])].push_back(
            static_cast<std::int32_t>(i));
    }
    grouped_block out;
    out.dimensions = d;
    const auto du = static_cast<std::size_t>(d);
    for (std::size_t c = 0; c < k; ++c) {
        if (members[c].empty()) continue;
        const float* centre = centroids + c * du;
        out.centres.insert(out.centres.end(), centre, centre + du);
        const auto count = static_cast<std::int64_t>(members[c].size());
        if (quantized) {
            std::vector<std::uint8_t> codes;
            codes.reserve(members[c].size() * du / 8);
            std::vector<float> residual(du);
            for (const auto i : members[c]) {
                const float* row = rows + static_cast<std::size_t>(i) * du;
                for (std::size_t j = 0; j < du; ++j) residual[j] = row[j] - centre[j];
                const auto bits = vdb::binary_quantize_bits(residual.data(), du);
                codes.insert(codes.end(), bits.begin(), bits.end());
            }
            out.vectors.push_back(nd::array::from_vector_with_shape(std::move(codes), qen::shape{count, d / 8}));
        } else {
            std::vector<float> values;
            values.reserve(members[c].size() * du);
            for (const auto i : members[c]) {
                const float* row = rows + static_cast<std::size_t>(i) * du;
                values.insert(values.end(), row, row + du);
            }
            out.vectors.push_back(nd::array::from_vector_with_shape(std::move(values), qen::shape{count, d}));
        }
        out.offsets.push_back(nd::array::from_vector_with_shape(std::move(members[c]), qen::shape{count}));
    }
    return out;
}

// The positions of a filter, sorted, for membership tests.
std::shared_ptr<const std::vector<std::int64_t>> sorted_positions(const qen::index_mapping_t<long long>& filter) {
    if (filter.is_empty_kind()) {
        return nullptr;
    }
    auto rows = std::make_shared<std::vector<std::int64_t>>(filter.positions());
    std::sort(rows->begin(), rows->end());
    return rows;
}

std::vector<float> query_values(const nd::array& query, std::int32_t d) {
    if (query.is_null()) {
        throw vdb::invalid_operation("The query vector is missing.");
    }
    const auto count = query.volume();
    if (count != d) {
        throw vdb::invalid_operation(
            fmt::format("The query vector has {} values; the column's embeddings have {}.", count, d));
    }
    std::vector<float> values(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i) values[static_cast<std::size_t>(i)] = query.value<float>(i);
    return values;
}

velari_core::top_k_search parse_order(const velari_core::order_request& request) {
    if (!request.order) {
        return {};
    }
    return velari_core::parse_top_k_search(
        velari_core::top_k_request{request.value, *request.order, request.limit, request.descending});
}

// The similarity a recognised ordering asks for, when this index serves it.
std::optional<cluster_similarity> served_similarity(const velari_core::top_k_search& sample) {
    if (!sample.recognised()) return std::nullopt;
    if (sample.function == "COSINE_SIMILARITY" && sample.descending) return cluster_similarity::cosine;
    if (sample.function == "MMR_SIMILARITY" && sample.descending) return cluster_similarity::mmr;
    if (sample.function == "L2_NORM" && !sample.descending) return cluster_similarity::l2;
    return std::nullopt;
}

}  // namespace

bool clustered_index_holder::can_serve(const velari_core::order_request& request) const {
    return block_count() > 0 && served_similarity(parse_order(request)).has_value();
}

async::promise<std::vector<velari_core::query_result>> clustered_index_holder::search(
    const velari_core::order_request& request, const velari_core::references_map& references,
    const qen::index_mapping_t<long long>& filter) {
    try {
        const auto sample = parse_order(request);
        const auto similarity = served_similarity(sample);
        if (!similarity) {
            throw vdb::invalid_operation(fmt::format("The clustered index cannot serve an ordering by '{}'{}.",
                                                     sample.function, sample.descending ? " descending" : ""));
        }
        const std::int64_t count = request.value.is_null() ? 1 : request.value.size();
        std::vector<nd::array> queries;
        queries.reserve(static_cast<std::size_t>(count));
        for (std::int64_t i = 0; i < count; ++i) {
            queries.push_back(sample.sample(references, i));
        }
        return search_vectors(std::move(queries), *similarity, sample.limit, filter);
    } catch (...) {
        return async::make_error_promise<std::vector<velari_core::query_result>>(std::current_exception());
    }
}

std::int32_t block_cluster_count(std::int64_t rows) {
    if (rows < 2000) {
        return 1;
    }
    return static_cast<std::int32_t>(std::max<std::int64_t>(200, rows / 2000));
}

clustered_index_holder::clustered_index_holder(std::weak_ptr<indexed_column> column, embedding_index_type::type kind,
                                               std::uint64_t cache_bound)
    : index_holder(std::move(column)), kind_(kind), store_(cache_bound) {}

std::vector<velari_core::index_type> clustered_index_holder::index_types() const {
    return {velari_core::index_type(embedding_index_type{kind_})};
}

std::shared_ptr<const void> clustered_index_holder::block_payload(const add_indexed_block_base& operation) const {
    const auto* clustered = dynamic_cast<const add_clustered_block_op*>(&operation);
    if (clustered == nullptr || !clustered->payload) {
        throw index_holder_exception("The clustered index cannot attach a block of another index kind");
    }
    return clustered->payload;
}

async::promise<std::vector<velari_core::query_result>> clustered_index_holder::search_text(const std::string&,
                                                                                          std::int64_t) {
    return async::make_fulfilled_promise(std::vector<velari_core::query_result>{});
}

async::promise<std::vector<velari_core::query_result>> clustered_index_holder::search_texts(
    const std::vector<std::string>&, std::int64_t) {
    return async::make_fulfilled_promise(std::vector<velari_core::query_result>{});
}

async::promise<std::unique_ptr<add_indexed_block_base>> clustered_index_holder::build_block(const block_range_t& range,
                                                                                           nd::array rows) {
    const std::int64_t n = rows.size();
    const std::int32_t k = block_cluster_count(n);
    auto self = std::static_pointer_cast<clustered_index_holder>(shared_from_this());
    const bool quantized = kind_ == embedding_index_type::clustered_quantized;
    async::queue* background = async::background_queue();
    if (background == nullptr) {
        return async::make_error_promise<std::unique_ptr<add_indexed_block_base>>(
            std::make_exception_ptr(vdb::exception("The background queue is not running")));
    }
    if (rows.dtype() != nd::dtype::float32) {
        return async::make_error_promise<std::unique_ptr<add_indexed_block_base>>(std::make_exception_ptr(
            vdb::invalid_operation("K-means clustering expects a float32 array of vectors.")));
    }
    // Clustering and grouping are one background task: the grouping copies every row.
    return async::run_on(*background,
                         [rows = std::move(rows), k, quantized] {
                             const auto clustered = vdb::kmeans_clustering::cluster_now(rows, k, 10,
                                                                                        vdb::cosine_similarity_distance);
                             return group_rows(clustered, quantized);
                         })
        .then([self, range, quantized](grouped_block grouped) {
            const auto column = self->column();
            const std::int32_t d = grouped.dimensions;
            std::vector<async::promise<velari_core::datafile>> writes;
            const nd::type vectors_type = nd::type::with_shape(quantized ? nd::dtype::uint8 : nd::dtype::float32,
                                                               qen::shape{-1, d});
            const nd::type offsets_type = nd::type::with_shape(nd::dtype::uint32, qen::shape{1});
            for (std::size_t c = 0; c < grouped.vectors.size(); ++c) {
                writes.push_back(write_index_file(*column, grouped.vectors[c], vectors_type));
                writes.push_back(write_index_file(*column, grouped.offsets[c], offsets_type));
            }
            const auto kept = static_cast<std::int64_t>(grouped.vectors.size());
            const nd::array centres =
                nd::array::from_vector_with_shape(std::move(grouped.centres), qen::shape{1, kept, d});
            writes.push_back(write_index_file(*column, centres, nd::type::with_shape(nd::dtype::float32, qen::shape{-1, -1, d})));
            return async::combine_all(std::move(writes)).then([self, range](std::vector<velari_core::datafile> files) {
                auto payload = std::make_shared<clustered_block_t>();
                payload->centers_file = files.back();
                for (std::size_t i = 0; i + 1 < files.size(); i += 2) {
                    payload->clusters.push_back({{files[i]}, files[i + 1]});
                }
                std::unique_ptr<add_indexed_block_base> op =
                    std::make_unique<add_clustered_block_op>(self->column()->column_id(), range, std::move(payload));
                return op;
            });
        });
}

async::promise<std::vector<velari_core::query_result>> clustered_index_holder::search_vectors(
    std::vector<nd::array> queries, cluster_similarity similarity, std::int64_t k,
    const qen::index_mapping_t<long long>& filter, std::optional<std::int64_t> probes) {
    using results = std::vector<velari_core::query_result>;
    try {
        if (queries.empty()) {
            return async::make_fulfilled_promise(results{});
        }
        auto self = std::static_pointer_cast<clustered_index_holder>(shared_from_this());
        const auto column = this->column();
        probe_request request;
        request.dimensions = dimension_of(*column);
        request.similarity = similarity;
        request.quantized = kind_ == embedding_index_type::clustered_quantized;
        request.k = std::max<std::int64_t>(k, 0);
        request.probes = probes;
        request.filter = sorted_positions(filter);
        request.row_count = column->row_count();
        request.covered_end = static_cast<std::int64_t>(covered_row_end());
        for (const auto& query : queries) request.queries.push_back(query_values(query, request.dimensions));
        const auto blocks = this->blocks();
        std::int64_t built = 0;
        for (const auto& block : *blocks) built += static_cast<std::int64_t>(block.rows.size());
        request.deleted = std::max<std::int64_t>(built - request.covered_end, 0);
        auto loads = store_.load(blocks, column->storage_reader(), request.dimensions, request.quantized);
        auto tail = request.covered_end < request.row_count
                        ? column->request_range(request.covered_end, request.row_count, async::immediate_priority)
                        : async::make_fulfilled_promise(nd::array());
        return async::combine(std::move(loads), std::move(tail))
            .then([self, blocks, request = std::move(request)](std::tuple<loaded_blocks, nd::array> loaded) mutable {
                request.blocks = blocks;
                request.loaded = std::move(std::get<0>(loaded));
                request.tail = std::move(std::get<1>(loaded));
                return probe_and_rank(self, std::make_shared<const probe_request>(std::move(request)));
            });
    } catch (...) {
        return async::make_error_promise<results>(std::current_exception());
    }
}

}  // namespace velari::impl
