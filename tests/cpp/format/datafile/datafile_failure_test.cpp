#include "format/datafile/datafile.hpp"
#include "format/datafile/reader_v2.hpp"

#include "nd/impl/dense_array.hpp"
#include "nd/impl/dynamic_array.hpp"
#include "runtime/async/chain.hpp"
#include "runtime/base/log.hpp"
#include "storage/memory/memory.hpp"

#include "../../storage/storage_runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <mutex>

namespace {

using velari_core::datafile;
using velari_core::datafile_format_v2;
using velari_test::wait;

const bool runtime_ready = (velari_test::use_storage_runtime(), true);

// A reader over a memory store that can misreport metadata and counts its reads.
class scripted_reader final : public storage::reader {
public:
    explicit scripted_reader(std::shared_ptr<storage::reader> inner) : inner_(std::move(inner)) {}

    std::int64_t size_delta = 0;
    bool no_metadata = false;
    std::atomic<int> reads{0};
    std::mutex mutex;
    std::vector<std::pair<std::int64_t, std::int64_t>> ranges;

    async::promise<base::read_buffer> read(const std::string& key, std::pair<std::int64_t, std::int64_t> range,
                                           storage::fetch_options options) override {
        ++reads;
        {
            const std::lock_guard lock(mutex);
            ranges.push_back(range);
        }
        return inner_->read(key, range, options);
    }
    async::promise<std::optional<storage::resource_meta>> metadata(const std::string& key) override {
        if (no_metadata) {
            return async::make_fulfilled_promise(std::optional<storage::resource_meta>{});
        }
        const auto delta = size_delta;
        return inner_->metadata(key).then([delta](std::optional<storage::resource_meta> meta) {
            meta->size += delta;
            return meta;
        });
    }
    async::promise<std::int64_t> length(const std::string& key) override { return inner_->length(key); }
    async::promise<std::vector<storage::resource_meta>> list(const std::string& p) override { return inner_->list(p); }
    std::shared_ptr<reader> sub_reader(const std::string& p) override { return inner_->sub_reader(p); }
    std::shared_ptr<storage::writer> writer() override { return inner_->writer(); }
    storage::options_map options() const override { return {}; }
    std::string url() const override { return inner_->url(); }
    async::promise<void> refresh_credentials() override { return async::make_fulfilled_promise(); }

private:
    std::shared_ptr<storage::reader> inner_;
};

// Log records of the "velari" logger, kept while the fixture lives.
class recording_sink final : public base::logger_adapter {
public:
    explicit recording_sink(std::string name) : name_(std::move(name)) {}
    std::string name() const override { return name_; }
    std::string name_;
    void log(std::uint8_t level, const std::string& logger, const std::string& message) override {
        const std::lock_guard lock(mutex);
        if (logger == "velari" && level == 2) {
            messages.push_back(message);
        }
    }
    std::mutex mutex;
    std::vector<std::string> messages;
};

struct fixture {
    std::shared_ptr<storage::writer> writer = storage::memory_writer::scratch();
    std::shared_ptr<scripted_reader> reader = std::make_shared<scripted_reader>(writer->reader());

