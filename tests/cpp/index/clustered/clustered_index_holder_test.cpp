#include "index/clustered/clustered_index_holder.hpp"
#include "nd/impl/dense_array.hpp"
#include "index/clustered/cluster_probe.hpp"

#include "../background_fixture.hpp"
#include "../memory_column.hpp"
#include "index/vdb/exception.hpp"
#include "runtime/async/chain.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>

namespace {

using namespace velari::impl;
using velari_core::embedding_index_type;

constexpr int dims = 16;

// Rows around `groups` random centres, seeded.
std::vector<std::vector<float>> clustered_rows(std::size_t count, int groups, std::uint32_t seed, float noise = 0.15F) {
    std::mt19937 engine(seed);
    std::normal_distribution<float> normal(0, 1);
    std::vector<std::vector<float>> centres(static_cast<std::size_t>(groups), std::vector<float>(dims));
    for (auto& c : centres) for (auto& x : c) x = normal(engine) * 3;
    std::vector<std::vector<float>> rows;
    for (std::size_t i = 0; i < count; ++i) {
        auto row = centres[i % centres.size()];
        for (auto& x : row) x += normal(engine) * noise * 3;
        rows.push_back(row);
    }
    return rows;
}

nd::array vector_array(const std::vector<float>& v) {
    return nd::array::from_vector_with_shape(std::vector<float>(v), qen::shape{static_cast<std::int64_t>(v.size())});
}

float cosine(const std::vector<float>& a, const std::vector<float>& b) {
    double ab = 0, aa = 0, bb = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        ab += double(a[i]) * b[i];
        aa += double(a[i]) * a[i];
        bb += double(b[i]) * b[i];
    }
    return static_cast<float>(ab / (std::sqrt(aa) * std::sqrt(bb)));
}

// Squared distance between the unit vectors of a and b: what the index compares under L2.
float l2(const std::vector<float>& a, const std::vector<float>& b) {
    double aa = 0, bb = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        aa += double(a[i]) * a[i];
        bb += double(b[i]) * b[i];
    }
    double s = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const double x = a[i] / std::sqrt(aa) - b[i] / std::sqrt(bb);
        s += x * x;
    }
    return static_cast<float>(s);
}

class clustered_holder_test : public velari_test::storage_fixture {
protected:
    void make(embedding_index_type::type kind = embedding_index_type::clustered) {
        column = std::make_shared<velari_test::memory_column>(
            "embedding", velari_core::type::embedding(dims, nd::dtype::float32, kind));
        holder = std::make_shared<clustered_index_holder>(column, kind);
        values.clear();
    }
    void append(const std::vector<std::vector<float>>& rows) {
        std::vector<nd::array> arrays;
        for (const auto& r : rows) arrays.push_back(vector_array(r));
        column->append(arrays);
        values.insert(values.end(), rows.begin(), rows.end());
    }
    void erase(std::int64_t position) {
        column->erase_at(position);
        values.erase(values.begin() + position);
    }
    // Build and attach blocks over [covered end, covered end + size) for each size.
    block_op_list build(const std::vector<std::uint64_t>& sizes) {
        std::vector<block_range_t> ranges;
        std::int64_t at = static_cast<std::int64_t>(holder->covered_row_end());
        for (const auto size : sizes) {
            ranges.push_back({column->row_id_at(at), size});
            at += static_cast<std::int64_t>(size);
        }
        return wait(holder->build_blocks(std::move(ranges)).then([h = holder](block_op_list ops) {
            return h->attach_built_blocks(std::move(ops));
        }));
    }
    // The exact best k positions among `allowed` (every row when empty).
    std::vector<long long> brute_force(const std::vector<float>& q, cluster_similarity s, std::size_t k,
                                       const std::set<long long>& allowed = {}) const {
        std::vector<std::pair<float, long long>> scored;
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (!allowed.empty() && !allowed.contains(static_cast<long long>(i))) continue;
            const float v = s == cluster_similarity::l2 ? l2(q, values[i]) : -cosine(q, values[i]);
            scored.emplace_back(v, static_cast<long long>(i));
        }
        std::sort(scored.begin(), scored.end());
        std::vector<long long> out;
        for (std::size_t i = 0; i < std::min(k, scored.size()); ++i) out.push_back(scored[i].second);
        return out;
    }
    std::vector<velari_core::query_result> search(const std::vector<std::vector<float>>& queries, cluster_similarity s,
                                                  std::int64_t k, const qen::index_mapping_t<long long>& filter = {},
                                                  std::optional<std::int64_t> probes = std::nullopt) {
        std::vector<nd::array> arrays;
        for (const auto& q : queries) arrays.push_back(vector_array(q));
        return wait(holder->search_vectors(std::move(arrays), s, k, filter, probes));
    }

    std::shared_ptr<velari_test::memory_column> column;
    std::shared_ptr<clustered_index_holder> holder;
    std::vector<std::vector<float>> values;
};

