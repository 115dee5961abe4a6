// Insertion, re-linking of re-inserted labels, and deletion marks of the mutable graph.
#include "index/hnsw/graph_search.ipp"
#include "index/hnsw/mutable_hnsw.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_set>

namespace vdb::impl {
namespace {

using pair_less = std::less<std::pair<float, std::uint32_t>>;

void heap_push(std::vector<std::pair<float, std::uint32_t>>& heap, float d, std::uint32_t id) {
    heap.emplace_back(d, id);
    std::push_heap(heap.begin(), heap.end(), pair_less());
}

void heap_pop(std::vector<std::pair<float, std::uint32_t>>& heap) {
    std::pop_heap(heap.begin(), heap.end(), pair_less());
    heap.pop_back();
}

// The deepest level a draw may give: draws of u near 0 are cut here.
constexpr int level_ceiling = 64;

}  // namespace

int mutable_hnsw<float>::random_level_() {
    std::uint64_t r1;
    std::uint64_t r2;
    {
        std::lock_guard guard(level_rng_lock_);
        r1 = level_rng_();
        r2 = level_rng_();
    }
    constexpr double range = 2147483646.0;
    const double u = (static_cast<double>(r2 - 1) * range + static_cast<double>(r1 - 1)) / 4.6116860098374533e18;
    const double level = -std::log(u) * shape_.level_mult;
    if (!(level < level_ceiling)) {
        return level_ceiling;
    }
    return static_cast<int>(level);
}

std::uint32_t mutable_hnsw<float>::greedy_descent_(const probe& q, std::uint32_t ep, int from_level, int to_level) {
    std::uint32_t cur = ep;
    float d = distance_(q, cur);
    for (int level = from_level; level > to_level; --level) {
        bool changed = true;
        while (changed) {
            changed = false;
            std::lock_guard guard(link_list_locks_[cur]);
            const std::uint8_t* list = links(cur, level);
            const std::uint16_t count = load_u16(list);
            for (std::uint16_t j = 0; j < count; ++j) {
                const std::uint32_t c = link_at(list, j);
                if (c >= capacity_()) {
                    throw hnsw_error("cand error");
                }
                const float e = distance_(q, c);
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

mutable_hnsw<float>::result_heap mutable_hnsw<float>::search_layer_(std::uint32_t ep, const probe& q, int level) {
    auto visited = visited_lists_->take();
    std::uint16_t* marks = visited->marks.data();
    const std::uint16_t tag = visited->tag;
    const std::size_t breadth = shape_.ef_construction;
    result_heap found;
    found.reserve(breadth + 1);
    std::vector<std::pair<float, std::uint32_t>> candidates;  // min-heap through std::greater
    const auto candidate_order = std::greater<std::pair<float, std::uint32_t>>();
    float bound;
    if (!deleted_(ep)) {
        const float d = distance_(q, ep);
        heap_push(found, d, ep);
        candidates.emplace_back(d, ep);
        bound = d;
    } else {
        candidates.emplace_back(far_distance, ep);
        bound = far_distance;
    }
    marks[ep] = tag;
    while (!candidates.empty()) {
        const auto [dc, c] = candidates.front();
        if (dc > bound && found.size() == breadth) {
            break;
        }
        std::pop_heap(candidates.begin(), candidates.end(), candidate_order);
        candidates.pop_back();
        std::lock_guard guard(link_list_locks_[c]);
        const std::uint8_t* list = links(c, level);
        const std::uint16_t count = load_u16(list);
        if (count > 0) {
            prefetch_vector_(link_at(list, 0));
        }
        if (count > 1) {
            prefetch_vector_(link_at(list, 1));
        }
        for (std::uint16_t j = 0; j < count; ++j) {
            const std::uint32_t n = link_at(list, j);
            if (j + 2 < count) {
                prefetch_vector_(link_at(list, j + 2));
            }
            if (marks[n] == tag) {
                continue;
            }
            marks[n] = tag;
            const float dn = distance_(q, n);
            if (found.size() < breadth || dn < bound) {
                candidates.emplace_back(dn, n);
                std::push_heap(candidates.begin(), candidates.end(), candidate_order);
                if (!deleted_(n)) {
                    heap_push(found, dn, n);
                }
                if (found.size() > breadth) {
                    heap_pop(found);
                }
                if (!found.empty()) {
                    bound = found.front().first;
                }
            }
        }
    }
    return found;
}

void mutable_hnsw<float>::select_neighbors_(result_heap& w, std::size_t n) {
    if (w.size() < n) {
        return;
    }
    // Nearest first; among equal distances the larger id first.
    std::vector<std::pair<float, std::uint32_t>> queue;
    queue.reserve(w.size());
    for (const auto& [d, id] : w) {
        queue.emplace_back(-d, id);
    }
    w.clear();
    std::make_heap(queue.begin(), queue.end(), pair_less());
    std::vector<std::pair<float, std::uint32_t>> selected;
    selected.reserve(n);
    while (!queue.empty() && selected.size() < n) {
        std::pop_heap(queue.begin(), queue.end(), pair_less());
        const auto [negative, candidate] = queue.back();
        queue.pop_back();
        const float dq = -negative;
        const probe candidate_probe = probe_(candidate);
        bool keep = true;
        for (const auto& [ds, s] : selected) {
            if (distance_(candidate_probe, s) < dq) {
                keep = false;
                break;
            }
        }
        if (keep) {
            selected.emplace_back(dq, candidate);
        }
    }
    for (const auto& [d, id] : selected) {
        heap_push(w, d, id);
    }
}

std::uint32_t mutable_hnsw<float>::connect_new_element_(std::uint32_t c, result_heap& w, int level, bool is_update) {
    const std::size_t limit = level > 0 ? shape_.max_m : shape_.max_m0;
    select_neighbors_(w, shape_.m);
    if (w.size() > shape_.m) {
        throw hnsw_error("Should be not be more than M_ candidates returned by the heuristic");
    }
    std::vector<std::uint32_t> chosen;
    chosen.reserve(w.size());
    while (!w.empty()) {
        chosen.push_back(w.front().second);
        heap_pop(w);
    }
    const std::uint32_t next = chosen.empty() ? c : chosen.back();
    {
        std::unique_lock<std::mutex> guard;
        if (is_update) {
            guard = std::unique_lock(link_list_locks_[c]);
        }
        std::uint8_t* list = links_mut_(c, level);
        if (load_u32(list) != 0 && !is_update) {
            throw hnsw_error("The newly inserted element should have blank link list");
        }
        store(list, static_cast<std::uint16_t>(chosen.size()));
        for (std::size_t i = 0; i < chosen.size(); ++i) {
            if (link_at(list, i) != 0 && !is_update) {
                throw hnsw_error("Possible memory corruption");
            }
            if (element_levels_[chosen[i]] < level) {
                throw hnsw_error("Trying to make a link on a non-existent level");
            }
            store(list + 4 + 4 * i, chosen[i]);
        }
    }
    const probe c_probe = probe_(c);
    for (const std::uint32_t p : chosen) {
        std::lock_guard guard(link_list_locks_[p]);
        std::uint8_t* list = links_mut_(p, level);
        const std::uint16_t count = load_u16(list);
        if (count > limit) {
            throw hnsw_error("Bad value of sz_link_list_other");
        }
        if (p == c) {
            throw hnsw_error("Trying to connect an element to itself");
        }
        if (element_levels_[p] < level) {
            throw hnsw_error("Trying to make a link on a non-existent level");
        }
        if (is_update) {
            bool present = false;
            for (std::uint16_t j = 0; j < count && !present; ++j) {
                present = link_at(list, j) == c;
            }
            if (present) {
                continue;
            }
        }
        if (count < limit) {
            store(list + 4 + 4 * count, c);
            store(list, static_cast<std::uint16_t>(count + 1));
            continue;
        }
        result_heap heap;
        heap.reserve(count + 1);
        heap_push(heap, distance_(c_probe, p), c);
        for (std::uint16_t j = 0; j < count; ++j) {
            const std::uint32_t x = link_at(list, j);
            heap_push(heap, distance_(probe_(x), p), x);
        }
        select_neighbors_(heap, limit);
        std::uint16_t written = 0;
        while (!heap.empty()) {
            store(list + 4 + 4 * written, heap.front().second);
            ++written;
            heap_pop(heap);
        }
        store(list, written);
    }
    return next;
}

void mutable_hnsw<float>::add_point(const float* vector, long long label) {
    if (label < 0 || static_cast<std::uint64_t>(label) >= max_elements_) {
        throw hnsw_error("Label {} is outside the graph's {} elements", label, max_elements_);
    }
    const auto c = static_cast<std::uint32_t>(label);
    {
        std::unique_lock lookup(label_lookup_lock_);
        const std::uint32_t present = label_lookup_[static_cast<std::size_t>(label)];
        if (present != no_entry_point) {
            lookup.unlock();
            update_point_(vector, present);
            return;
        }
        if (element_count_.load(std::memory_order_acquire) >= max_elements_) {
            throw hnsw_error("The number of elements exceeds the specified limit");
        }
        if (slot_used_[c] != 0) {
            throw hnsw_error("Element {} already holds another label", c);
        }
        element_count_.fetch_add(1, std::memory_order_acq_rel);
        label_lookup_[static_cast<std::size_t>(label)] = c;
        slot_used_[c] = 1;
    }
    const probe q = table_->query(vector);
    const int level = random_level_();
    // The top-level lock comes before any link lock: an insertion that raises the top level
    // holds it while it locks the lists it visits.
    std::unique_lock global(global_lock_);
    const int max_level_copy = max_level_.load(std::memory_order_acquire);
    if (level <= max_level_copy) {
        global.unlock();
    }
    std::lock_guard element_guard(link_list_locks_[c]);
    element_levels_[c] = level;
    const std::uint32_t ep = entry_point_.load(std::memory_order_acquire);
    std::uint8_t* record = level0_mut_(c);
    std::memset(record, 0, shape_.record_size);
    store(record + shape_.label_offset, static_cast<std::int64_t>(label));
    if (level > 0) {
        link_blocks_[c].assign(static_cast<std::size_t>(level) * shape_.upper_block_size + 1, 0);
    }
    if (ep != no_entry_point) {
        std::uint32_t cur = ep;
        if (level < max_level_copy) {
            cur = greedy_descent_(q, ep, max_level_copy, level);
        }
        const bool ep_deleted = deleted_(ep);
        for (int l = std::min(level, max_level_copy); l >= 0; --l) {
            result_heap w = search_layer_(cur, q, l);
            if (ep_deleted) {
                heap_push(w, distance_(q, ep), ep);
                if (w.size() > shape_.ef_construction) {
                    heap_pop(w);
                }
            }
            cur = connect_new_element_(c, w, l, false);
        }
    }
    if (level > max_level_copy) {
        entry_point_.store(c, std::memory_order_release);
        max_level_.store(level, std::memory_order_release);
    }
}

void mutable_hnsw<float>::update_point_(const float* vector, std::uint32_t c) {
    if (deleted_(c)) {
        set_deleted_(c, false);
        deleted_count_.fetch_sub(1, std::memory_order_acq_rel);
        std::lock_guard guard(deleted_lock_);
        deleted_ids_.erase(c);
    }
    const int max_level_copy = max_level_.load(std::memory_order_acquire);
    const std::uint32_t ep = entry_point_.load(std::memory_order_acquire);
    if (ep == c && size() == 1) {
        return;
    }
    update_links_(c);
    repair_connections_(table_->query(vector), ep, c, element_levels_[c], max_level_copy);
}

void mutable_hnsw<float>::update_links_(std::uint32_t c) {
    for (int level = 0; level <= element_levels_[c]; ++level) {
        std::vector<std::uint32_t> one_hop;
        {
            std::lock_guard guard(link_list_locks_[c]);
            const std::uint8_t* list = links(c, level);
            for (std::uint16_t j = 0, n = load_u16(list); j < n; ++j) {
                one_hop.push_back(link_at(list, j));
            }
        }
        if (one_hop.empty()) {
            continue;
        }
        std::unordered_set<std::uint32_t> candidates;
        std::unordered_set<std::uint32_t> neighbours;
        candidates.max_load_factor(1.0F);
        neighbours.max_load_factor(1.0F);
        candidates.insert(c);
        for (const std::uint32_t h : one_hop) {
            candidates.insert(h);
            neighbours.insert(h);
            std::lock_guard guard(link_list_locks_[h]);
            const std::uint8_t* list = links(h, level);
            for (std::uint16_t j = 0, n = load_u16(list); j < n; ++j) {
                candidates.insert(link_at(list, j));
            }
        }
        for (const std::uint32_t x : neighbours) {
            const std::size_t keep = std::min<std::size_t>(shape_.ef_construction,
                                                           candidates.size() - (candidates.contains(x) ? 1 : 0));
            const probe x_probe = probe_(x);
            result_heap heap;
            for (const std::uint32_t y : candidates) {
                if (y == x) {
                    continue;
                }
                const float d = distance_(x_probe, y);
                if (heap.size() < keep) {
                    heap_push(heap, d, y);
                } else if (keep > 0 && d < heap.front().first) {
                    heap_pop(heap);
                    heap_push(heap, d, y);
                }
            }
            select_neighbors_(heap, level == 0 ? shape_.max_m0 : shape_.max_m);
            std::lock_guard guard(link_list_locks_[x]);
            std::uint8_t* list = links_mut_(x, level);
            store(list, static_cast<std::uint16_t>(heap.size()));
            std::uint16_t written = 0;
            while (!heap.empty()) {
                store(list + 4 + 4 * written, heap.front().second);
                ++written;
                heap_pop(heap);
            }
        }
    }
}

void mutable_hnsw<float>::repair_connections_(const probe& q, std::uint32_t ep, std::uint32_t c, int level,
                                              int max_level_copy) {
    std::uint32_t cur = ep;
    if (level < max_level_copy) {
        cur = greedy_descent_(q, ep, max_level_copy, level);
    }
    if (level > max_level_copy) {
        throw hnsw_error("Level of item to be updated cannot be bigger than max level");
    }
    for (int l = level; l >= 0; --l) {
        result_heap w = search_layer_(cur, q, l);
        std::erase_if(w, [c](const auto& entry) { return entry.second == c; });
        std::make_heap(w.begin(), w.end(), pair_less());
        if (w.empty()) {
            continue;
        }
        if (deleted_(ep)) {
            heap_push(w, distance_(q, ep), ep);
            if (w.size() > shape_.ef_construction) {
                heap_pop(w);
            }
        }
        cur = connect_new_element_(c, w, l, true);
    }
}

void mutable_hnsw<float>::mark_deleted(long long label) {
    if (!mark_deleted_(label)) {
        throw hnsw_error("The requested to delete element is already deleted");
    }
}

bool mutable_hnsw<float>::mark_deleted_(long long label) {
    std::lock_guard label_guard(label_lock(label));
    std::uint32_t c;
    {
        std::lock_guard lookup(label_lookup_lock_);
        const bool inside = label >= 0 && static_cast<std::uint64_t>(label) < label_lookup_.size();
        c = inside ? label_lookup_[static_cast<std::size_t>(label)] : no_entry_point;
        if (c == no_entry_point) {
            throw hnsw_error("Label not found");
        }
    }
    if (deleted_(c)) {
        return false;
    }
    set_deleted_(c, true);
    deleted_count_.fetch_add(1, std::memory_order_acq_rel);
    std::lock_guard guard(deleted_lock_);
    deleted_ids_.insert(c);
    return true;
}

}  // namespace vdb::impl
