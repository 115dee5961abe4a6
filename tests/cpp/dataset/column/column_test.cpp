// Columns of a real data container: writes and reads through the buffered, flushed and committed
// states, range reads across blocks and data files with rewritten rows merged, failed writes
// that fail the commit until a rollback restores the earlier values, and the read errors.
#include <gtest/gtest.h>

#include "../container/container_fixture.hpp"
#include "dataset/column/column.hpp"
#include "dataset/container/data_container.hpp"
#include "dataset/dataset.hpp"
#include "log/operation.hpp"
#include "nd/impl/dynamic_array.hpp"
#include "storage/memory/memory.hpp"

#include <boost/container/vector.hpp>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace {

using velari_test::wait;

const bool runtime_registered = [] {
    velari_test::use_storage_runtime();
    tavrel::operation_registry::build();
    return true;
}();

// A float32 column split into data files of four rows.
velari_core::type four_row_files() {
    velari_core::datafile_format format;
    format.strategy = velari_core::num_rows(4);
    return velari_core::type(velari_core::generic_type{nd::type::scalar(nd::dtype::float32), format});
}

nd::array value_of(float v) { return nd::array::scalar<float>(v); }

nd::array values_of(std::vector<float> v) {
    const auto n = static_cast<std::int64_t>(v.size());
    return nd::array::from_vector_with_shape(boost::container::vector<float>(v.begin(), v.end()), qen::shape{n});
}

// The rows of a read, as floats; a None row reads as NaN.
std::vector<float> rows_of(const nd::array& rows) {
    std::vector<float> out;
    for (std::int64_t i = 0; i < rows.size(); ++i) {
        const auto row = rows[i];
        out.push_back(row.is_none() ? std::numeric_limits<float>::quiet_NaN() : row.value<float>(0));
    }
    return out;
}

float sample_of(const nd::array& value) { return value.value<float>(0); }

std::vector<float> iota(float from, std::size_t n) {
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i) {
        v[i] = from + static_cast<float>(i);
    }
    return v;
}

// Whether the text is that of the writer's injected fault.
bool injected(const std::string& text) { return text.rfind("injected fault writing ", 0) == 0; }

template <class E, class F>
std::string error_of(F&& f) {
    try {
        f();
    } catch (const E& e) {
        return e.what();
    } catch (const std::exception& e) {
        return std::string("other error: ") + e.what();
    }
    return "no error";
}

// Holds every data-file write until the test releases it, so that writes complete in the order
// the test chooses.
class gated_writer final : public storage::writer {
public:
    explicit gated_writer(std::shared_ptr<storage::writer> inner) : inner_(std::move(inner)) {}

    std::atomic<bool> hold{false};

    // The number of writes held so far.
    std::size_t held() {
        const std::lock_guard lock(mutex_);
        return held_.size();
    }
    // Store the k-th held write now and complete it.
    void release(std::size_t k) {
        held_write w;
        {
            const std::lock_guard lock(mutex_);
            w = held_.at(k);
        }
        w.done.set_value(wait(inner_->write(w.key, w.data)));
    }

    std::shared_ptr<storage::reader> reader() override { return inner_->reader(); }
    async::promise<bool> write(const std::string& key, const base::read_buffer& data) override {
        if (!hold || key.find("_velari_log") != std::string::npos) {
            return inner_->write(key, data);
        }
        auto [promise, producer] = async::make_pending_promise<bool>();
        const std::lock_guard lock(mutex_);
        held_.push_back({key, data, producer});
        return std::move(promise);
    }
    async::promise<bool> write_if_absent(const std::string& key, const base::read_buffer& data) override {
        return inner_->write_if_absent(key, data);
    }
    std::shared_ptr<writer> sub_writer(const std::string& path) override { return inner_->sub_writer(path); }
    async::promise<bool> remove(const std::string& key) override { return inner_->remove(key); }
    async::promise<bool> remove_prefix(const std::string& prefix) override { return inner_->remove_prefix(prefix); }
    storage::options_map options() const override { return inner_->options(); }
    std::string url() const override { return inner_->url(); }
    async::promise<void> refresh_credentials() override { return inner_->refresh_credentials(); }

private:
    struct held_write {
        std::string key;
        base::read_buffer data;
        async::producer<bool> done;
    };
    std::shared_ptr<storage::writer> inner_;
    std::mutex mutex_;
    std::vector<held_write> held_;
};