TEST_F(clustered_holder_test, cluster_counts_follow_the_block_size) {
    const std::pair<std::int64_t, std::int32_t> cases[] = {
        {0, 1}, {1999, 1}, {2000, 200}, {400000, 200}, {402000, 201}, {1000000, 500}};
    for (const auto& [rows, clusters] : cases) {
        EXPECT_EQ(block_cluster_count(rows), clusters) << rows;
    }
}

TEST_F(clustered_holder_test, a_small_block_is_one_cluster_of_every_row_in_order) {
    make();
    append(clustered_rows(300, 5, 1));
    const auto ops = build({300});
    ASSERT_EQ(ops.operations.size(), 1U);
    const auto& op = dynamic_cast<const add_clustered_block_op&>(*ops.operations[0]);
    EXPECT_EQ(op.column_id, 7U);
    EXPECT_EQ(std::get<block_range_t>(op.block), (block_range_t{column->row_id_at(0), 300}));
    ASSERT_EQ(op.payload->clusters.size(), 1U);
    EXPECT_EQ(op.payload->clusters[0].original_offsets.size(), 300);
    EXPECT_EQ(op.payload->centers_file.size(), 1);
    EXPECT_EQ(holder->covered_row_end(), 300U);
    EXPECT_EQ(holder->index_types(), (std::vector<velari_core::index_type>{embedding_index_type{}}));
    EXPECT_TRUE(wait(holder->search_text("a", 3)).empty());
    EXPECT_TRUE(wait(holder->search_texts({"a"}, 3)).empty());
}

// Probing every cluster must give exactly the brute-force answer, over two blocks and rows that
// no block covers yet, with unnormalised rows.
TEST_F(clustered_holder_test, probing_every_cluster_is_exact) {
    make();
    append(clustered_rows(5300, 30, 2));
    build({2500, 2500});
    ASSERT_EQ(holder->covered_row_end(), 5000U);
    const auto queries = clustered_rows(6, 30, 3, 0.3F);
    for (const auto s : {cluster_similarity::cosine, cluster_similarity::l2}) {
        const auto results = search(queries, s, 10, {}, 1 << 20);
        ASSERT_EQ(results.size(), queries.size());
        for (std::size_t i = 0; i < queries.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(results[i].indices.to_vector(), brute_force(queries[i], s, 10));
            const auto first = results[i].indices[0];
            const float expected = s == cluster_similarity::l2 ? l2(queries[i], values[static_cast<std::size_t>(first)])
                                                               : cosine(queries[i], values[static_cast<std::size_t>(first)]);
            EXPECT_NEAR(results[i].scores.value<float>(0), expected, 1e-3F * std::max(1.0F, std::abs(expected)));
        }
    }
}

TEST_F(clustered_holder_test, recall_at_the_default_probe_count) {
    for (const auto kind : {embedding_index_type::clustered, embedding_index_type::clustered_quantized}) {
        SCOPED_TRACE(static_cast<int>(kind));
        make(kind);
        // Queries come from the same groups as the rows, and are not rows themselves.
        auto rows = clustered_rows(8040, 400, 4);
        const std::vector<std::vector<float>> queries(rows.begin() + 8000, rows.end());
        rows.resize(8000);
        append(rows);
        build({4000, 4000});
        for (const auto s : {cluster_similarity::cosine, cluster_similarity::l2}) {
            const auto results = search(queries, s, 10);
            std::size_t found = 0;
            for (std::size_t i = 0; i < queries.size(); ++i) {
                const auto truth = brute_force(queries[i], s, 10);
                const auto rows = results[i].indices.to_vector();
                const std::set<long long> got(rows.begin(), rows.end());
                for (const auto t : truth) found += got.count(t);
            }
            EXPECT_GE(static_cast<double>(found) / (10.0 * static_cast<double>(queries.size())), 0.9);
        }
    }
}

