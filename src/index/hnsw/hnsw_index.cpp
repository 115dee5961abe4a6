#include "index/hnsw/hnsw_index.hpp"

#include "index/vdb/exception.hpp"
#include "nd/exception.hpp"
#include "runtime/async/async.hpp"
#include "runtime/async/main_queue.hpp"
#include "runtime/base/log.hpp"

#include <algorithm>
#include <sstream>
#include <stdexcept>

namespace vdb {

using mapping_ptr = std::shared_ptr<const qen::index_mapping_t<long long>>;

struct hnsw_index::partition_answer {
    impl::search_result result;
    long long offset = 0;
    std::exception_ptr error;
};

namespace {

// The query's first `dimensions` values as float32; a null array or a short one is refused.
std::vector<float> query_values(const nd::array& query, int dimensions) {
    if (query.is_null()) {
        throw nd::invalid_operation("Null array");
    }
    const nd::array dense = nd::eval(query);
    const auto d = static_cast<std::size_t>(std::max(dimensions, 0));
    if (dense.volume() < static_cast<std::int64_t>(d)) {
        throw hnsw_error("The query holds {} values, the index compares {}", dense.volume(), d);
    }
    std::vector<float> values(d);
    if (dense.dtype() == nd::dtype::float32 && dense.is_packed()) {
        std::memcpy(values.data(), dense.data().data(), d * sizeof(float));
    } else {
        for (std::size_t i = 0; i < d; ++i) {
            values[i] = dense.value<float>(static_cast<std::int64_t>(i));
        }
    }
    return values;
}

std::size_t checked_k(int k) {
    if (k < 0) {
        throw std::length_error("vector");
    }
    return static_cast<std::size_t>(k);
}

// Drain a search answer, farthest first; only what the search found is allocated.
velari_core::query_result to_query_result(impl::search_result found) {
    std::vector<float> scores;
    std::vector<long long> rows;
    scores.reserve(found.size());
    rows.reserve(found.size());
    while (!found.empty()) {
        scores.push_back(found.top().first);
        rows.push_back(found.top().second);
        found.pop();
    }
    return make_query_result(std::move(scores), std::move(rows));
}

std::unique_ptr<space<float>> space_for(const nd::array& vectors, int distance) {
    return make_space(distance, impl::vector_dimension(vectors));
}

std::uint64_t row_span(const impl::partition_metadata& p) {
    if (p.end < p.start) {
        throw hnsw_error("Partition '{}' ends at {} before its start {}", p.name, p.end, p.start);
    }
    return static_cast<std::uint64_t>(p.end - p.start);
}

}  // namespace

hnsw_index::~hnsw_index() = default;

void hnsw_index::make_spaces_(const std::vector<nd::array>& arrays, std::size_t n, int distance) {
    if (arrays.empty()) {
        throw exception("An HNSW index needs at least one vector array");
    }
    if (arrays.size() < n) {
        throw exception("{} vector arrays given for {} partitions", arrays.size(), n);
    }
    for (std::size_t i = 0; i < n; ++i) {
        spaces_.push_back(space_for(arrays[i], distance));
        sources_.push_back(impl::make_nd_array_data_source(arrays[i]));
    }
    space_ = space_for(arrays.front(), distance);
}

hnsw_index::hnsw_index(std::vector<nd::array> arrays, std::vector<base::read_buffer> stored, const index_params& params,
                       std::vector<impl::partition_metadata> partitions, int count,
                       std::vector<impl::partition_update> changes)
    : partition_count_(count), partitions_(std::move(partitions)) {
    const auto stored_count = static_cast<std::size_t>(std::max(count, 0));
    if (partitions_.size() < stored_count || stored.size() < stored_count) {
        throw exception("{} stored partitions announced, {} listed and {} given", count, partitions_.size(), stored.size());
    }
    for (const auto& change : changes) {
        if (change.rows.empty()) {
            throw exception("The change of partition '{}' has no rows", change.name);
        }
    }
    make_spaces_(arrays, changes.size(), params.distance);

    std::vector<impl::partition_metadata> working = partitions_;
    std::vector<std::shared_ptr<impl::ihnsw<float>>> graphs;
    std::vector<impl::partition_update> records;
    std::size_t k = 0;
    for (std::size_t i = 0; i < stored_count; ++i) {
        auto& entry = working[i];
        const auto change = std::find_if(changes.begin(), changes.end(), [&](const auto& c) { return c.name == entry.name; });
        if (change == changes.end()) {
            continue;
        }
        auto graph = std::make_shared<impl::hnsw<float>>(*spaces_[k], *sources_[k], stored[i], row_span(entry),
                                                         entry.start, entry.end, entry.name);
        const std::int64_t first = *std::min_element(change->rows.begin(), change->rows.end());
        if (static_cast<std::uint64_t>(entry.end) <= static_cast<std::uint64_t>(first)) {
            entry.end += static_cast<std::int64_t>(change->rows.size());
        }
        graphs.push_back(graph);
        records.push_back({graph, entry.name, entry.start, entry.end, change->rows});
        ++k;
    }
    for (const auto& change : changes) {
        if (std::any_of(working.begin(), working.end(), [&](const auto& w) { return w.name == change.name; })) {
            continue;
        }
        const std::int64_t start = change.rows.front();
        const auto n = static_cast<std::int64_t>(change.rows.size());
        working.push_back({change.name, start, start + n});
        auto graph = std::make_shared<impl::mutable_hnsw<float>>(
            *spaces_[k], *sources_[k], static_cast<std::uint64_t>(n), static_cast<std::uint32_t>(params.m),
            static_cast<std::uint32_t>(params.ef_construction), 0, change.name);
        graph->build(static_cast<std::uint64_t>(n));
        graphs.push_back(graph);
        records.push_back({graph, change.name, start, start + n, change.rows});
        ++k;
    }
    graph_ = std::make_shared<impl::partitioned_hnsw<float>>(std::move(graphs), std::move(working), std::move(records));
}

std::shared_ptr<index> load_hnsw_index(nd::array vectors, base::read_buffer bytes, int kind, int distance) {
    if (kind != 0) {
        throw invalid_operation("Inverted Index does not support loading from buffer.");
    }
    auto index = std::make_shared<hnsw_index>(hnsw_index::private_tag{});
    index->space_ = space_for(vectors, distance);
    index->source_ = impl::make_nd_array_data_source(std::move(vectors));
    const std::uint64_t rows = index->source_->data_size() / index->space_->data_size();
    index->graph_ = std::make_shared<impl::hnsw<float>>(*index->space_, *index->source_, std::move(bytes), rows);
    return index;
}

std::shared_ptr<index> build_partitioned_hnsw_index(std::vector<nd::array> arrays, std::vector<base::read_buffer> stored,
                                                    const index_params& params,
                                                    std::vector<impl::partition_metadata> partitions, int count,
                                                    std::vector<impl::partition_update> changes) {
    if (params.type != 0) {
        throw invalid_operation("Inverted index does not support partitioning.");
    }
    if (!changes.empty()) {
        return std::make_shared<hnsw_index>(std::move(arrays), std::move(stored), params, std::move(partitions), count,
                                            std::move(changes));
    }
    auto index = std::make_shared<hnsw_index>(hnsw_index::private_tag{});
    const auto stored_count = static_cast<std::size_t>(std::max(count, 0));
    if (partitions.size() < stored_count || stored.size() < stored_count) {
        throw exception("{} stored partitions announced, {} listed and {} given", count, partitions.size(), stored.size());
    }
    index->make_spaces_(arrays, stored_count, params.distance);
    index->partition_count_ = count;
    index->partitions_ = partitions;
    std::vector<std::shared_ptr<impl::ihnsw<float>>> graphs;
    for (std::size_t i = 0; i < stored_count; ++i) {
        const auto& p = partitions[i];
        graphs.push_back(std::make_shared<impl::hnsw<float>>(*index->spaces_[i], *index->sources_[i], stored[i],
                                                             row_span(p), p.start, p.end, p.name));
    }
    index->graph_ = std::make_shared<impl::partitioned_hnsw<float>>(std::move(graphs), std::move(partitions),
                                                                     std::vector<impl::partition_update>{});
    return index;
}

void hnsw_index::make_mutable_() const {
    if (const auto* stored = std::get_if<1>(&graph_)) {
        const auto& graph = **stored;
        graph_ = std::make_shared<impl::mutable_hnsw<float>>(graph.graph_space(), graph.source(), graph.buffer());
    }
}

std::string hnsw_index::serialize() const {
    std::unique_lock guard(lock_);
    std::ostringstream out;
    if (const auto* partitioned = std::get_if<2>(&graph_)) {
        (*partitioned)->save(out);
    } else {
        make_mutable_();
        std::get<0>(graph_)->save(out);
    }
    base::log_message(base::log_level::debug, base::loggers::index, "index serialized");
    return std::move(out).str();
}

int hnsw_index::dimensions() const { return static_cast<int>(space_->data_size() / 4); }

void hnsw_index::set_search_params(const qen::json& params) {
    if (!params.is_object() || !params.contains("ef") || !params.get("ef").is_number()) {
        base::log_message(base::log_level::error, base::loggers::index, "ef param is not passed.");
        return;
    }
    const qen::json_cref ef = params.get("ef");
    std::int32_t value;
    if (ef.kind() == qen::json_kind::int64) {
        value = static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(ef.as_int64())));
    } else if (ef.kind() == qen::json_kind::uint64) {
        value = static_cast<std::int32_t>(static_cast<std::uint32_t>(ef.as_uint64()));
    } else {
        const double d = ef.as_double();
        value = d >= -2147483648.0 && d < 2147483648.0 ? static_cast<std::int32_t>(d) : std::int32_t{0};
    }
    std::unique_lock guard(lock_);
    // A negative int widens to a huge breadth, as the graph takes its breadth unsigned.
    const auto breadth = static_cast<std::uint64_t>(static_cast<std::int64_t>(value));
    std::visit([breadth](const auto& graph) { graph->set_ef(breadth); }, graph_);
}