// Poll a state that gives no signal of its own, for at most 30 seconds.
template <class F>
bool eventually(F condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

class columns : public ::testing::Test {
protected:
    void SetUp() override {
        writer = std::make_shared<container_test::failing_writer>(storage::memory_writer::scratch());
        dataset = wait(velari::create_dataset(writer));
        container = wait(velari::checkout_branch(dataset, "main"));
        container->add_column("x", four_row_files());
    }

    std::shared_ptr<velari::column> column(const std::string& name = "x") const {
        return std::get<std::shared_ptr<velari::column>>(container->columns.at(container->column_id(name)));
    }

    void append(const std::vector<float>& values) {
        for (float v : values) {
            wait(container->append_row({{"x", value_of(v)}}));
        }
    }

    std::vector<float> read(std::int64_t begin, std::int64_t end) {
        return rows_of(wait(column()->request_range_(begin, end, {})));
    }

    std::shared_ptr<container_test::failing_writer> writer;
    std::shared_ptr<velari::dataset> dataset;
    std::shared_ptr<velari::data_container> container;
};

TEST_F(columns, rows_read_back_while_buffered_flushed_and_committed) {
    append(iota(0, 10));
    // Partial flushes wrote the full files of rows 0-7; rows 8 and 9 are still held.
    EXPECT_EQ(read(0, 10), iota(0, 10));
    wait(column()->set_value(2, value_of(102)));
    wait(column()->set_value(9, value_of(109)));  // a buffered row changes in place
    auto expected = iota(0, 10);
    expected[2] = 102;
    expected[9] = 109;
    EXPECT_EQ(read(0, 10), expected);
    EXPECT_EQ(sample_of(wait(column()->request_sample_(2, {}))), 102);

    wait(container->commit());
    EXPECT_FALSE(container->has_uncommitted_changes());
    EXPECT_EQ(column()->chunks_count(), 3);  // 4 + 4 + 2 rows
    EXPECT_EQ(column()->chunk_ends(), std::vector<std::int64_t>{10});
    EXPECT_EQ(read(0, 10), expected);

    // A second block, and updates of the first, read across blocks and files.
    append(iota(20, 3));
    wait(column()->set_values(3, 6, values_of({203, 204, 205})));
    expected[3] = 203;
    expected[4] = 204;
    expected[5] = 205;
    auto all = expected;
    for (float v : iota(20, 3)) {
        all.push_back(v);
    }
    EXPECT_EQ(read(0, 13), all);
    wait(container->commit());

    auto reopened = wait(velari::checkout_branch(dataset, "main"));
    auto& stored = reopened->column_at(0);
    EXPECT_EQ(rows_of(wait(stored.request_full({}))), all);
    EXPECT_EQ(rows_of(wait(stored.request_range_(8, 11, {}))), (std::vector<float>{8, 109, 20}));
    EXPECT_EQ(sample_of(wait(stored.request_sample_(-1, {}))), 22);
    const auto view = stored.view();
    EXPECT_EQ(rows_of(wait(view->request_range_(2, 6, {}))), (std::vector<float>{102, 203, 204, 205}));
    EXPECT_EQ(sample_of(wait(view->request_sample_(4, {}))), 204);
}

TEST_F(columns, text_and_embedding_values_read_back_and_embeddings_take_their_size) {
    container->add_column("t", velari_core::type::text());
    container->add_column("e", velari_core::type::embedding(0, nd::dtype::float32,
                                                            velari_core::embedding_index_type::clustered));
    using container_test::text_of;
    wait(container->append_row({{"x", value_of(0)}, {"t", nd::array::from_string("first")},
                                {"e", values_of({1, 2, 3})}}));
    const auto size_of = [&] {
        return column("e")->type().as<velari_core::embedding_type>().size;
    };
    EXPECT_EQ(size_of(), 3);
    EXPECT_EQ(container->pending_operations.back()->name(), "resizeEmbedding");
    wait(container->append_row({{"x", value_of(1)}, {"t", nd::array::from_string("second")},
                                {"e", values_of({4, 5, 6})}}));
    EXPECT_EQ(size_of(), 3);
    EXPECT_EQ(text_of(wait(column("t")->request_sample_(1, {}))), "second");  // buffered
    wait(container->commit());
    wait(column("t")->set_value(0, nd::array::from_string("changed")));
    const auto texts = wait(column("t")->request_range_(0, 2, {}));
    EXPECT_EQ(text_of(texts[0]), "changed");
    EXPECT_EQ(text_of(texts[1]), "second");
    const auto vectors = wait(column("e")->request_full({}));
    EXPECT_EQ(rows_of(vectors[1]), (std::vector<float>{4, 5, 6}));
}

TEST_F(columns, ranges_across_deleted_rows_hold_only_live_rows_in_position_order) {
    append(iota(0, 10));
    wait(container->commit());
    append(iota(10, 6));  // rows 10-13 are stored by now, 14-15 still held
    wait(column()->set_value(3, value_of(103)));
    container->delete_rows(std::vector<std::int64_t>{2, 7, 11, 15});
    const std::vector<float> live = {0, 1, 103, 4, 5, 6, 8, 9, 10, 12, 13, 14};
    EXPECT_EQ(read(0, 12), live);
    EXPECT_EQ(read(1, 4), (std::vector<float>{1, 103, 4}));
    EXPECT_EQ(read(7, 10), (std::vector<float>{9, 10, 12}));
    wait(container->commit());
    EXPECT_EQ(read(0, 12), live);
    auto reopened = wait(velari::checkout_branch(dataset, "main"));
    EXPECT_EQ(rows_of(wait(reopened->column_at(0).request_full({}))), live);
    EXPECT_EQ(rows_of(wait(reopened->column_at(0).view()->request_range_(5, 9, {}))),
              (std::vector<float>{6, 8, 9, 10}));
}

TEST(column_writes, flushes_completing_out_of_order_keep_every_row_readable) {
    auto gate = std::make_shared<gated_writer>(storage::memory_writer::scratch());
    auto dataset = wait(velari::create_dataset(gate));
    auto container = wait(velari::checkout_branch(dataset, "main"));
    container->add_column("x", four_row_files());
    auto x = std::get<std::shared_ptr<velari::column>>(container->columns.begin()->second);
    const auto read = [&] { return rows_of(wait(x->request_range_(0, -1, {}))); };
    gate->hold = true;
    for (float v : iota(0, 12)) {
        wait(container->append_row({{"x", value_of(v)}}));
        if (v == 7) {
            ASSERT_TRUE(eventually([&] { return gate->held() == 1; }));  // rows 0-3 come first
        }
    }
    // Rows 0-3, then rows 4-7 (the writer encodes on the background queue before it stores).
    ASSERT_TRUE(eventually([&] { return gate->held() == 2; }));
    gate->release(0);
    ASSERT_TRUE(eventually([&] { return x->view()->chunks_count() == 1; }));
    EXPECT_EQ(read(), iota(0, 12));  // rows 4-7 are not stored yet: still held
    gate->release(1);
    wait(x->wait_pending_writes());
    EXPECT_EQ(read(), iota(0, 12));
    EXPECT_EQ(x->chunk_ends(), std::vector<std::int64_t>{12});  // 8 stored, 4 held

    // Two update flushes of the same rows: the newer one completes first.
    gate->hold = false;
    wait(container->commit());
    gate->hold = true;
    wait(x->set_values(0, 4, values_of(iota(100, 4))));
    x->flush_updates(true);
    ASSERT_TRUE(eventually([&] { return gate->held() == 3; }));
    wait(x->set_values(0, 4, values_of(iota(200, 4))));
    x->flush_updates(true);
    ASSERT_TRUE(eventually([&] { return gate->held() == 4; }));
    gate->release(3);
    ASSERT_TRUE(eventually([&] {
        const auto lock = x->view()->lock_data();
        return x->view()->data().updated_bytes > 0;
    }));
    gate->release(2);
    wait(x->wait_pending_writes());
    auto expected = iota(0, 12);
    std::copy_n(iota(200, 4).begin(), 4, expected.begin());
    EXPECT_EQ(read(), expected);
    gate->hold = false;
    wait(container->commit());
    auto reopened = wait(velari::checkout_branch(dataset, "main"));
    EXPECT_EQ(rows_of(wait(reopened->column_at(0).request_full({}))), expected);
}

TEST_F(columns, range_bounds_are_normalised_and_checked) {
    append(iota(0, 6));
    struct case_t {
        std::int64_t begin, end;
        std::vector<float> rows;
    };
    for (const auto& c : std::vector<case_t>{
             {3, 1, {1, 2}}, {0, -1, iota(0, 6)}, {-3, -1, {4, 5}}, {5, 5, {}}, {0, 6, iota(0, 6)}}) {
        EXPECT_EQ(read(c.begin, c.end), c.rows) << c.begin << ".." << c.end;
    }
    const auto empty = wait(column()->request_range_(2, 2, {}));
    EXPECT_EQ(empty.ndim(), 1);
    EXPECT_EQ(empty.dtype(), nd::dtype::uint8);
    EXPECT_EQ(error_of<std::out_of_range>([&] { (void)column()->request_range_(0, 7, {}); }),
              "Index 7 is out of range. Allowed range is from -7 to 6.");
    EXPECT_EQ(error_of<std::out_of_range>([&] { (void)column()->request_sample_(6, {}); }),
              "Index 6 is out of range. Allowed range is from -6 to 5.");
    EXPECT_EQ(error_of<std::out_of_range>([&] { wait(column()->set_value(6, value_of(1))); }),
              "Index 6 is out of range. Allowed range is from -6 to 5.");
    EXPECT_EQ(error_of<velari::uneven_update_exception>([&] { wait(column()->set_values(0, 3, values_of({1, 2}))); }),
              "The update for column 'x' from 0 to 3 has a different length: 2");
    EXPECT_EQ(read(0, 6), iota(0, 6));  // the refused update changed nothing
    EXPECT_EQ(error_of<velari::exception>([&] { (void)column()->request_sample_(0, 1, 2, 3, {}).get(); }),
              "Not implemented");
    EXPECT_EQ(error_of<velari::exception>([&] { (void)column()->links_info(); }),
              "Links info is not available for V4 column.");
    EXPECT_EQ(error_of<velari::exception>([&] { (void)column()->view()->links_info(); }),
              "Links info is not available for V4 column views.");
}

TEST_F(columns, a_column_added_to_a_filled_block_reads_none_for_earlier_rows) {
    append(iota(0, 5));
    container->add_column("y", four_row_files());
    wait(container->append_row({{"x", value_of(5)}, {"y", value_of(50)}}));
    const auto rows = rows_of(wait(column("y")->request_range_(0, 6, {})));
    ASSERT_EQ(rows.size(), 6U);
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_TRUE(std::isnan(rows[i])) << i;
    }
    EXPECT_EQ(rows[5], 50);
    wait(container->commit());
    const auto committed = rows_of(wait(column("y")->request_full({})));
    EXPECT_TRUE(std::isnan(committed[0]));
    EXPECT_EQ(committed[5], 50);
    EXPECT_TRUE(wait(column("y")->request_sample_(1, {})).is_none());
}

