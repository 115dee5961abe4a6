#include "memory_column.hpp"
#include "views/exception.hpp"
#include "views/scalar_column.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using heimdall_common::impl::scalar_column;
using velari_test::row_values;
using velari_test::wait;

TEST(ScalarColumn, ServesItsValuesWithoutCopies) {
    auto column = scalar_column<long long>::make("frame_number", {10, 11, 12, 13, 14});
    EXPECT_EQ(column->name(), "frame_number");
    EXPECT_EQ(column->size(), 5);
    EXPECT_EQ(column->chunk_size(), 40);
    EXPECT_EQ(column->nbytes(), 40);
    EXPECT_EQ(column->chunks_count(), 1);
    EXPECT_EQ(column->chunk_ends(), (std::vector<std::int64_t>{40}));
    EXPECT_EQ(column->min_shape(), qen::shape{1});
    EXPECT_EQ(column->max_shape(), qen::shape{1});
    EXPECT_EQ(column->type(), velari_core::type::generic(nd::type::scalar(nd::dtype::int64)));
    EXPECT_EQ(column->htype(), column->type().htype());

    const nd::array all = wait(column->request_range_(0, -1, {}));
    EXPECT_EQ(all.dtype(), nd::dtype::int64);
    EXPECT_EQ(row_values(all), (std::vector<std::int64_t>{10, 11, 12, 13, 14}));
    EXPECT_EQ(row_values(wait(column->request_range_(2, 4, {}))), (std::vector<std::int64_t>{12, 13}));
    EXPECT_EQ(row_values(wait(column->request_range(1, -1))), (std::vector<std::int64_t>{11, 12, 13, 14}));
    EXPECT_EQ(wait(column->request_sample(-2)).value<std::int64_t>(0), 13);
    // Shape requests answer the values.
    EXPECT_EQ(wait(column->request_sample_shape_(3, {})).value<std::int64_t>(0), 13);
    EXPECT_EQ(row_values(wait(column->request_full_shape({}))), (std::vector<std::int64_t>{10, 11, 12, 13, 14}));

    // The values stay alive with any array read from the column.
    column.reset();
    EXPECT_EQ(all.value<std::int64_t>(4), 14);
}

TEST(ScalarColumn, BytesAreTheRawValues) {
    const std::vector<float> values{0.5f, -2.25f, 8.0f};
    auto column = scalar_column<float>::make("score", values);
    EXPECT_EQ(column->type(), velari_core::type::generic(nd::type::scalar(nd::dtype::float32)));
    EXPECT_FLOAT_EQ(wait(column->request_sample(1)).value<float>(0), -2.25f);

    const nd::array one = wait(column->request_bytes(1));
    EXPECT_EQ(one.dtype(), nd::dtype::bytes);
    ASSERT_EQ(one.data().size(), 4u);
    EXPECT_EQ(std::memcmp(one.data().data(), &values[1], 4), 0);

    const nd::array rows = wait(column->request_full_bytes({}));
    EXPECT_EQ(rows.shape(), (qen::shape{3, 4}));
    EXPECT_EQ(std::memcmp(rows[2].data().data(), &values[2], 4), 0);
    EXPECT_TRUE(column->bytes_supported());
}

TEST(ScalarColumn, RefusesSequenceAndLinkQuestions) {
    auto column = scalar_column<long long>::make("n", {1});
    EXPECT_FALSE(column->is_sequence());
    try {
        column->sequence_length(0);
        ADD_FAILURE() << "no error";
    } catch (const heimdall_common::exception& e) {
        EXPECT_STREQ(e.what(), "sequence_length is not applicable to non-sequence column.");
    }
    try {
        column->links_info();
        ADD_FAILURE() << "no error";
    } catch (const heimdall_common::exception& e) {
        EXPECT_STREQ(e.what(), "Links info is not available for scalar column.");
    }
}

}  // namespace