// Rows deleted after their block was built never come back, and the rows after them are
// reported at their current positions.
TEST_F(clustered_holder_test, deleted_rows_are_mapped_through_the_row_ids) {
    make();
    append(clustered_rows(2400, 10, 6));
    build({2400});
    const auto queries = clustered_rows(3, 10, 7, 0.2F);
    const auto before = search(queries, cluster_similarity::cosine, 5, {}, 1 << 20);
    // Delete each query's best row and a run of early rows.
    for (std::size_t i = 0; i < queries.size(); ++i) {
        const auto best = brute_force(queries[i], cluster_similarity::cosine, 1)[0];
        erase(best);
    }
    for (int i = 0; i < 50; ++i) erase(0);
    const auto after = search(queries, cluster_similarity::cosine, 5, {}, 1 << 20);
    for (std::size_t i = 0; i < queries.size(); ++i) {
        EXPECT_EQ(after[i].indices.to_vector(), brute_force(queries[i], cluster_similarity::cosine, 5));
    }
    EXPECT_NE(before[0].indices.to_vector(), after[0].indices.to_vector());
}

TEST_F(clustered_holder_test, filters_admit_only_their_rows) {
    make();
    append(clustered_rows(3000, 12, 8));
    build({2600});
    std::set<long long> allowed;
    std::vector<long long> list;
    for (long long r = 1; r < 3000; r += 7) {
        allowed.insert(r);
        list.push_back(r);
    }
    const auto queries = clustered_rows(4, 12, 9, 0.2F);
    const auto results =
        search(queries, cluster_similarity::l2, 8, qen::index_mapping_t<long long>::make_list(list), 1 << 20);
    for (std::size_t i = 0; i < queries.size(); ++i) {
        EXPECT_EQ(results[i].indices.to_vector(), brute_force(queries[i], cluster_similarity::l2, 8, allowed));
    }
    // A filter of no rows admits none; k = 0 asks for none.
    for (const auto& r : search(queries, cluster_similarity::l2, 8, qen::index_mapping_t<long long>::make_list({}))) {
        EXPECT_EQ(r.indices.size(), 0);
    }
    EXPECT_EQ(search(queries, cluster_similarity::cosine, 0)[0].indices.size(), 0);
}

// A rebuilt index with as many blocks as before is read anew, never served from the old data.
TEST_F(clustered_holder_test, a_rebuilt_block_is_never_served_from_the_old_one) {
    make();
    append(clustered_rows(500, 4, 10));
    build({500});
    const auto query = clustered_rows(1, 4, 11, 0.2F);
    search(query, cluster_similarity::cosine, 3);
    search(query, cluster_similarity::cosine, 3);
    EXPECT_EQ(holder->block_loads(), 1U);
    // Replace the rows and rebuild one block over them.
    while (column->row_count() > 0) erase(0);
    append(clustered_rows(500, 4, 12));
    holder->clear();
    build({500});
    const auto results = search(query, cluster_similarity::cosine, 3, {}, 1 << 20);
    EXPECT_EQ(holder->block_loads(), 2U);
    EXPECT_EQ(results[0].indices.to_vector(), brute_force(query[0], cluster_similarity::cosine, 3));
}

// Loaded blocks beyond the cache bound are dropped, least recently used first, and read again
// when a later search needs them.
TEST_F(clustered_holder_test, loaded_blocks_stay_within_the_cache_bound) {
    make();
    holder = std::make_shared<clustered_index_holder>(column, embedding_index_type::clustered, 1);
    append(clustered_rows(400, 4, 19));
    build({200, 200});
    const auto query = clustered_rows(1, 4, 20, 0.2F);
    search(query, cluster_similarity::cosine, 3);
    EXPECT_EQ(holder->block_loads(), 2U);
    const auto again = search(query, cluster_similarity::cosine, 3, {}, 1 << 20);
    EXPECT_EQ(holder->block_loads(), 3U);
    EXPECT_EQ(again[0].indices.to_vector(), brute_force(query[0], cluster_similarity::cosine, 3));
}