TEST_F(columns, a_failed_data_write_fails_every_commit_until_a_rollback) {
    append(iota(0, 8));
    wait(container->commit());
    writer->fail_data_writes = true;
    append(iota(10, 8));  // the partial flush of rows 8-11 fails
    EXPECT_EQ(read(8, 16), iota(10, 8));  // the values stay readable
    EXPECT_TRUE(injected(error_of<std::runtime_error>([&] { wait(container->commit()); })));
    writer->fail_data_writes = false;
    // Retrying does not write the block with a gap: the error is kept.
    EXPECT_TRUE(injected(error_of<std::runtime_error>([&] { wait(container->commit()); })));
    wait(container->rollback());
    EXPECT_EQ(container->size(), 8);
    EXPECT_EQ(read(0, 8), iota(0, 8));
    append(iota(30, 2));
    wait(container->commit());
    auto expected = iota(0, 8);
    expected.push_back(30);
    expected.push_back(31);
    auto reopened = wait(velari::checkout_branch(dataset, "main"));
    EXPECT_EQ(rows_of(wait(reopened->column_at(0).request_full({}))), expected);
}

TEST_F(columns, a_rollback_after_a_failed_update_write_restores_the_committed_values) {
    append(iota(0, 16));
    wait(container->commit());
    // Rows 0-3 go to an update file, then the next update files fail.
    wait(column()->set_values(0, 8, values_of(iota(100, 8))));
    writer->fail_data_writes = true;
    wait(column()->set_values(8, 16, values_of(iota(108, 8))));
    EXPECT_EQ(read(0, 16), iota(100, 16));
    EXPECT_TRUE(injected(error_of<std::runtime_error>([&] { wait(container->commit()); })));
    writer->fail_data_writes = false;
    wait(container->rollback());
    EXPECT_EQ(read(0, 16), iota(0, 16));
    EXPECT_FALSE(container->has_uncommitted_changes());
    // Nothing is left that a later commit could write.
    wait(column()->set_value(5, value_of(55)));
    wait(container->commit());
    auto expected = iota(0, 16);
    expected[5] = 55;
    auto reopened = wait(velari::checkout_branch(dataset, "main"));
    EXPECT_EQ(rows_of(wait(reopened->column_at(0).request_full({}))), expected);
}

