#include "index/clustered/cluster_probe.hpp"

#include "index/clustered/cluster_search.hpp"
#include "index/clustered/clustered_index_holder.hpp"
#include "index/vdb/codes.hpp"
#include "index/vdb/distance.hpp"
#include "index/vdb/exception.hpp"
#include "index/vdb/index.hpp"
#include "runtime/async/bg_queue.hpp"
#include "runtime/async/chain.hpp"
#include "runtime/async/join.hpp"
#include "runtime/async/main_queue.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace velari::impl {
namespace {

struct candidate {
    float score;     // as the scan computed it
    float goodness;  // larger is better; NaN scores rank below everything
    std::int32_t block;  // -1 for a row no block covers
    std::int32_t cluster;
    std::int64_t member;  // row within the cluster, or offset from the covered end
};

bool before(const candidate& x, const candidate& y) {
    if (x.goodness != y.goodness) return x.goodness > y.goodness;
    if (x.block != y.block) return x.block < y.block;
    if (x.cluster != y.cluster) return x.cluster < y.cluster;
    return x.member < y.member;
}

// The best `limit` candidates offered, in best-first order.
class best_candidates {
public:
    explicit best_candidates(std::int64_t limit) : limit_(static_cast<std::size_t>(std::max<std::int64_t>(limit, 0))) {}

    void offer(const candidate& c) {
        if (limit_ == 0 || (kept_.size() >= limit_ && c.goodness < floor_)) return;
        kept_.push_back(c);
        if (kept_.size() >= 2 * limit_ + 64) compact_();
    }
    std::vector<candidate> take() {
        compact_();
        std::sort(kept_.begin(), kept_.end(), before);
        return std::move(kept_);
    }

private:
    void compact_() {
        if (kept_.size() <= limit_) return;
        std::nth_element(kept_.begin(), kept_.begin() + static_cast<std::ptrdiff_t>(limit_ - 1), kept_.end(), before);
        kept_.resize(limit_);
        floor_ = kept_.back().goodness;
        for (const auto& c : kept_) floor_ = std::min(floor_, c.goodness);
    }