TEST_F(clustered_holder_test, mmr_picks_distinct_relevant_rows) {
    make();
    append(clustered_rows(600, 6, 13));
    build({600});
    const auto query = clustered_rows(1, 6, 14, 0.1F);
    const auto result = search(query, cluster_similarity::mmr, 5, {}, 1 << 20)[0];
    const auto rows = result.indices.to_vector();
    ASSERT_EQ(rows.size(), 5U);
    EXPECT_EQ(std::set<long long>(rows.begin(), rows.end()).size(), 5U);
    // The first pick is the most similar row.
    EXPECT_EQ(rows[0], brute_force(query[0], cluster_similarity::cosine, 1)[0]);
}

TEST_F(clustered_holder_test, bad_input_fails_with_a_clear_error) {
    make();
    append(clustered_rows(100, 2, 15));
    // Rows of another dtype cannot be clustered.
    std::vector<double> wide(static_cast<std::size_t>(10 * dims), 1.0);
    try {
        wait(holder->build_block({0, 10}, nd::array::from_vector_with_shape(std::move(wide), qen::shape{10, dims})));
        ADD_FAILURE() << "no failure";
    } catch (const vdb::invalid_operation& e) {
        EXPECT_STREQ(e.what(), "Invalid Operation: K-means clustering expects a float32 array of vectors.");
    }
    // Sign codes need whole bytes: the quantized kind refuses a dimension of 12.
    auto narrow = std::make_shared<clustered_index_holder>(column, embedding_index_type::clustered_quantized);
    try {
        wait(narrow->build_block({0, 10}, nd::array::from_vector_with_shape(std::vector<float>(120, 1.0F), qen::shape{10, 12})));
        ADD_FAILURE() << "no failure";
    } catch (const vdb::invalid_operation& e) {
        EXPECT_STREQ(e.what(),
                     "Invalid Operation: The quantized clustered index needs a dimension divisible by 8; the column's is 12.");
    }
    build({100});
    try {
        search({std::vector<float>(3, 1.0F)}, cluster_similarity::cosine, 3);
        ADD_FAILURE() << "no failure";
    } catch (const vdb::invalid_operation& e) {
        EXPECT_STREQ(e.what(), "Invalid Operation: The query vector has 3 values; the column's embeddings have 16.");
    }
}

// Index files that do not fit the block they are attached to are refused before any search
// reads past them.
TEST_F(clustered_holder_test, index_files_are_checked_against_their_block) {
    make();
    append(clustered_rows(200, 2, 16));
    const auto ops = build({150});
    const auto& op = dynamic_cast<const add_clustered_block_op&>(*ops.operations[0]);
    // The same files claimed for a block of 100 rows name offsets beyond it.
    holder->clear();
    holder->attach(add_clustered_block_op(7, block_range_t{column->row_id_at(0), 100}, op.payload));
    try {
        search({values[0]}, cluster_similarity::cosine, 3);
        ADD_FAILURE() << "no failure";
    } catch (const cluster_file_corrupted& e) {
        const std::string text = e.what();
        EXPECT_EQ(text.rfind("The index file '", 0), 0U) << text;
        EXPECT_NE(text.find("' names row offset 100 of a block of 100 rows"), std::string::npos) << text;
    }
    // The data is still there: the right block searches fine.
    holder->clear();
    holder->attach(op);
    EXPECT_EQ(search({values[0]}, cluster_similarity::cosine, 1)[0].indices.to_vector(), (std::vector<long long>{0}));
}

// Without any block there is no centroid to probe: rows no block covers are still scanned
// exactly. A zero query gives NaN similarities, which rank last instead of breaking the order.
TEST_F(clustered_holder_test, no_centroids_and_nan_scores) {
    make();
    append(clustered_rows(50, 3, 18));
    const auto q = values[7];
    for (const auto s : {cluster_similarity::cosine, cluster_similarity::l2}) {
        EXPECT_EQ(search({q}, s, 4)[0].indices.to_vector(), brute_force(q, s, 4));
    }
    build({30});
    const auto zero = search({std::vector<float>(dims, 0.0F)}, cluster_similarity::cosine, 5, {}, 1 << 20)[0];
    EXPECT_EQ(zero.indices.size(), 5);
    // Ties (every score NaN) keep a stable, duplicate-free order.
    const auto rows = zero.indices.to_vector();
    EXPECT_EQ(std::set<long long>(rows.begin(), rows.end()).size(), 5U);
}

