#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "error_text.hpp"
#include "runtime/qen/index_mapping.hpp"

namespace {

using mapping = qen::index_mapping;
using kind = qen::index_mapping_kind;

// Size, every lookup, materialisation, iteration and the lookups just outside must agree.
template <class T>
void check_values(const qen::index_mapping_t<T>& m, const std::vector<T>& expected) {
    ASSERT_EQ(m.size(), static_cast<T>(expected.size()));
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(m[static_cast<T>(i)], expected[i]) << "position " << i;
    }
    EXPECT_EQ(m.to_vector(), expected);
    if constexpr (std::is_signed_v<T>) {
        EXPECT_EQ(m.positions(), std::vector<std::int64_t>(expected.begin(), expected.end()));
    }
    std::vector<T> iterated;
    for (auto it = m.begin(); it != m.end(); ++it) {
        iterated.push_back(*it);
        ASSERT_LE(iterated.size(), expected.size());
    }
    EXPECT_EQ(iterated, expected);
    EXPECT_THROW(m[m.size()], qen::index_out_of_range);
    if constexpr (std::is_signed_v<T>) {
        EXPECT_THROW(m[-1], qen::index_out_of_range);
    }
}

struct mapping_case {
    const char* name;
    mapping m;
    kind expected_kind;
    std::vector<long long> values;
};

std::vector<mapping_case> kind_cases() {
    const auto list = mapping::make_list({10, 20, 30});
    return {
        {"empty", mapping(), kind::empty, {}},
        {"trivial", mapping::make_trivial(3), kind::trivial, {0, 1, 2}},
        {"slice", mapping::make_slice(0, 10, 3), kind::slice, {0, 3, 6, 9}},
        {"slice exact", mapping::make_slice(2, 8, 2), kind::slice, {2, 4, 6}},
        {"slice empty", mapping::make_slice(2, 2, 1), kind::slice, {}},
        {"slice backwards", mapping::make_slice(10, 0, -3), kind::slice, {10, 7, 4, 1}},
        {"slice step 0", mapping::make_slice(0, 5, 0), kind::slice, {}},
        {"slice start past stop", mapping::make_slice(5, 1, 1), kind::slice, {}},
        {"list", list, kind::list, {10, 20, 30}},
        {"list empty", mapping::make_list({}), kind::list, {}},
        {"chain", mapping::make_chain(list, mapping::make_list({2, 0})), kind::chain, {30, 10}},
        {"chain of slice", mapping::make_chain(list, mapping::make_slice(1, 3, 1)), kind::chain, {20, 30}},
        {"single_index", mapping::make_single_index(9), kind::single_index, {9}},
        {"cast", mapping::make_cast(qen::index_mapping_t<int>::make_list({5, 6})), kind::cast, {5, 6}},
        {"repeated", mapping::make_repeated(4, 3), kind::repeated, {4, 4, 4}},
        {"merged with empty part",
         mapping::make_merged({mapping::make_trivial(3), mapping::make_list({}), mapping::make_single_index(9)}),
         kind::merged,
         {0, 1, 2, 9}},
        {"merged nested",
         mapping::make_merged({mapping::make_merged({mapping::make_list({}), mapping::make_repeated(7, 2)}),
                               mapping::make_slice(0, 0, 1), mapping::make_chain(list, mapping::make_list({1}))}),
         kind::merged,
         {7, 7, 20}},
        {"merged of empty parts", mapping::make_merged({mapping::make_list({}), mapping::make_slice(3, 3, 1)}),
         kind::merged, {}},
    };
}

TEST(index_mapping, kinds_sizes_values_and_iteration) {
    for (const auto& c : kind_cases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.m.kind(), c.expected_kind);
        check_values(c.m, c.values);
    }
}

TEST(index_mapping, merged_offsets_skip_empty_parts) {
    const auto m =
        mapping::make_merged({mapping::make_trivial(3), mapping::make_list({}), mapping::make_single_index(9)});
    const auto& merged = *std::get<mapping::merged_t>(m.alternatives()).merged;
    EXPECT_EQ(merged.offsets, (std::vector<long long>{0, 3, 3}));
    EXPECT_EQ(m[3], 9);  // the third part holds position 3, not the empty second one
    const auto all_empty = mapping::make_merged_always({});
    EXPECT_EQ(all_empty.size(), 0);
    EXPECT_TRUE(all_empty.begin() == all_empty.end());
    EXPECT_THROW(all_empty[0], qen::index_out_of_range);
}

