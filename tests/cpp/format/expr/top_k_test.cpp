#include "format/expr/top_k.hpp"

#include <gtest/gtest.h>

#include "../test_support.hpp"
#include "builders.hpp"

#include "nd/impl/dense_array.hpp"

#include <boost/container/vector.hpp>

namespace {

using format_test::typed_error_of;
using velari_core::binary_operator;
using velari_core::expr;
using velari_core::parse_top_k_search;
using velari_core::top_k_request;

using namespace expr_test;

top_k_request request(expr order, std::int32_t limit = 10, bool descending = true, nd::array parameters = {}) {
    return top_k_request{std::move(parameters), std::move(order), limit, descending};
}

std::vector<float> floats_of(const nd::array& a) {
    std::vector<float> out;
    for (std::int64_t i = 0, n = a.volume(); i < n; ++i) {
        out.push_back(a.value<float>(i));
    }
    return out;
}

const velari_core::references_map no_data;

TEST(top_k_search, recognises_the_shapes_an_index_answers) {
    enum class outcome { recognised, shape_only, empty };
    const struct {
        expr order;
        outcome expected;
        std::string column;
        std::string function;
    } cases[] = {
        {call("COSINE_SIMILARITY", {col("embedding"), arr({expr::float_literal(0.1), expr::float_literal(0.2),
                                                            expr::float_literal(0.3)})}),
         outcome::recognised, "embedding", "COSINE_SIMILARITY"},
        {call("l2_norm", {minus(col("embedding", "ds"), arr({num(1), num(2)}))}), outcome::recognised, "embedding",
         "L2_NORM"},
        // Any two-argument call over a column is recognised; the index decides what it accepts.
        {call("my_score", {col("embedding"), arr({num(1)})}), outcome::recognised, "embedding", "MY_SCORE"},
        {call("BM25_SIMILARITY", {col("text"), expr::string_literal("a query")}), outcome::recognised, "text",
         "BM25_SIMILARITY"},
        {call("L2_NORM", {minus(arr({num(1), num(2)}), col("embedding"))}), outcome::shape_only, "", "L2_NORM"},
        {call("L2_NORM", {expr::binary(binary_operator::plus, col("embedding"), arr({num(1)}))}), outcome::shape_only,
         "", "L2_NORM"},
        {call("COSINE_SIMILARITY", {arr({num(1)}), col("embedding")}), outcome::shape_only, "", "COSINE_SIMILARITY"},
        // Errors of the expression helpers give the all-empty result.
        {call("L2_NORM", {col("embedding"), arr({num(1), num(2)})}), outcome::empty, "", ""},
        {call("COSINE_SIMILARITY", {col("embedding"), col("other_column")}), outcome::empty, "", ""},
        {call("COSINE_SIMILARITY", {col("embedding"), arr({num(1), expr::string_literal("a")})}), outcome::empty, "",
         ""},
        {call("COSINE_SIMILARITY", {col("embedding"), expr::unary(velari_core::unary_operator::negate, num(1))}),
         outcome::empty, "", ""},
        {expr::call_with_pairs("COSINE_SIMILARITY", {{col("embedding"), arr({num(1)})}}), outcome::empty, "", ""},
        {call("F", {}), outcome::empty, "", ""},
        {col("embedding"), outcome::empty, "", ""},
        {expr(), outcome::empty, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.order.kind() == velari_core::expr_kind::none ? "none" : expr::to_string(c.order));
        const auto search = parse_top_k_search(request(c.order, 10, true));
        EXPECT_EQ(search.column, c.column);
        EXPECT_EQ(search.function, c.function);
        EXPECT_EQ(search.recognised(), c.expected == outcome::recognised);
        EXPECT_EQ(static_cast<bool>(search.sample), c.expected == outcome::recognised);
        EXPECT_EQ(search.limit, c.expected == outcome::empty ? 0 : 10);
        EXPECT_EQ(search.descending, c.expected != outcome::empty);
    }
}

TEST(top_k_search, constant_sides) {
    const auto sample_of = [](expr constant) {
        const auto search = parse_top_k_search(request(call("F", {col("c"), std::move(constant)})));
        EXPECT_TRUE(search.recognised());
        return search.sample(no_data, 0);
    };
    EXPECT_EQ(floats_of(sample_of(arr({expr::float_literal(0.1), expr::float_literal(0.2), expr::float_literal(0.3)}))),
              (std::vector<float>{0.1f, 0.2f, 0.3f}));
    // An empty ARRAY at the outer level is an empty float32 vector.
    const nd::array empty = sample_of(arr({}));
    EXPECT_EQ(empty.dtype(), nd::dtype::float32);
    EXPECT_EQ(empty.size(), 0);

    const nd::array f = sample_of(expr::float_literal(2.5));
    EXPECT_EQ(f.dtype(), nd::dtype::float32);
    EXPECT_EQ(f.value<float>(0), 2.5f);
    const nd::array i = sample_of(num(0x100000005));  // cut to 32 bits
    EXPECT_EQ(i.dtype(), nd::dtype::int32);
    EXPECT_EQ(i.value<std::int32_t>(0), 5);
    const nd::array b = sample_of(expr::bool_literal(true));
    EXPECT_EQ(b.dtype(), nd::dtype::boolean);
    EXPECT_TRUE(b.value<bool>(0));
    const nd::array s = sample_of(expr::string_literal("a query"));
    EXPECT_EQ(s.dtype(), nd::dtype::str);
    EXPECT_TRUE(s.is_scalar());
    const auto bytes = s.data();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()), "a query");
    const nd::array stored = nd::array::scalar(7.0);
    EXPECT_EQ(sample_of(expr::array_constant(stored)).value<double>(0), 7.0);

    // A nested empty ARRAY is not an error of this component: it passes through.
    EXPECT_THROW(parse_top_k_search(request(call("F", {col("c"), arr({arr({}), arr({num(1)})})}))),
                 std::out_of_range);
}