    std::size_t limit_;
    std::vector<candidate> kept_;
    float floor_ = -std::numeric_limits<float>::infinity();
};

bool cosine_metric(cluster_similarity s) { return s != cluster_similarity::l2; }
// Sign codes only shortlist rows, and MMR needs the rows themselves: both rank stored vectors again.
bool reranked(const probe_request& r) { return r.quantized || r.similarity == cluster_similarity::mmr; }

float goodness(float score, bool cosine) {
    if (std::isnan(score)) return -std::numeric_limits<float>::infinity();
    return cosine ? score : -score;
}

void normalise(std::vector<float>& v) {
    double squares = 0;
    for (const float x : v) squares += static_cast<double>(x) * x;
    if (squares > 0) {
        const auto norm = static_cast<float>(std::sqrt(squares));
        for (float& x : v) x /= norm;
    }
}

// Row values as float32, whatever float dtype the column stores.
std::vector<float> float_rows(const nd::array& rows) {
    const nd::array dense = nd::eval(rows);
    if (dense.dtype() == nd::dtype::float32) {
        std::vector<float> out(static_cast<std::size_t>(dense.volume()));
        std::memcpy(out.data(), dense.data().data(), out.size() * sizeof(float));  // data may be unaligned
        return out;
    }
    std::vector<float> out(static_cast<std::size_t>(dense.volume()));
    for (std::int64_t i = 0; i < dense.volume(); ++i) out[static_cast<std::size_t>(i)] = dense.value<float>(i);
    return out;
}

std::vector<candidate> scan(const probe_request& r, std::size_t query_index, std::int64_t take) {
    const std::int32_t d = r.dimensions;
    const auto du = static_cast<std::size_t>(d);
    const bool cosine = cosine_metric(r.similarity);
    const vdb::distance_fn kernel = cosine ? vdb::impl::cosine_similarity(d) : vdb::impl::l2_sqr(d);
    // Stored rows are unit vectors: the query and uncovered rows are compared as unit vectors too.
    std::vector<float> q = r.queries[query_index];
    normalise(q);

    // Every block's centroids in one ranking: the best clusters of the column, not of each block.
    std::vector<candidate> centres;
    for (std::size_t b = 0; b < r.loaded.size(); ++b) {
        const auto& block = *r.loaded[b];
        for (std::size_t c = 0; c < block.clusters.size(); ++c) {
            const float s = kernel(q.data(), block.centre(c), d);
            centres.push_back({s, goodness(s, cosine), static_cast<std::int32_t>(b), static_cast<std::int32_t>(c), 0});
        }
    }
    const auto total = static_cast<std::int64_t>(centres.size());
    const std::int64_t wanted = r.probes ? *r.probes : probe_count(total, r.k, r.quantized);
    const std::int64_t p = std::clamp<std::int64_t>(wanted, 0, total);
    std::partial_sort(centres.begin(), centres.begin() + p, centres.end(), before);

    best_candidates clustered(take);
    std::vector<float> residual(du);
    for (std::int64_t i = 0; i < p; ++i) {
        const auto& probe = centres[static_cast<std::size_t>(i)];
        const auto& block = *r.loaded[static_cast<std::size_t>(probe.block)];
        const auto& cluster = block.clusters[static_cast<std::size_t>(probe.cluster)];
        if (r.quantized) {
            const float* centre = block.centre(static_cast<std::size_t>(probe.cluster));
            for (std::size_t j = 0; j < du; ++j) residual[j] = q[j] - centre[j];
            const auto distances = vdb::binary_code_distances(residual.data(), du, cluster.codes(),
                                                              static_cast<std::size_t>(cluster.size) * du / 8);
            for (std::int64_t m = 0; m < cluster.size; ++m) {
                const float s = distances[static_cast<std::size_t>(m)];
                clustered.offer({s, goodness(s, false), probe.block, probe.cluster, m});
            }
        } else {
            const float* rows = cluster.rows();
            for (std::int64_t m = 0; m < cluster.size; ++m) {
                const float s = kernel(q.data(), rows + static_cast<std::size_t>(m) * du, d);
                clustered.offer({s, goodness(s, cosine), probe.block, probe.cluster, m});
            }
        }
    }
    auto found = clustered.take();

    if (!r.tail.is_null() && r.covered_end < r.row_count) {
        const std::vector<float> tail = float_rows(r.tail);
        const auto count = static_cast<std::int64_t>(tail.size() / std::max<std::size_t>(du, 1));
        best_candidates uncovered(take);
        std::vector<float> row(du);
        for (std::int64_t t = 0; t < count; ++t) {
            std::copy_n(tail.begin() + static_cast<std::ptrdiff_t>(t * d), du, row.begin());
            normalise(row);
            const float s = kernel(q.data(), row.data(), d);
            uncovered.offer({s, goodness(s, cosine), -1, 0, t});
        }
        auto more = uncovered.take();
        if (r.quantized) {
            // Code distances and exact scores do not compare: both lists go to the exact ranking.
            found.insert(found.end(), more.begin(), more.end());
        } else {
            std::vector<candidate> merged;
            std::merge(found.begin(), found.end(), more.begin(), more.end(), std::back_inserter(merged), before);
            if (static_cast<std::int64_t>(merged.size()) > take) merged.resize(static_cast<std::size_t>(take));
            found = std::move(merged);
        }
    }
    return found;
}

using hit = cluster_hit;

// Map candidates to current rows in candidate order, keeping at most `limit` admitted ones.
std::vector<hit> resolve(const probe_request& r, const indexed_column& column, const std::vector<candidate>& found,
                         std::int64_t limit) {
    const auto& ids = column.row_ids();
    std::vector<hit> hits;
    for (const auto& c : found) {
        if (static_cast<std::int64_t>(hits.size()) >= limit) break;
        std::int64_t row = 0;
        if (c.block < 0) {
            row = r.covered_end + c.member;
        } else {
            const auto& block = (*r.blocks)[static_cast<std::size_t>(c.block)];
            const auto offset = r.loaded[static_cast<std::size_t>(c.block)]->clusters[static_cast<std::size_t>(c.cluster)].offset(c.member);
            const std::uint64_t row_id = block.rows[static_cast<unsigned long long>(offset)];
            if (ids.is_deleted(row_id)) continue;
            row = static_cast<std::int64_t>(ids.position_of(row_id));
        }
        if (row >= column.row_count()) continue;
        if (r.filter && !std::binary_search(r.filter->begin(), r.filter->end(), row)) continue;
        hits.push_back({row, c.score});
    }
    return hits;
}

// The hits ranked by exact scores over the column's stored vectors: L2 ascending, cosine
// descending, MMR in its order of choice; at most k.
velari_core::query_result exact_rank(const probe_request& r, std::size_t query_index, const std::vector<hit>& hits,
                                     const nd::array& rows) {
    const std::int32_t d = r.dimensions;
    const auto du = static_cast<std::size_t>(d);
    const std::vector<float> values = float_rows(rows);
    if (values.size() != hits.size() * du) {
        throw vdb::invalid_operation(fmt::format("The column returned {} values for {} rows of {} dimensions.",
                                                 values.size(), hits.size(), d));
    }
    const auto& q = r.queries[query_index];
    std::vector<hit> ranked;
    if (r.similarity == cluster_similarity::mmr) {
        std::vector<std::vector<float>> candidates;
        for (std::size_t i = 0; i < hits.size(); ++i) {
            candidates.emplace_back(values.begin() + static_cast<std::ptrdiff_t>(i * du),
                                    values.begin() + static_cast<std::ptrdiff_t>((i + 1) * du));
        }
        const auto [picks, scores] = vdb::mmr_select(q.data(), candidates, d, static_cast<int>(std::min<std::int64_t>(r.k, INT32_MAX)));
        for (std::size_t i = 0; i < picks.size(); ++i) ranked.push_back({hits[static_cast<std::size_t>(picks[i])].row, scores[i]});
        return hits_to_result(ranked);
    }
    const bool cosine = cosine_metric(r.similarity);
    const vdb::distance_fn kernel = cosine ? vdb::impl::cosine_similarity(d) : vdb::impl::l2_sqr(d);
    // The same unit vectors the scan compares, so that scores do not depend on the path.
    std::vector<float> unit_query = q;
    normalise(unit_query);
    std::vector<float> row(du);
    for (std::size_t i = 0; i < hits.size(); ++i) {
        std::copy_n(values.begin() + static_cast<std::ptrdiff_t>(i * du), du, row.begin());
        normalise(row);
        ranked.push_back({hits[i].row, kernel(unit_query.data(), row.data(), d)});
    }
    std::sort(ranked.begin(), ranked.end(), [cosine](const hit& x, const hit& y) {
        const float gx = goodness(x.score, cosine);
        const float gy = goodness(y.score, cosine);
        if (gx != gy) return gx > gy;
        return x.row < y.row;
    });
    if (static_cast<std::int64_t>(ranked.size()) > r.k) ranked.resize(static_cast<std::size_t>(r.k));
    return hits_to_result(ranked);
}

std::int64_t limit_of(const probe_request& r) { return reranked(r) ? (r.k > INT64_MAX / 10 ? INT64_MAX : r.k * 10) : r.k; }

// Candidates to gather at first: rows deleted since their block was built drop out after the
// scan, so that many more are gathered.
std::int64_t first_take(const probe_request& r) {
    const std::int64_t gathered =
        candidate_count(limit_of(r), r.filter ? static_cast<std::int64_t>(r.filter->size()) : -1, r.row_count);
    return gathered > INT64_MAX - r.deleted ? INT64_MAX : gathered + r.deleted;
}

async::promise<velari_core::query_result> search_query(std::shared_ptr<clustered_index_holder> holder,
                                                       std::shared_ptr<const probe_request> request, std::size_t index,
                                                       std::int64_t take);

async::promise<velari_core::query_result> rank_query(std::shared_ptr<clustered_index_holder> holder,
                                                     std::shared_ptr<const probe_request> request, std::size_t index,
                                                     std::int64_t take, std::vector<candidate> found) {
    const auto column = holder->column();
    const std::int64_t limit = limit_of(*request);
    auto hits = resolve(*request, *column, found, limit);
    // The filter or deletions left too few rows of a cut list: gather more, up to every row.
    if (static_cast<std::int64_t>(hits.size()) < limit && static_cast<std::int64_t>(found.size()) >= take &&
        take < request->row_count + request->deleted) {
        const std::int64_t more = take > INT64_MAX / 4 ? INT64_MAX : take * 4;
        return search_query(holder, request, index, more);
    }
    if (!reranked(*request) || hits.empty()) {
        return async::make_fulfilled_promise(hits_to_result(hits));
    }
    std::vector<long long> rows;
    for (const auto& h : hits) rows.push_back(h.row);
    return column->request_rows(qen::index_mapping_t<long long>::make_list(std::move(rows)), async::immediate_priority)
        .then([holder, request, index, hits = std::move(hits)](nd::array values) {
            return exact_rank(*request, index, hits, values);
        });
}

async::promise<velari_core::query_result> search_query(std::shared_ptr<clustered_index_holder> holder,
                                                       std::shared_ptr<const probe_request> request, std::size_t index,
                                                       std::int64_t take) {
    async::queue* background = async::background_queue();
    if (background == nullptr) {
        return async::make_error_promise<velari_core::query_result>(
            std::make_exception_ptr(vdb::exception("The background queue is not running")));
    }
    return async::run_on(*background, [request, index, take] { return scan(*request, index, take); },
                         async::immediate_priority)
        .then([holder, request, index, take](std::vector<candidate> found) {
            return rank_query(holder, request, index, take, std::move(found));
        });
}

}  // namespace