TEST(index_mapping, composition_and_concatenation_rules) {
    const auto list = mapping::make_list({10, 20, 30});
    // "empty" stands for no mapping in composition.
    EXPECT_EQ(mapping::make_chain(mapping(), list).kind(), kind::list);
    EXPECT_EQ(mapping::make_chain(list, mapping()).kind(), kind::list);
    EXPECT_EQ(mapping::make_chain(mapping(), mapping()).kind(), kind::empty);
    EXPECT_EQ(mapping::make_merged({list}).kind(), kind::list);

    // Concatenating nothing gives zero rows: chained under a view it must select nothing, where
    // an "empty" result would have let every row of the other side through.
    const auto nothing = mapping::make_merged({});
    EXPECT_EQ(nothing.kind(), kind::list);
    EXPECT_EQ(nothing.size(), 0);
    EXPECT_EQ(mapping::make_chain(list, nothing).size(), 0);
    EXPECT_EQ(mapping::make_chain(nothing, mapping()).size(), 0);
}

TEST(index_mapping, copies_share_payloads) {
    const auto list = mapping::make_list({1, 2, 3});
    const auto copy = list;
    EXPECT_EQ(std::get<mapping::list_t>(copy.alternatives()).values.get(),
              std::get<mapping::list_t>(list.alternatives()).values.get());
}

TEST(index_mapping, iterators_copy_and_assign) {
    const auto m = mapping::make_merged({mapping::make_trivial(2), mapping::make_merged({mapping::make_list({5}),
                                                                                          mapping::make_list({6})})});
    auto it = m.begin();
    ++it;
    auto copy = it;
    EXPECT_EQ(*copy, 1);
    ++copy;
    EXPECT_EQ(*copy, 5);
    EXPECT_EQ(*it, 1);  // the copy owns its own state
    it = copy;
    ++it;
    EXPECT_EQ(*it, 6);
    EXPECT_EQ(*copy, 5);
    ++it;
    EXPECT_TRUE(it == m.end());
    // Position-form and merged-form iterators never compare equal.
    const auto plain = mapping::make_trivial(0);
    EXPECT_FALSE(plain.begin() == m.end());
}

TEST(index_mapping, bad_counts_and_positions_fail_cleanly) {
    constexpr auto max = std::numeric_limits<long long>::max();
    constexpr auto min = std::numeric_limits<long long>::min();
    const std::pair<const char*, std::function<void()>> cases[] = {
        {"Index mapping size -1 is negative or too large.", [] { mapping::make_trivial(-1); }},
        {"Index mapping size -2 is negative or too large.", [] { mapping::make_repeated(1, -2); }},
        {"Index mapping size 18446744073709551615 is negative or too large.", [] { mapping::make_slice(min, max, 1); }},
        {"Index mapping size 9223372036854775808 is negative or too large.",
         [] { mapping::make_merged({mapping::make_trivial(max), mapping::make_trivial(1)}); }},
        {"Index mapping size 2147483648 is negative or too large.",
         [] { qen::index_mapping_t<int>::make_cast(mapping::make_trivial(1LL << 31)); }},
        {"Index 0 is out of range for an index mapping of size 0.", [] { mapping()[0]; }},
        {"Index 3 is out of range for an index mapping of size 3.", [] { mapping::make_list({1, 2, 3})[3]; }},
        {"Index -1 is out of range for an index mapping of size 3.", [] { mapping::make_trivial(3)[-1]; }},
        {"Index 1 is out of range for an index mapping of size 1.", [] { mapping::make_single_index(4)[1]; }},
        // A chain whose inner position lies outside its first mapping.
        {"Index 7 is out of range for an index mapping of size 3.",
         [] { mapping::make_chain(mapping::make_list({1, 2, 3}), mapping::make_list({7}))[0]; }},
        {"Index 7 is out of range for an index mapping of size 3.",
         [] { mapping::make_chain(mapping::make_list({1, 2, 3}), mapping::make_list({7})).to_vector(); }},
        // A cast does not wrap a wide position into a valid narrow one.
        {"Index 4294967296 is out of range for an index mapping of size 2.",
         [] { mapping::make_cast(qen::index_mapping_t<int>::make_list({5, 6}))[1LL << 32]; }},
    };
    for (const auto& [message, f] : cases) {
        EXPECT_EQ(error_text<qen::index_out_of_range>(f), message);
    }
}

TEST(index_mapping, extreme_slices_stay_exact) {
    constexpr auto max = std::numeric_limits<long long>::max();
    const auto high = mapping::make_slice(max - 4, max, 2);
    check_values(high, {max - 4, max - 2});
    const auto whole = mapping::make_slice(-5, max, max);
    check_values(whole, {-5, max - 5});
}

TEST(index_mapping, unsigned_instances) {
    using umapping = qen::index_mapping_t<unsigned long long>;
    check_values(umapping::make_slice(0, 10, 3), {0ull, 3ull, 6ull, 9ull});
    check_values(umapping::make_slice(10, 0, 3), {});
    check_values(umapping::make_merged({umapping::make_trivial(2), umapping::make_cast(
                                                                       qen::index_mapping_t<unsigned>::make_list({7}))}),
                 {0ull, 1ull, 7ull});
    check_values(qen::index_mapping_t<unsigned>::make_cast(umapping::make_list({1ull << 32 | 5})), {5u});
}

}  // namespace