async::promise<std::vector<velari_core::query_result>> hnsw_index::search_inverted_index(const std::vector<std::string>&) {
    throw std::runtime_error("search_inverted_index not implemented.");
}

std::shared_ptr<impl::ihnsw<float>> hnsw_index::graph() const {
    std::shared_lock guard(lock_);
    return std::visit([](const auto& graph) -> std::shared_ptr<impl::ihnsw<float>> { return graph; }, graph_);
}

std::size_t hnsw_index::graph_kind() const {
    std::shared_lock guard(lock_);
    return graph_.index();
}

std::vector<impl::partition_metadata> hnsw_index::partition_list() const {
    std::shared_lock guard(lock_);
    if (const auto* partitioned = std::get_if<2>(&graph_)) {
        return (*partitioned)->metadata;
    }
    return partitions_;
}

velari_core::query_result hnsw_index::search_single_(const nd::array& query, int k, const mapping_ptr& allowed) const {
    const std::vector<float> values = query_values(query, dimensions());
    const std::size_t count = checked_k(k);
    std::shared_lock guard(lock_);
    const auto graph = std::visit([](const auto& g) -> std::shared_ptr<impl::ihnsw<float>> { return g; }, graph_);
    std::unique_ptr<pre_conditional_filter> filter;
    if (allowed) {
        filter = std::make_unique<pre_conditional_filter>(*allowed);
    }
    return to_query_result(graph->search(values.data(), count, filter.get()));
}