TEST(top_k_search, data_references_are_read_per_call) {
    const auto search =
        parse_top_k_search(request(call("COSINE_SIMILARITY", {col("emb"), call("data", {col("emb", "q"), num(3)})})));
    ASSERT_TRUE(search.recognised());
    velari_core::references_map data;
    data[velari_core::data_reference{"q", "emb", 3}] = nd::array::scalar(1.5f);
    EXPECT_EQ(search.sample(data, 0).value<float>(0), 1.5f);
    data[velari_core::data_reference{"q", "emb", 3}] = nd::array::scalar(2.5f);
    EXPECT_EQ(search.sample(data, 0).value<float>(0), 2.5f);
}

TEST(top_k_search, parameters_are_read_per_row) {
    // Two parameter rows of two parameters each.
    const nd::array parameters = nd::array::from_vector_with_shape(boost::container::vector<float>{1, 2, 3, 4},
                                                                   qen::shape{2, 2});
    const auto search =
        parse_top_k_search(request(call("COSINE_SIMILARITY", {col("emb"), expr::parameter(1)}), 5, false, parameters));
    ASSERT_TRUE(search.recognised());
    EXPECT_EQ(search.limit, 5);
    EXPECT_FALSE(search.descending);
    EXPECT_EQ(search.sample(no_data, 0).value<float>(0), 2.0f);
    EXPECT_EQ(search.sample(no_data, 1).value<float>(0), 4.0f);
    for (std::int64_t row : {2, -1}) {
        EXPECT_EQ(typed_error_of<velari_core::exception>([&] { search.sample(no_data, row); }),
                  "Parameter index out of bounds.");
    }
    const auto beyond_row =
        parse_top_k_search(request(call("F", {col("emb"), expr::parameter(2)}), 5, false, parameters));
    EXPECT_EQ(typed_error_of<velari_core::exception>([&] { beyond_row.sample(no_data, 0); }),
              "Parameter index out of bounds.");
    const auto without_parameters = parse_top_k_search(request(call("F", {col("emb"), expr::parameter(0)})));
    EXPECT_EQ(typed_error_of<velari_core::exception>([&] { without_parameters.sample(no_data, 0); }),
              "Parameter index out of bounds.");
}

}  // namespace