    std::shared_ptr<velari_core::datafile_writer> make_writer(nd::dtype d) {
        return velari_core::make_chunk_datafile_writer_v2({nd::type(d)}, writer, reader);
    }
    std::shared_ptr<velari_core::datafile_reader> open(const velari_core::datafile_header& h, nd::dtype d,
                                                       std::int32_t count) {
        const auto format = datafile_format_v2::make(nd::type(d), {0, 0});
        return velari_core::create_datafile_reader(format, datafile({h, format, count}), reader);
    }
};

nd::array bytes_of(std::size_t n) {
    return nd::array::from_vector_with_shape(boost::container::vector<std::uint8_t>(n, 7),
                                             qen::shape{static_cast<std::int64_t>(n)});
}

template <class E, class P>
std::string failure_of(P promise) {
    try {
        wait(std::move(promise));
    } catch (const E& e) {
        return e.what();
    } catch (const std::exception& e) {
        return std::string("other error: ") + e.what();
    }
    return "no error";
}

TEST(datafile_write, a_stored_size_other_than_the_bytes_written_fails_the_write) {
    fixture f;
    f.reader->size_delta = -3;
    const auto text = failure_of<velari_core::datafile_size_mismatch>(f.make_writer(nd::dtype::uint8)->write(bytes_of(10)));
    EXPECT_TRUE(text.starts_with("size mismatch for datafile ")) << text;
    EXPECT_TRUE(text.ends_with(".chunk: expected 32, got 29")) << text;

    f.reader->size_delta = 0;
    f.reader->no_metadata = true;
    const auto missing = failure_of<velari_core::exception>(f.make_writer(nd::dtype::uint8)->write(bytes_of(10)));
    EXPECT_TRUE(missing.starts_with("could not read metadata for ")) << missing;

    // A null array is refused before anything is stored.
    fixture clean;
    EXPECT_THROW(wait(clean.make_writer(nd::dtype::uint8)->write(nd::array())), nd::exception);
    EXPECT_TRUE(wait(clean.writer->reader()->list("")).empty());
}

TEST(datafile_write, files_above_fifty_million_bytes_are_stored_with_a_warning) {
    // Logging needs a sink list; the first sink only makes sure there is one.
    base::initialize_logging(std::make_shared<recording_sink>("datafile test base"));
    auto sink = std::make_shared<recording_sink>("datafile test");
    base::add_logger_adapter(sink);
    fixture f;
    // 22 bytes of header: 49,999,978 sample bytes make exactly 50,000,000.
    const auto at_limit = wait(f.make_writer(nd::dtype::uint8)->write(bytes_of(49'999'978)));
    EXPECT_EQ(at_limit.bytes, 50'000'000u);
    const auto above = wait(f.make_writer(nd::dtype::uint8)->write(bytes_of(49'999'979)));
    EXPECT_EQ(above.bytes, 50'000'001u);
    base::remove_logger_adapters(sink->name());
    const std::lock_guard lock(sink->mutex);
    ASSERT_EQ(sink->messages.size(), 1u);
    EXPECT_EQ(sink->messages[0], "chunk datafile " + above.path + " is too large: 50000001");
}

TEST(datafile_read, loads_are_shared_and_single_samples_read_only_their_bytes) {
    fixture f;
    const auto samples = nd::make_dynamic_array(std::vector<nd::array>{nd::array::from_vector_with_shape(boost::container::vector<std::int32_t>{1, 2, 3}, qen::shape{3}),
         nd::array::from_vector_with_shape(boost::container::vector<std::int32_t>{4}, qen::shape{1})});
    const auto header = wait(f.make_writer(nd::dtype::int32)->write(samples));
    auto reader = f.open(header, nd::dtype::int32, 2);
    EXPECT_FALSE(reader->is_in_use());
    wait(reader->request_sample_shape(0));
    wait(reader->request_sample_shape(1));
    EXPECT_EQ(f.reader->reads, 1);
    EXPECT_EQ(wait(reader->request_sample(1)).value<std::int32_t>(0), 4);
    EXPECT_EQ(f.reader->reads, 2);
    {
        const std::lock_guard lock(f.reader->mutex);
        const auto d = header.header_size;
        EXPECT_EQ(f.reader->ranges, (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, d}, {d + 12, d + 16}}));
    }
    wait(reader->request_all());
    wait(reader->request_range(0, 2));
    EXPECT_EQ(f.reader->reads, 3);
    EXPECT_THROW(reader->request_sample(2), std::out_of_range);

    // A record whose column dtype differs from the file's: every read gives the file's values.
    auto other = f.open(header, nd::dtype::float32, 2);
    const auto sample = wait(other->request_sample(0));
    EXPECT_EQ(sample.dtype(), nd::dtype::int32);
    EXPECT_EQ(sample.value<std::int32_t>(2), 3);
    EXPECT_EQ(wait(other->request_sample_shape(1)).dtype(), nd::dtype::int32);
    EXPECT_EQ(wait(other->request_all()).dtype(), nd::dtype::int32);
}

