#include "index/flat/matrix_index_holder.hpp"

#include "../background_fixture.hpp"
#include "../memory_column.hpp"
#include "nd/impl/dense_array.hpp"
#include "runtime/async/chain.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>

namespace {

using namespace velari::impl;

constexpr std::int64_t dims = 16;

using matrix = std::vector<float>;  // rows x dims, row-major

nd::array matrix_array(const matrix& m) {
    return nd::array::from_vector_with_shape(matrix(m), qen::shape{static_cast<std::int64_t>(m.size()) / dims, dims});
}

float brute_maxsim(const matrix& query, const matrix& row) {
    float sum = 0;
    for (std::size_t i = 0; i < query.size() / dims; ++i) {
        float best = 0;
        for (std::size_t j = 0; j < row.size() / dims; ++j) {
            double ab = 0, aa = 0, bb = 0;
            for (std::size_t c = 0; c < dims; ++c) {
                const double a = query[i * dims + c];
                const double b = row[j * dims + c];
                ab += a * b;
                aa += a * a;
                bb += b * b;
            }
            best = std::max(best, static_cast<float>(ab / (std::sqrt(aa) * std::sqrt(bb))));
        }
        sum += best;
    }
    return sum;
}

class matrix_holder_test : public velari_test::storage_fixture {
protected:
    void SetUp() override {
        column = std::make_shared<velari_test::memory_column>(
            "tokens", velari_core::type::generic(nd::type::with_shape(nd::dtype::float32, qen::shape{-1, dims})));
        holder = std::make_shared<embeddings_matrix_index_holder>(column);
    }
    matrix random_matrix(std::size_t rows) {
        std::normal_distribution<float> normal(0, 1);
        matrix m(rows * dims);
        for (auto& x : m) x = normal(engine);
        return m;
    }
    void append(std::size_t count) {
        std::vector<nd::array> arrays;
        for (std::size_t i = 0; i < count; ++i) {
            values.push_back(random_matrix(3 + (i * 7) % 40));
            arrays.push_back(matrix_array(values.back()));
        }
        column->append(arrays);
    }
    void build(std::uint64_t size) {
        std::vector<block_range_t> ranges{{column->row_id_at(static_cast<std::int64_t>(holder->covered_row_end())), size}};
        wait(holder->build_blocks(std::move(ranges)).then([h = holder](block_op_list ops) {
            return h->attach_built_blocks(std::move(ops));
        }));
    }
    std::vector<long long> brute_force(const matrix& q, std::size_t k, const std::set<long long>& allowed = {}) const {
        std::vector<std::pair<float, long long>> scored;
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (!allowed.empty() && !allowed.contains(static_cast<long long>(i))) continue;
            scored.emplace_back(-brute_maxsim(q, values[i]), static_cast<long long>(i));
        }
        std::sort(scored.begin(), scored.end());
        std::vector<long long> out;
        for (std::size_t i = 0; i < std::min(k, scored.size()); ++i) out.push_back(scored[i].second);
        return out;
    }

    std::mt19937 engine{42};
    std::shared_ptr<velari_test::memory_column> column;
    std::shared_ptr<embeddings_matrix_index_holder> holder;
    std::vector<matrix> values;
};

TEST_F(matrix_holder_test, pooled_samples) {
    const auto rows_of = [](std::size_t rows) {
        matrix m(rows * 2);
        for (std::size_t i = 0; i < m.size(); ++i) m[i] = static_cast<float>(i / 2);  // row r holds (r, r)
        return m;
    };
    EXPECT_EQ(pooled_sample(rows_of(31).data(), 31, 2), rows_of(31));
    EXPECT_EQ(pooled_sample(rows_of(32).data(), 32, 2), rows_of(32));
    EXPECT_EQ(pooled_sample(rows_of(33).data(), 33, 2), rows_of(32));
    matrix pairs;
    for (int g = 0; g < 32; ++g) pairs.insert(pairs.end(), 2, static_cast<float>(2 * g) + 0.5F);
    EXPECT_EQ(pooled_sample(rows_of(64).data(), 64, 2), pairs);
}

// With k x 10 at least the row count no row is cut before the exact stage: the answer is the
// brute-force MAXSIM ranking.
TEST_F(matrix_holder_test, maxsim_equals_brute_force_when_no_row_is_cut) {
    append(60);
    build(40);
    build(20);
    EXPECT_EQ(holder->block_count(), 2U);
    std::vector<nd::array> queries;
    std::vector<matrix> qs;
    for (std::size_t i = 0; i < 3; ++i) {
        qs.push_back(random_matrix(5 + i));
        queries.push_back(matrix_array(qs.back()));
    }
    const auto results = wait(holder->search_matrices(std::move(queries), 6, {}));
    ASSERT_EQ(results.size(), 3U);
    for (std::size_t i = 0; i < qs.size(); ++i) {
        SCOPED_TRACE(i);
        const auto best = brute_force(qs[i], 6);
        EXPECT_EQ(results[i].indices.to_vector(), best);
        EXPECT_NEAR(results[i].scores.value<float>(0), brute_maxsim(qs[i], values[static_cast<std::size_t>(best[0])]), 1e-3);
    }
}

