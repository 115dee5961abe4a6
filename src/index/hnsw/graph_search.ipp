// The k-nearest search shared by the read-only and the mutable graph. G gives inline accessors:
// count_, capacity_, entry_, top_level_, ef_value_, level0_, upper_, deleted_, label_, vectors,
// distance_, prefetch_vector_, visited_pool_.
#pragma once

#include "index/hnsw/graph.hpp"
#include "index/hnsw/metric.hpp"
#include "index/vdb/exception.hpp"

#include <algorithm>
#include <functional>
#include <limits>

namespace vdb::impl {

using id_pair = std::pair<float, std::uint32_t>;

// Greedy descent from the entry point through the upper levels; deleted neighbours are skipped.
template <class G>
std::uint32_t descend(const G& g, const probe& q, float& d) {
    std::uint32_t cur = g.entry_();
    d = g.distance_(q, cur);
    for (int level = g.top_level_(); level > 0; --level) {
        bool changed = true;
        while (changed) {
            changed = false;
            const std::uint8_t* list = g.upper_(cur, level);
            const std::uint16_t count = load_u16(list);
            for (std::uint16_t j = 0; j < count; ++j) {
                const std::uint32_t c = link_at(list, j);
                if (c >= g.capacity_()) {
                    throw hnsw_error("cand error");
                }
                if (g.deleted_(c)) {
                    continue;
                }
                const float e = g.distance_(q, c);
                if (e < d) {
                    d = e;
                    cur = c;
                    changed = true;
                }
            }
        }
    }
    return cur;
}

// Without deletions the deleted marks are not read: they sit in each neighbour's record, a cache
// line apart from its vector.
template <bool Deletions, class G>
search_result search_base(const G& g, const float* query, std::size_t k, const filter_function* filter) {
    const vector_table& table = g.vectors();
    const probe q = table.query(query);
    float d = 0;
    const std::uint32_t start = descend(g, q, d);

    const std::size_t breadth = std::max<std::size_t>(g.ef_value_(), k);
    const std::uint64_t limit = filter != nullptr ? std::min<std::uint64_t>(200 * static_cast<std::uint64_t>(breadth), g.capacity_())
                                                  : std::numeric_limits<std::uint64_t>::max();
    auto visited = g.visited_pool_().take();
    std::uint16_t* marks = visited->marks.data();
    const std::uint16_t tag = visited->tag;

    std::vector<id_pair> found_storage;
    found_storage.reserve(std::min<std::size_t>(breadth, 4096) + 1);
    std::priority_queue<id_pair, std::vector<id_pair>> found(std::less<id_pair>(), std::move(found_storage));
    std::vector<id_pair> candidate_storage;
    candidate_storage.reserve(256);
    std::priority_queue<id_pair, std::vector<id_pair>, std::greater<id_pair>> candidates(std::greater<id_pair>(),
                                                                                         std::move(candidate_storage));
    float bound;
    if (!g.deleted_(start) && (filter == nullptr || (*filter)(g.label_(start)))) {
        const float d0 = g.distance_(q, start);
        found.emplace(d0, start);
        candidates.emplace(d0, start);
        bound = d0;
    } else {
        candidates.emplace(far_distance, start);
        bound = far_distance;
    }
    marks[start] = tag;

    std::uint64_t taken = 0;
    while (!candidates.empty()) {
        const auto [dc, c] = candidates.top();
        ++taken;
        if ((dc > bound && found.size() >= breadth) || taken > limit) {
            break;
        }
        candidates.pop();
        const std::uint8_t* list = g.level0_(c);
        const std::uint16_t count = load_u16(list);
        if (count > 0) {
            g.prefetch_vector_(link_at(list, 0));
        }
        for (std::uint16_t j = 0; j < count; ++j) {
            const std::uint32_t n = link_at(list, j);
            if (j + 1 < count) {
                const std::uint32_t next = link_at(list, j + 1);
                __builtin_prefetch(marks + next);
                g.prefetch_vector_(next);
            }
            if (marks[n] == tag) {
                continue;
            }
            marks[n] = tag;
            if (Deletions && g.deleted_(n)) {
                continue;
            }
            const float dn = g.distance_(q, n);
            if (found.size() >= breadth && !(dn < bound)) {
                continue;
            }
            candidates.emplace(dn, n);
            __builtin_prefetch(g.level0_(candidates.top().second));
            if (filter == nullptr || (*filter)(g.label_(n))) {
                found.emplace(dn, n);
                if (found.size() > breadth) {
                    found.pop();
                }
            }
            if (!found.empty()) {
                bound = found.top().first;
            }
        }
    }

    while (found.size() > k) {
        found.pop();
    }
    std::vector<std::pair<float, long long>> out;
    out.reserve(found.size());
    while (!found.empty()) {
        out.emplace_back(found.top().first, g.label_(found.top().second));
        found.pop();
    }
    return search_result(std::less<std::pair<float, long long>>(), std::move(out));
}

template <class G>
search_result search_graph(const G& g, const float* query, std::size_t k, const filter_function* filter) {
    if (g.count_() == 0) {
        return {};
    }
    return g.has_deletions_() ? search_base<true>(g, query, k, filter) : search_base<false>(g, query, k, filter);
}

}  // namespace vdb::impl