std::int64_t candidate_count(std::int64_t limit, std::int64_t filter_size, std::int64_t rows) {
    limit = std::max<std::int64_t>(limit, 0);
    if (filter_size > 0 && rows > 0) {
        const double r = static_cast<double>(rows);
        const double m = std::ceil(std::min(r / static_cast<double>(filter_size), std::sqrt(r)));
        const double product = m * static_cast<double>(limit);
        limit = product >= static_cast<double>(rows) ? rows : static_cast<std::int64_t>(product);
    }
    return limit;
}

async::promise<std::vector<velari_core::query_result>> probe_and_rank(std::shared_ptr<clustered_index_holder> holder,
                                                                      std::shared_ptr<const probe_request> request) {
    using results = std::vector<velari_core::query_result>;
    if (request->k == 0 || (request->filter && request->filter->empty())) {
        results empty;
        for (std::size_t i = 0; i < request->queries.size(); ++i) empty.push_back(vdb::make_query_result({}, {}));
        return async::make_fulfilled_promise(std::move(empty));
    }
    std::vector<async::promise<velari_core::query_result>> searches;
    const std::int64_t take = first_take(*request);
    for (std::size_t i = 0; i < request->queries.size(); ++i) {
        searches.push_back(search_query(holder, request, i, take));
    }
    return async::combine_all(std::move(searches));
}

}  // namespace velari::impl