TEST_F(matrix_holder_test, deleted_and_filtered_rows_never_come_back) {
    append(50);
    build(50);
    const matrix q = random_matrix(4);
    const auto best = brute_force(q, 1)[0];
    column->erase_at(best);
    values.erase(values.begin() + best);
    column->erase_at(0);
    values.erase(values.begin());
    std::set<long long> allowed;
    std::vector<long long> list;
    for (long long r = 0; r < 48; r += 3) {
        allowed.insert(r);
        list.push_back(r);
    }
    EXPECT_EQ(wait(holder->search_matrices({matrix_array(q)}, 5, {}))[0].indices.to_vector(), brute_force(q, 5));
    EXPECT_EQ(wait(holder->search_matrices({matrix_array(q)}, 4, qen::index_mapping_t<long long>::make_list(list)))[0]
                  .indices.to_vector(),
              brute_force(q, 4, allowed));
}

velari_core::order_request maxsim_request(nd::array query, const std::string& function = "MAXSIM") {
    velari_core::order_request request;
    request.order = std::make_shared<const velari_core::expr>(velari_core::expr::call(
        function, {velari_core::expr::column("tokens"), velari_core::expr::array_constant(std::move(query))}));
    request.limit = 3;
    request.descending = true;
    return request;
}

TEST_F(matrix_holder_test, serves_maxsim_over_a_covered_column) {
    append(30);
    const auto q = matrix_array(random_matrix(4));
    EXPECT_FALSE(holder->can_serve(maxsim_request(q)));
    build(30);
    EXPECT_TRUE(holder->can_serve(maxsim_request(q)));
    EXPECT_FALSE(holder->can_serve(maxsim_request(q, "COSINE_SIMILARITY")));
    EXPECT_EQ(holder->index_types(), (std::vector<velari_core::index_type>{velari_core::embeddings_matrix_index_type{}}));
    EXPECT_EQ(wait(holder->search(maxsim_request(q), {}, {}))[0].indices.size(), 3);
    // Rows no block covers yet: the planner must scan.
    append(1);
    EXPECT_FALSE(holder->can_serve(maxsim_request(q)));

    const std::pair<qen::shape, std::string> bad[] = {
        {qen::shape{dims}, "dimensions of input for embedding matrix search should be 2, provided 1"},
        {qen::shape{1, 2, dims}, "dimensions of input for embedding matrix search should be 2, provided 3"},
    };
    for (const auto& [shape, text] : bad) {
        try {
            (void)holder->search(maxsim_request(nd::array::from_vector_with_shape(matrix(static_cast<std::size_t>(shape.volume()), 1.0F), shape)), {}, {});
            ADD_FAILURE() << "no refusal";
        } catch (const velari::dimensions_missmatch& e) {
            EXPECT_EQ(e.what(), text);
        }
    }
}

TEST_F(matrix_holder_test, block_builds_refuse_what_they_cannot_store) {
    // A None row anywhere: no operation, nothing written.
    std::vector<nd::array> rows{matrix_array(random_matrix(2)), nd::make_none_array(nd::dtype::float32, 2)};
    auto none = wait(holder->build_block({0, 2}, nd::make_dynamic_array(rows)));
    EXPECT_EQ(none, nullptr);
    // 3 vectors of 5 values cannot be quantized.
    try {
        (void)holder->build_block({0, 1}, nd::make_dynamic_array(std::vector<nd::array>{nd::array::from_vector_with_shape(matrix(15, 1.0F), qen::shape{3, 5})}));
        ADD_FAILURE() << "no refusal";
    } catch (const nd::invalid_operation& e) {
        EXPECT_STREQ(e.what(), "Invalid Operation: Quantization requires arrays of size divisible by 8");
    }
}

// Block files that hold more rows than the block they are attached to are refused.
TEST_F(matrix_holder_test, index_files_are_checked_against_their_block) {
    append(30);
    const auto ops = wait(holder->build_blocks({{column->row_id_at(0), 30}}));
    const auto& op = dynamic_cast<const add_matrix_block_op&>(*ops.operations[0]);
    holder->attach(add_matrix_block_op(7, block_range_t{column->row_id_at(0), 20}, op.payload));
    try {
        wait(holder->search_matrices({matrix_array(random_matrix(2))}, 3, {}));
        ADD_FAILURE() << "no failure";
    } catch (const index_holder_exception& e) {
        EXPECT_STREQ(e.what(), "The index files of a matrix block hold 30 pooled and 30 quantized rows for a block of 20 rows");
    }
}

}  // namespace
