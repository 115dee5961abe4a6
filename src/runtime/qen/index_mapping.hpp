// Index mappings: for every position of a derived sequence of rows (a view, a query result, a
// candidate list), the row of the source sequence shown there. A mapping is a small immutable
// value of nine kinds, most described by a formula; large payloads are shared between copies.
// The working type of the engine is index_mapping_t<long long> (index_mapping).
// Thread safety: mappings never change, so copies may be read from any thread at once; an
// iterator is used by one thread at a time and must not outlive its mapping.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "runtime/qen/exception.hpp"

namespace qen {

class json;
class const_json;

// A position outside a mapping, or a count that no mapping can hold.
struct index_out_of_range : exception {
    using exception::exception;
};

// The kinds of mapping, in the order of the alternatives.
enum class index_mapping_kind : std::uint8_t {
    empty = 0,  // no rows; in composition it stands for "no mapping" (the identity)
    trivial,
    slice,
    list,
    chain,
    single_index,
    cast,
    repeated,
    merged,
};

// The kind's name, as in the JSON form ("empty", "trivial", ..., "merged").
std::string_view to_string(index_mapping_kind kind);

namespace impl {
template <class T>
struct index_partner;
template <>
struct index_partner<int> {
    using type = long long;
};
template <>
struct index_partner<long long> {
    using type = int;
};
template <>
struct index_partner<unsigned long long> {
    using type = unsigned int;
};
template <>
struct index_partner<unsigned int> {
    using type = unsigned long long;
};
}  // namespace impl

template <class T>
class index_mapping_t {
    static_assert(std::is_same_v<T, int> || std::is_same_v<T, long long> || std::is_same_v<T, unsigned int> ||
                      std::is_same_v<T, unsigned long long>,
                  "index mappings exist for int, long long, unsigned and unsigned long long (int64_t is long "
                  "here: write index_mapping_t<long long>)");

public:
    using value_type = T;
    using partner_type = index_mapping_t<typename impl::index_partner<T>::type>;

    struct empty_t {};
    struct trivial_t {
        T count;
    };
    struct slice_t {
        T start, stop, step;
        T count;  // the number of positions, computed once by make_slice
    };
    struct list_t {
        std::shared_ptr<const std::vector<T>> values;
    };
    struct chain_t {
        std::shared_ptr<const std::pair<index_mapping_t, index_mapping_t>> pair;  // first, second
    };
    struct single_index_t {
        T value;
    };
    struct cast_t {
        std::shared_ptr<const partner_type> inner;
    };
    struct repeated_t {
        T value, count;
    };
    // Parts one after another; offsets[k] is the sum of the sizes of the parts before part k.
    struct merged_index_mapping {
        std::vector<index_mapping_t> parts;
        std::vector<T> offsets;
        T size = 0;  // offsets.back() + the size of the last part; 0 without parts
    };
    struct merged_t {
        std::shared_ptr<const merged_index_mapping> merged;
    };
    using variant_type =
        std::variant<empty_t, trivial_t, slice_t, list_t, chain_t, single_index_t, cast_t, repeated_t, merged_t>;

    class iterator;

    // The "empty" mapping.
    index_mapping_t() = default;

    // Builders. Counts and sizes that are negative or do not fit T throw index_out_of_range.
    static index_mapping_t make_trivial(T count);
    // Positions start, start + step, ... up to (not including) stop; a step of 0, or a step that
    // points away from stop, gives no positions.
    static index_mapping_t make_slice(T start, T stop, T step);
    static index_mapping_t make_list(std::vector<T> values);
    // A list over a vector that is shared, not copied.
    static index_mapping_t make_list_shared(std::shared_ptr<const std::vector<T>> values);
    static index_mapping_t make_single_index(T value);
    static index_mapping_t make_cast(partner_type inner);
    static index_mapping_t make_repeated(T value, T count);
    // The mapping that applies second, then first (first[second[i]]); an "empty" side gives a copy
    // of the other side.
    static index_mapping_t make_chain(index_mapping_t first, index_mapping_t second);
    // The concatenation of `parts`; no parts give zero rows (an empty list), one part that part.
    static index_mapping_t make_merged(std::vector<index_mapping_t> parts);
    // A "merged" mapping over `parts` whatever their number (what the JSON form reads).
    static index_mapping_t make_merged_always(std::vector<index_mapping_t> parts);

    index_mapping_kind kind() const noexcept { return static_cast<index_mapping_kind>(variant_.index()); }
    bool is_empty_kind() const noexcept { return kind() == index_mapping_kind::empty; }
    const variant_type& alternatives() const noexcept { return variant_; }

    // The number of positions.
    T size() const noexcept;
    // The source row at position i; throws index_out_of_range unless 0 <= i < size(), and when
    // a chain's inner position lies outside its first mapping.
    T operator[](T i) const;
    // All values in position order.
    std::vector<T> to_vector() const;
    // All values in position order as 64-bit signed rows (signed instances).
    std::vector<std::int64_t> positions() const
        requires std::is_signed_v<T>;

    iterator begin() const;
    iterator end() const;

    // The JSON form stored in log operations and pickles (signed instances only).
    json to_json() const
        requires std::is_signed_v<T>;
    // Read the JSON form; throws qen::exception for JSON that is not a mapping, or nested too deep.
    static index_mapping_t from_json(const const_json& value)
        requires std::is_signed_v<T>;

private:
    static index_mapping_t from_json_(const const_json& value, int depth)
        requires std::is_signed_v<T>;

    template <class A>
    explicit index_mapping_t(A alternative) : variant_(std::move(alternative)) {}

    template <class>
    friend class index_mapping_t;

    variant_type variant_;
};

// Walks the values of a mapping in order; merged mappings are walked part by part.
template <class T>
class index_mapping_t<T>::iterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = T;

    iterator() = default;
    iterator(const iterator& other);
    iterator(iterator&&) noexcept = default;
    iterator& operator=(const iterator& other);
    iterator& operator=(iterator&&) noexcept = default;
    ~iterator();

    T operator*() const;
    iterator& operator++();
    iterator operator++(int) {
        iterator copy(*this);
        ++*this;
        return copy;
    }
    bool operator==(const iterator& other) const;

private:
    friend class index_mapping_t;
    struct merged_state;

    iterator(const index_mapping_t* mapping, T position) : mapping_(mapping), position_(position) {}
    explicit iterator(std::unique_ptr<merged_state> state);
    void normalize_();

    const index_mapping_t* mapping_ = nullptr;
    T position_ = 0;
    std::unique_ptr<merged_state> state_;  // set for the merged form
};

extern template class index_mapping_t<int>;
extern template class index_mapping_t<long long>;
extern template class index_mapping_t<unsigned int>;
extern template class index_mapping_t<unsigned long long>;

using index_mapping = index_mapping_t<long long>;

// The deepest nesting of chains, casts and merged mappings the JSON form reads.
inline constexpr int index_mapping_max_depth = 200;

}  // namespace qen