hnsw_index::partition_answer hnsw_index::search_partition_(const nd::array& query, int k, const mapping_ptr& allowed,
                                                           std::size_t i) const {
    partition_answer answer;
    try {
        const std::vector<float> values = query_values(query, dimensions());
        const std::size_t count = checked_k(k);
        std::shared_lock guard(lock_);
        const auto& partitioned = *std::get<2>(graph_);
        const auto [start, end] = partitioned.range(i);
        std::unique_ptr<pre_conditional_filter> filter;
        if (allowed) {
            filter = impl::make_partition_filter(*allowed, start, end);
        }
        answer.result = partitioned.partitions.at(i)->search(values.data(), count, filter.get());
        answer.offset = start;
    } catch (...) {
        answer.error = std::current_exception();
    }
    return answer;
}

async::promise<velari_core::query_result> hnsw_index::search_knn(const nd::array& query, int k,
                                                                 const qen::index_mapping_t<long long>& filter) {
    auto self = shared_from_this();
    async::queue* background = async::background_queue();
    if (background == nullptr) {
        return async::make_error_promise<velari_core::query_result>(
            std::make_exception_ptr(exception("The background queue is not running")));
    }
    const mapping_ptr allowed = filter.size() > 0 ? std::make_shared<const qen::index_mapping_t<long long>>(filter) : nullptr;
    std::size_t partitions = 0;
    bool partitioned = false;
    {
        std::shared_lock guard(lock_);
        if (const auto* graph = std::get_if<2>(&graph_)) {
            partitioned = true;
            partitions = (*graph)->partitions.size();
        }
    }
    if (!partitioned) {
        return async::run_on(
            *background, [self, query, k, allowed] { return self->search_single_(query, k, allowed); },
            async::immediate_priority);
    }
    // One task per partition; each owns its share of the query, filter and graph, and reports its
    // failure as a value, so the answer comes once every task has settled.
    std::vector<async::promise<partition_answer>> tasks;
    tasks.reserve(partitions);
    for (std::size_t i = 0; i < partitions; ++i) {
        tasks.push_back(async::run_on(
            *background, [self, query, k, allowed, i] { return self->search_partition_(query, k, allowed, i); },
            async::immediate_priority));
    }
    return async::combine_all(std::move(tasks)).then([k](std::vector<partition_answer> answers) {
        for (const auto& answer : answers) {
            if (answer.error) {
                std::rethrow_exception(answer.error);
            }
        }
        const std::size_t count = checked_k(k);
        std::vector<std::pair<float, long long>> merged;
        for (auto& answer : answers) {
            impl::merge_partition(merged, std::move(answer.result), answer.offset, count);
        }
        return to_query_result(impl::search_result(std::less<std::pair<float, long long>>(), std::move(merged)));
    });
}