TEST_F(columns, a_rollback_points_rows_changed_twice_back_at_their_committed_files) {
    append(iota(0, 8));
    wait(container->commit());
    wait(column()->set_values(0, 8, values_of(iota(100, 8))));
    wait(column()->set_values(0, 8, values_of(iota(200, 8))));
    wait(container->commit());  // rows 0-7 now read from update files
    EXPECT_EQ(read(0, 8), iota(200, 8));
    EXPECT_EQ(rows_of(wait(column()->view()->request_range_(0, 8, {}))), iota(200, 8));
    wait(column()->set_values(0, 8, values_of(iota(300, 8))));
    column()->flush_updates(true);
    wait(column()->set_values(0, 8, values_of(iota(400, 8))));
    column()->flush_updates(true);
    EXPECT_EQ(read(0, 8), iota(400, 8));
    wait(container->rollback());
    EXPECT_EQ(rows_of(wait(column()->view()->request_range_(0, 8, {}))), iota(200, 8));
    EXPECT_EQ(read(0, 8), iota(200, 8));
}

TEST_F(columns, reads_fail_once_the_container_is_gone) {
    // A container that no promise has captured, so that dropping it ends it.
    auto other = std::make_shared<velari::data_container>(velari::branches::get(dataset, "main"),
                                                          velari::dataset_log(*dataset));
    other->add_column("x", four_row_files());
    auto kept = std::get<std::shared_ptr<velari::column>>(other->columns.begin()->second);
    other.reset();
    EXPECT_EQ(kept->name(), "x");
    const std::string expired = "Parent data container is expired";
    EXPECT_EQ(error_of<velari::exception>([&] { (void)kept->request_range_(0, 1, {}); }), expired);
    EXPECT_EQ(error_of<velari::exception>([&] { (void)kept->request_sample_(0, {}); }), expired);
    EXPECT_EQ(error_of<velari::exception>([&] { (void)kept->view()->request_range_(0, 1, {}); }), expired);
    EXPECT_EQ(error_of<velari::exception>([&] { wait(kept->set_values(0, 1, values_of({1}))); }), expired);
}

TEST_F(columns, reads_on_other_threads_see_consistent_rows_while_flushes_complete) {
    auto target = column();
    append(iota(0, 40));  // partial flushes are still being written
    std::vector<std::thread> readers;
    std::atomic<int> bad{0};
    for (int t = 0; t < 2; ++t) {
        readers.emplace_back([&] {
            for (int k = 0; k < 20; ++k) {
                try {
                    bad += rows_of(wait(target->request_range_(0, 40, {}))) == iota(0, 40) ? 0 : 1;
                    bad += sample_of(wait(target->request_sample_(37, {}))) == 37 ? 0 : 1;
                } catch (const std::exception&) {
                    ++bad;
                }
            }
        });
    }
    wait(target->wait_pending_writes());
    for (auto& r : readers) {
        r.join();
    }
    EXPECT_EQ(bad, 0);
    wait(container->commit());
    EXPECT_EQ(read(0, 40), iota(0, 40));
}

}  // namespace
