#include "format/chunks/static_chunk.hpp"

#include <gtest/gtest.h>

#include "../test_support.hpp"

#include <future>

#include "arrays.hpp"
#include "fake_reader.hpp"
#include "format/chunks/exception.hpp"
#include "format/chunks/writer.hpp"

namespace {

using format_test::wait;
using format_test::extents;
using chunk_format::impl::chunk_source;
using chunk_format::impl::static_full_chunk;
using codecs::compression;
using test_readers::counting_reader;
using namespace test_arrays;



class static_chunk_reader : public ::testing::Test {
protected:
    void SetUp() override { async_test::the_runtime(); }

    // Three uint8 samples of shape (2, 3): payload at 42, sample 2 at 54.
    std::vector<std::uint8_t> chunk_ = chunk_format::build_chunk(of_bytes(iota(18), {3, 2, 3}), compression::null,
                                                                 compression::null);
    std::shared_ptr<counting_reader> reader_ = std::make_shared<counting_reader>(chunk_);

    static_full_chunk make() {
        chunk_source s;
        s.reader = reader_;
        s.key = "c";
        s.expected_samples = 3;
        s.dtype = nd::dtype::uint8;
        return static_full_chunk(std::move(s), chunk_.size(), qen::shape{2, 3});
    }
};

TEST_F(static_chunk_reader, layout_of_the_worked_example) {
    const auto value = chunk_format::impl::parse_static_chunk(
        base::read_buffer(std::make_shared<std::vector<std::uint8_t>>(chunk_)), nd::dtype::uint8);
    EXPECT_EQ(extents(value.shape), (std::vector<std::int64_t>{3, 2, 3}));
    EXPECT_EQ(value.sample_bytes, 6u);
    EXPECT_EQ(value.payload_offset, 42u);
    EXPECT_EQ(bytes_of(value.sample(2)), iota(6, 12));

    const auto scalars = chunk_format::build_chunk(of_values<float>({1, 2, 3, 4, 5}, {5}, nd::dtype::float32),
                                                   compression::null, compression::null);
    const auto floats = chunk_format::impl::parse_static_chunk(
        base::read_buffer(std::make_shared<std::vector<std::uint8_t>>(scalars)), nd::dtype::float32);
    EXPECT_EQ(extents(floats.shape), (std::vector<std::int64_t>{5}));
    EXPECT_EQ(floats.sample_bytes, 4u);
    EXPECT_EQ(floats.payload_offset, 34u);

    auto two_shapes = chunk_format::make_chunk_writer(compression::null, compression::null);
    two_shapes->add_sample(of_bytes(iota(6), {2, 3}));
    two_shapes->add_sample(of_bytes(iota(6), {3, 2}));
    EXPECT_THROW(chunk_format::impl::parse_static_chunk(
                     base::read_buffer(std::make_shared<std::vector<std::uint8_t>>(two_shapes->build())), nd::dtype::uint8),
                 chunk_format::invalid_chunk);
}

TEST_F(static_chunk_reader, single_samples_before_and_after_a_whole_load) {
    auto chunk = make();
    EXPECT_EQ(bytes_of(wait(chunk.request_sample(2, {}))), iota(6, 12));
    EXPECT_EQ(reader_->last_range, (std::pair<std::int64_t, std::int64_t>{54, 60}));

    const nd::array whole = wait(chunk.request_array());
    EXPECT_EQ(extents(whole.shape()), (std::vector<std::int64_t>{3, 2, 3}));
    EXPECT_EQ(bytes_of(whole), iota(18));
    const nd::array rows = wait(chunk.request_bytes());
    EXPECT_EQ(extents(rows.shape()), (std::vector<std::int64_t>{3, 6}));
    const int reads = reader_->reads.load();
    EXPECT_EQ(bytes_of(wait(chunk.request_sample(1, {}))), iota(6, 6));
    EXPECT_EQ(reader_->reads.load(), reads);  // served from the loaded chunk
    EXPECT_THROW(chunk.request_sample(3, {}), nd::index_out_of_bounds);
}

}  // namespace