void hnsw_index::add(const std::vector<std::int64_t>& rows) {
    std::unique_lock guard(lock_);
    if (graph_.index() == 2) {
        change_partitions_(rows, false);
        return;
    }
    make_mutable_();
    std::get<0>(graph_)->add_points(rows);
}

void hnsw_index::remove(const std::vector<std::int64_t>& rows) {
    std::unique_lock guard(lock_);
    if (graph_.index() == 2) {
        change_partitions_(rows, true);
        return;
    }
    make_mutable_();
    std::get<0>(graph_)->remove_points(rows);
}

void hnsw_index::change_partitions_(const std::vector<std::int64_t>& rows, bool remove) {
    auto& partitioned = *std::get<2>(graph_);
    const std::vector<impl::partition_update> records = partitioned.updates;
    for (const auto& record : records) {
        const auto stored = std::dynamic_pointer_cast<impl::hnsw<float>>(record.graph);
        if (!stored) {
            continue;  // already mutable
        }
        const auto slot = std::find(partitioned.partitions.begin(), partitioned.partitions.end(), record.graph);
        if (slot == partitioned.partitions.end()) {
            continue;  // converted by an earlier call
        }
        impl::partition_metadata* entry = nullptr;
        if (remove) {
            const auto found = std::find_if(partitioned.metadata.begin(), partitioned.metadata.end(),
                                            [&](const auto& m) { return m.name == record.name; });
            if (found == partitioned.metadata.end()) {
                throw std::runtime_error("Partition not found");
            }
            entry = &*found;
        }
        auto graph = std::make_shared<impl::mutable_hnsw<float>>(stored->graph_space(), stored->source(), stored->buffer());
        std::vector<std::int64_t> local;
        local.reserve(record.rows.size());
        for (const std::int64_t row : record.rows) {
            local.push_back(row - record.start);
        }
        *slot = graph;
        if (remove) {
            entry->end = record.end - static_cast<std::int64_t>(rows.size());
            graph->remove_points(local);
        } else {
            graph->add_points(local);
        }
    }
}

}  // namespace vdb