TEST_F(clustered_holder_test, candidate_counts_never_wrap) {
    const std::tuple<std::int64_t, std::int64_t, std::int64_t, std::int64_t> cases[] = {
        {10, -1, 1000000, 10},             // no filter
        {10, 10000, 1000000, 1000},        // min(100, 1000) x 10
        {10, 100, 1000000, 10000},         // min(10000, 1000) x 10
        {std::int64_t{1} << 40, 1, std::int64_t{1} << 50, std::int64_t{1} << 50},  // clamped to the rows
    };
    for (const auto& [limit, filter, rows, expected] : cases) {
        EXPECT_EQ(candidate_count(limit, filter, rows), expected);
    }
}

velari_core::order_request order_by(velari_core::expr order, bool descending, std::int32_t limit = 3,
                                    nd::array values = {}) {
    velari_core::order_request request;
    request.value = std::move(values);
    request.order = std::make_shared<const velari_core::expr>(std::move(order));
    request.limit = limit;
    request.descending = descending;
    return request;
}

velari_core::expr similarity_call(const std::string& name, const std::vector<float>& q) {
    using velari_core::expr;
    if (name == "L2_NORM") {
        return expr::call(name, {expr::binary(velari_core::binary_operator::minus, expr::column("embedding"),
                                              expr::array_constant(vector_array(q)))});
    }
    return expr::call(name, {expr::column("embedding"), expr::array_constant(vector_array(q))});
}

TEST_F(clustered_holder_test, serves_similarity_orderings_end_to_end) {
    make();
    append(clustered_rows(400, 4, 17));
    const std::vector<float> q = values[5];
    // No block yet: nothing is served.
    EXPECT_FALSE(holder->can_serve(order_by(similarity_call("COSINE_SIMILARITY", q), true)));
    build({300});
    const struct {
        std::string function;
        bool descending;
        bool served;
    } cases[] = {
        {"COSINE_SIMILARITY", true, true}, {"COSINE_SIMILARITY", false, false}, {"L2_NORM", false, true},
        {"L2_NORM", true, false},          {"MMR_SIMILARITY", true, true},     {"MAXSIM", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.function);
        EXPECT_EQ(holder->can_serve(order_by(similarity_call(c.function, q), c.descending)), c.served);
    }
    velari_core::order_request no_order;
    EXPECT_FALSE(holder->can_serve(no_order));

    // One query without a value array; row 5 is its own best match in both orderings.
    for (const auto& [function, descending] : {std::pair<std::string, bool>{"COSINE_SIMILARITY", true}, {"L2_NORM", false}}) {
        const auto results = wait(holder->search(order_by(similarity_call(function, q), descending), {}, {}));
        ASSERT_EQ(results.size(), 1U);
        EXPECT_EQ(results[0].indices.to_vector(), brute_force(q, function == "L2_NORM" ? cluster_similarity::l2
                                                                                           : cluster_similarity::cosine, 3));
    }
    // Parameter rows give one query each, in order.
    std::vector<float> params = values[10];
    params.insert(params.end(), values[350].begin(), values[350].end());
    const auto batch = nd::array::from_vector_with_shape(std::move(params), qen::shape{2, 1, dims});
    const auto results = wait(holder->search(
        order_by(velari_core::expr::call("COSINE_SIMILARITY",
                                         {velari_core::expr::column("embedding"), velari_core::expr::parameter(0)}),
                 true, 1, batch),
        {}, {}));
    ASSERT_EQ(results.size(), 2U);
    EXPECT_EQ(results[0].indices.to_vector(), (std::vector<long long>{10}));
    EXPECT_EQ(results[1].indices.to_vector(), (std::vector<long long>{350}));
    // An ordering the index does not serve fails the search.
    try {
        wait(holder->search(order_by(similarity_call("L2_NORM", q), true), {}, {}));
        ADD_FAILURE() << "no failure";
    } catch (const vdb::invalid_operation& e) {
        EXPECT_STREQ(e.what(), "Invalid Operation: The clustered index cannot serve an ordering by 'L2_NORM' descending.");
    }
}

}  // namespace
