// The HNSW graph interface shared by the read-only graph over stored bytes, the mutable graph and
// the partitioned graph; the search result type; pooled visited lists; and the unaligned-safe
// reads of level-0 records and link lists, whose layout is also the stored one.
#pragma once

#include "index/hnsw/filter.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <queue>
#include <utility>
#include <vector>

namespace vdb::impl {

// A search answer: (distance, label) pairs, the worst (largest distance, then larger label) on top.
using search_result = std::priority_queue<std::pair<float, long long>>;

inline constexpr std::uint32_t no_entry_point = 0xFFFFFFFFU;
// The largest finite float: the distance of an entry that may not be returned.
inline constexpr float far_distance = 3.4028235e38F;

// An integer or double read from any address (stored records are not aligned).
template <class T>
inline T load(const std::uint8_t* p) noexcept {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline std::uint16_t load_u16(const std::uint8_t* p) noexcept { return load<std::uint16_t>(p); }
inline std::uint32_t load_u32(const std::uint8_t* p) noexcept { return load<std::uint32_t>(p); }
inline std::uint64_t load_u64(const std::uint8_t* p) noexcept { return load<std::uint64_t>(p); }
inline std::int64_t load_i64(const std::uint8_t* p) noexcept { return load<std::int64_t>(p); }
template <class T>
inline void store(std::uint8_t* p, T v) noexcept {
    std::memcpy(p, &v, sizeof v);
}

// A link list: 16-bit count, flags byte (level 0), reserved byte, then 32-bit neighbour ids.
inline std::uint32_t link_at(const std::uint8_t* list, std::size_t i) noexcept { return load_u32(list + 4 + 4 * i); }

template <class T>
class ihnsw;

// Every HNSW graph. Searches may run on any number of threads at once; the mutable graph's
// changes must not overlap a search (its index excludes them).
template <>
class ihnsw<float> {
public:
    virtual ~ihnsw() = default;
    virtual void set_ef(std::uint64_t ef) = 0;
    virtual const float* vector_data(std::uint32_t id) const = 0;
    virtual std::uint64_t capacity() const = 0;
    virtual const std::uint8_t* base_links(std::uint32_t id) const = 0;
    virtual const std::uint8_t* upper_links(std::uint32_t id, int level) const = 0;
    virtual const std::uint8_t* links(std::uint32_t id, int level) const = 0;
    virtual bool is_deleted(std::uint32_t id) const = 0;
    virtual std::uint16_t link_count(const std::uint8_t* list) const = 0;
    virtual long long label_of(std::uint32_t id) const = 0;
    virtual std::uint64_t size() const = 0;
    // Write the stored form; the read-only graph refuses with "Hnsw will not have save index.".
    virtual void save(std::ostream& out) const = 0;
    // The k nearest elements allowed by `filter` (null: all), borrowed for the call.
    virtual search_result search(const float* query, std::size_t k, const filter_function* filter) const = 0;
};

// The element slots of a single graph G, answered by its inline accessors (vectors, max_elements_
// value, level0_, upper_, deleted_, label_) so that the search needs no virtual call.
template <class G>
class single_graph : public ihnsw<float> {
public:
    const float* vector_data(std::uint32_t id) const override { return self_().vectors().row(id); }
    std::uint64_t capacity() const override { return self_().max_elements_value_(); }
    const std::uint8_t* base_links(std::uint32_t id) const override { return self_().level0_(id); }
    const std::uint8_t* upper_links(std::uint32_t id, int level) const override { return self_().upper_(id, level); }
    const std::uint8_t* links(std::uint32_t id, int level) const override {
        return level == 0 ? self_().level0_(id) : self_().upper_(id, level);
    }
    bool is_deleted(std::uint32_t id) const override { return self_().deleted_(id); }
    std::uint16_t link_count(const std::uint8_t* list) const override { return load_u16(list); }
    long long label_of(std::uint32_t id) const override { return self_().label_(id); }

private:
    const G& self_() const noexcept { return static_cast<const G&>(*this); }
};

// Marks of the elements seen by one search: an element is visited when its mark equals the tag.
struct visited_list {
    explicit visited_list(std::size_t count) : marks(count, 0) {}
    std::uint16_t tag = 0xFFFF;
    std::vector<std::uint16_t> marks;
};

// Reusable visited lists, taken from and returned to the front. Thread-safe.
class visited_list_pool {
public:
    explicit visited_list_pool(std::size_t count);

    // A list for one search, returned to the pool when the handle goes (dropped after an error).
    class handle {
    public:
        handle(visited_list_pool& pool, std::unique_ptr<visited_list> list) : pool_(&pool), list_(std::move(list)) {}
        handle(const handle&) = delete;
        handle& operator=(const handle&) = delete;
        ~handle();
        visited_list& operator*() const noexcept { return *list_; }
        visited_list* operator->() const noexcept { return list_.get(); }

    private:
        visited_list_pool* pool_;
        std::unique_ptr<visited_list> list_;
    };

    handle take();

private:
    std::mutex lock_;
    std::deque<std::unique_ptr<visited_list>> lists_;
    std::size_t count_;
};

// The parameters of a graph that fix its record layout.
struct graph_shape {
    std::uint64_t m = 0;
    std::uint64_t max_m = 0;
    std::uint64_t max_m0 = 0;
    std::uint64_t ef_construction = 0;
    double level_mult = 0;
    std::uint64_t label_offset = 0;
    std::uint64_t record_size = 0;
    std::uint64_t upper_block_size = 0;

    // The shape of a new graph with M = m and the given construction breadth.
    static graph_shape make(std::uint64_t m, std::uint64_t ef_construction);
};

}  // namespace vdb::impl