TEST(datafile_read, concurrent_first_requests_share_one_load) {
    fixture f;
    const auto samples = nd::make_dynamic_array(std::vector<nd::array>{
        nd::array::from_vector_with_shape(boost::container::vector<std::int32_t>{1, 2, 3}, qen::shape{3}),
        nd::array::from_vector_with_shape(boost::container::vector<std::int32_t>{4}, qen::shape{1})});
    const auto header = wait(f.make_writer(nd::dtype::int32)->write(samples));
    auto reader = f.open(header, nd::dtype::int32, 2);
    std::vector<std::thread> threads;
    std::vector<std::int64_t> extents(8);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            extents[static_cast<std::size_t>(t)] = wait(reader->request_sample_shape(t % 2)).shape()[0];
            wait(reader->request_all());
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(extents, (std::vector<std::int64_t>{3, 1, 3, 1, 3, 1, 3, 1}));
    EXPECT_EQ(f.reader->reads, 2);  // the tables once, the whole file once
}

TEST(datafile_read, a_failed_header_load_is_kept) {
    fixture f;
    velari_core::datafile_header h;
    h.path = "absent.chunk";
    h.bytes = 100;
    h.header_size = 40;
    auto reader = f.open(h, nd::dtype::int32, 2);
    EXPECT_ANY_THROW(wait(reader->request_sample_shape(0)));
    EXPECT_ANY_THROW(wait(reader->request_sample(1)));
    EXPECT_EQ(f.reader->reads, 1);
}

// Counts and offsets from damaged files are refused with an error before they are used.
TEST(datafile_read, damaged_files_fail_with_a_clear_error) {
    fixture f;
    const auto samples = nd::make_dynamic_array(std::vector<nd::array>{nd::array::from_vector_with_shape(boost::container::vector<std::int32_t>{1, 2, 3}, qen::shape{3}),
         nd::array::from_vector_with_shape(boost::container::vector<std::int32_t>{4}, qen::shape{1})});
    const auto header = wait(f.make_writer(nd::dtype::int32)->write(samples));
    auto stored = wait(f.reader->read(header.path, {0, 0}, {}));
    auto put = [&](const std::string& key, std::vector<std::uint8_t> bytes) {
        wait(f.writer->write(key, base::read_buffer(std::make_shared<std::vector<std::uint8_t>>(std::move(bytes)))));
    };
    std::vector<std::uint8_t> original(stored.span().begin(), stored.span().end());

    // The record promises more header than the file has.
    auto h = header;
    h.header_size = static_cast<std::int64_t>(h.bytes) + 1;
    EXPECT_THROW(f.open(h, nd::dtype::int32, 2)->request_sample(0), velari_core::datafile_corrupted);

    // A shape count far beyond the bytes.
    auto huge = original;
    const std::uint64_t big = 1ULL << 60;
    std::memcpy(huge.data() + 6, &big, 8);
    put("huge.chunk", huge);
    h = header;
    h.path = "huge.chunk";
    EXPECT_THROW(wait(f.open(h, nd::dtype::int32, 2)->request_sample(0)), nd::exception);
    EXPECT_THROW(wait(f.open(h, nd::dtype::int32, 2)->request_all()), nd::exception);

    // A file cut short.
    auto cut = original;
    cut.resize(cut.size() - 4);
    put("cut.chunk", cut);
    h = header;
    h.path = "cut.chunk";
    EXPECT_THROW(wait(f.open(h, nd::dtype::int32, 2)->request_all()), velari_core::datafile_corrupted);

    // A record that names more samples than the file holds.
    EXPECT_THROW(wait(f.open(header, nd::dtype::int32, 3)->request_all()), velari_core::datafile_corrupted);

    // A static file whose extents claim more than its bytes.
    const auto flat = wait(f.make_writer(nd::dtype::uint8)->write(bytes_of(8)));
    auto flat_bytes = wait(f.reader->read(flat.path, {0, 0}, {}));
    std::vector<std::uint8_t> lie(flat_bytes.span().begin(), flat_bytes.span().end());
    const std::int64_t extent = 1LL << 40;
    std::memcpy(lie.data() + 14, &extent, 8);
    put("lie.chunk", lie);
    h = flat;
    h.path = "lie.chunk";
    EXPECT_THROW(wait(f.open(h, nd::dtype::uint8, 8)->request_sample(0)), velari_core::datafile_corrupted);
}

}  // namespace
