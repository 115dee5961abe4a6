#include "container_fixture.hpp"

#include "dataset/container/errors.hpp"
#include "dataset/dataset_view.hpp"
#include "log/errors.hpp"
#include "log/ops/block_ops.hpp"
#include "log/ops/column_ops.hpp"
#include "log/ops/tag_ops.hpp"
#include "runtime/base/system.hpp"
#include "views/exception.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <map>

namespace container_test {
namespace {

using row_values = heimdall::dataset::row_values;

std::shared_ptr<velari::data_container> open_main(const std::shared_ptr<velari::dataset>& dataset) {
    return wait(velari::checkout_branch(dataset, "main"));
}

// The operations of the branch's snapshot with this record name.
std::size_t count_operations(velari::data_container& container, const std::string& name) {
    std::size_t count = 0;
    for (const auto& record : container.snapshot->raw->effective) {
        for (const auto& op : record->operations) {
            count += op->name() == name ? 1 : 0;
        }
    }
    return count;
}

class container_end_to_end : public ::testing::TestWithParam<location_kind> {};

// The values of one row of the four columns.
struct row {
    std::int64_t id;
    std::string caption;
    std::vector<float> vector;
    std::vector<std::uint8_t> pixels;  // 2 x 2 x 3
};

nd::array image_of(const std::vector<std::uint8_t>& pixels) {
    return nd::array::from_vector_with_shape(boost::container::vector<std::uint8_t>(pixels.begin(), pixels.end()),
                                             qen::shape{2, 2, 3});
}

TEST_P(container_end_to_end, appended_and_updated_rows_read_back_after_reopening) {
    auto writer = fresh_location(GetParam());
    auto dataset = wait(velari::create_dataset(writer));
    auto container = open_main(dataset);
    EXPECT_EQ(container->size(), 0);

    container->add_column("id", velari_core::type::generic(nd::type::scalar(nd::dtype::int64)));
    container->add_column("caption", velari_core::type::text());
    container->add_column("vector", velari_core::type::embedding(0, nd::dtype::float32,
                                                                  velari_core::embedding_index_type::clustered));
    container->add_column("image", velari_core::type::image(nd::type::with_shape(nd::dtype::uint8, qen::shape{-1, -1, 3}),
                                                            codecs::compression::null));

    std::mt19937 random(7);
    std::vector<row> rows;
    for (int i = 0; i < 5; ++i) {
        std::vector<std::uint8_t> pixels(12);
        for (auto& p : pixels) {
            p = static_cast<std::uint8_t>(random());
        }
        rows.push_back(row{i * 10, "caption " + std::to_string(i), embedding_values(random, 8), pixels});
    }
    for (int i = 0; i < 3; ++i) {
        wait(container->append_row(row_values{{"id", nd::array::scalar<std::int64_t>(rows[i].id)},
                                              {"caption", nd::array::from_string(rows[i].caption)},
                                              {"vector", floats(rows[i].vector)},
                                              {"image", image_of(rows[i].pixels)}}));
    }
    // The last two rows as one batch.
    std::vector<float> batch_vectors = rows[3].vector;
    batch_vectors.insert(batch_vectors.end(), rows[4].vector.begin(), rows[4].vector.end());
    wait(container->append_rows(row_values{
        {"id", nd::array::from_vector_with_shape(boost::container::vector<std::int64_t>{rows[3].id, rows[4].id},
                                                 qen::shape{2})},
        {"caption", nd::make_dynamic_array(std::vector<nd::array>{nd::array::from_string(rows[3].caption),
                                                                  nd::array::from_string(rows[4].caption)})},
        {"vector", nd::array::from_vector_with_shape(batch_vectors, qen::shape{2, 8})},
        {"image", nd::make_dynamic_array(std::vector<nd::array>{image_of(rows[3].pixels), image_of(rows[4].pixels)})}}));
    ASSERT_EQ(container->size(), 5);

    rows[1].caption = "changed before the commit";
    wait(container->set_value(1, "caption", nd::array::from_string(rows[1].caption)));
    EXPECT_FALSE(wait(container->commit(std::string("first rows"))).empty());
    EXPECT_FALSE(container->has_uncommitted_changes());

    // An update of committed rows, committed on its own.
    rows[2].id = 99;
    wait(container->set_value(2, "id", nd::array::scalar<std::int64_t>(99)));
    wait(container->commit());

    const auto check = [&](velari::data_container& reopened) {
        ASSERT_EQ(reopened.size(), 5);
        const auto column = [&](const std::string& name) -> heimdall::column& {
            const auto& definitions = reopened.schema()->columns;
            for (std::size_t p = 0; p < definitions.size(); ++p) {
                if (definitions[p].name == name) {
                    return reopened.column_at(static_cast<int>(p));
                }
            }
            throw std::out_of_range(name);
        };
        for (std::size_t i = 0; i < rows.size(); ++i) {
            SCOPED_TRACE(i);
            const auto r = static_cast<std::int64_t>(i);
            EXPECT_EQ(nd::eval(wait(column("id").request_sample(r))).value<std::int64_t>(0), rows[i].id);
            EXPECT_EQ(text_of(wait(column("caption").request_sample(r))), rows[i].caption);
            EXPECT_EQ(floats_of(wait(column("vector").request_sample(r))), rows[i].vector);
            const auto image = nd::eval(wait(column("image").request_sample(r)));
            ASSERT_EQ(image.shape(), (qen::shape{2, 2, 3}));
            for (std::int64_t k = 0; k < 12; ++k) {
                EXPECT_EQ(image.value<std::uint8_t>(k), rows[i].pixels[static_cast<std::size_t>(k)]);
            }
        }
    };
    check(*container);
    auto reopened = open_main(wait(velari::open_dataset(writer)));
    check(*reopened);
    EXPECT_EQ(count_operations(*reopened, "updateData"), 1U);
    EXPECT_EQ(count_operations(*reopened, "createColumn"), 4U);
    EXPECT_EQ(count_operations(*reopened, "resizeEmbedding"), 1U);
    EXPECT_EQ(reopened->column_definition(reopened->column_id("vector")).type.as<velari_core::embedding_type>().size, 8);
}

INSTANTIATE_TEST_SUITE_P(locations, container_end_to_end,
                         ::testing::Values(location_kind::local_folder, location_kind::memory),
                         [](const auto& info) { return kind_name(info.param); });

TEST(container_commit, a_failed_commit_keeps_everything_pending_and_a_retry_writes_it_once) {
    auto writer = std::make_shared<failing_writer>(storage::memory_writer::scratch());
    auto dataset = wait(velari::create_dataset(writer));
    auto container = open_main(dataset);
    container->add_column("value", velari_core::type::generic(nd::type::scalar(nd::dtype::int64)));
    for (std::int64_t v : {1, 2, 3}) {
        wait(container->append_row(row_values{{"value", nd::array::scalar<std::int64_t>(v)}}));
    }
    writer->fail_log_writes = true;
    EXPECT_THROW(wait(container->commit()), std::runtime_error);
    EXPECT_TRUE(container->has_uncommitted_changes());
    EXPECT_EQ(container->size(), 3);
    EXPECT_EQ(container->pending_operations.size(), 1U);  // the createColumn

    // Rows appended after the failure join the retry.
    wait(container->append_row(row_values{{"value", nd::array::scalar<std::int64_t>(4)}}));
    writer->fail_log_writes = false;
    wait(container->commit());
    EXPECT_FALSE(container->has_uncommitted_changes());

    auto reopened = open_main(wait(velari::open_dataset(std::shared_ptr<storage::writer>(writer))));
    ASSERT_EQ(reopened->size(), 4);
    EXPECT_EQ(count_operations(*reopened, "createColumn"), 1U);
    auto& column = reopened->column_at(0);
    for (std::int64_t r = 0; r < 4; ++r) {
        EXPECT_EQ(nd::eval(wait(column.request_sample(r))).value<std::int64_t>(0), r + 1);
    }
}

TEST(container_commit, a_failed_commit_does_not_hold_back_later_transactions) {
    auto writer = std::make_shared<failing_writer>(storage::memory_writer::scratch());
    auto container = open_main(wait(velari::create_dataset(writer)));
    container->add_column("value", velari_core::type::generic(nd::type::scalar(nd::dtype::int64)));
    wait(container->append_row(row_values{{"value", nd::array::scalar<std::int64_t>(1)}}));
    writer->fail_log_writes = true;
    EXPECT_THROW(wait(container->commit()), std::runtime_error);
    writer->fail_log_writes = false;
    // The log's queue moved on: a meta commit of the same log goes through.
    auto dataset = wait(velari::open_dataset(std::shared_ptr<storage::writer>(writer)));
    velari::set_metadata(*dataset, "k", qen::json("v"));
    wait(dataset->owner->commit_meta_operation(*dataset, std::nullopt));
    wait(container->commit());
    EXPECT_EQ(open_main(dataset)->size(), 1);
}

TEST(container_deletions, deleted_committed_and_pending_rows_stay_deleted_after_reopening) {
    auto writer = storage::memory_writer::scratch();
    auto container = open_main(wait(velari::create_dataset(writer)));
    container->add_column("value", velari_core::type::generic(nd::type::scalar(nd::dtype::int64)));
    for (std::int64_t v = 0; v < 5; ++v) {
        wait(container->append_row(row_values{{"value", nd::array::scalar<std::int64_t>(v)}}));
    }
    wait(container->commit());
    for (std::int64_t v = 5; v < 8; ++v) {
        wait(container->append_row(row_values{{"value", nd::array::scalar<std::int64_t>(v)}}));
    }
    container->delete_rows(std::vector<std::int64_t>{1, 6});  // a committed row and a pending one
    container->delete_row(-1);                                // the last row, pending
    ASSERT_EQ(container->size(), 5);
    const std::vector<std::int64_t> expected = {0, 2, 3, 4, 5};
    for (std::int64_t r = 0; r < 5; ++r) {
        EXPECT_EQ(nd::eval(wait(container->column_at(0).request_sample(r))).value<std::int64_t>(0),
                  expected[static_cast<std::size_t>(r)]);
    }
    // Appends after the deletion get row ids of their own.
    wait(container->append_row(row_values{{"value", nd::array::scalar<std::int64_t>(8)}}));
    wait(container->commit());

    auto reopened = open_main(wait(velari::open_dataset(std::shared_ptr<storage::writer>(writer))));
    ASSERT_EQ(reopened->size(), 6);
    EXPECT_EQ(count_operations(*reopened, "deleteRows"), 1U);
    auto& column = reopened->column_at(0);
    const std::vector<std::int64_t> committed = {0, 2, 3, 4, 5, 8};
    for (std::int64_t r = 0; r < 6; ++r) {
        EXPECT_EQ(nd::eval(wait(column.request_sample(r))).value<std::int64_t>(0), committed[static_cast<std::size_t>(r)]);
    }
}

TEST(container_ids, taken_block_and_column_ids_are_drawn_again) {
    auto container = open_main(wait(velari::create_dataset(storage::memory_writer::scratch())));
    base::random_engine().seed(1234);
    container->add_column("a", velari_core::type::generic(nd::type::scalar(nd::dtype::int64)));
    const auto first_id = container->column_id("a");
    base::random_engine().seed(1234);
    container->add_column("b", velari_core::type::generic(nd::type::scalar(nd::dtype::int64)));
    EXPECT_NE(container->column_id("b"), first_id);

    // The block id the engine draws next is already a block of the container.
    base::random_engine().seed(99);
    const auto taken = std::uniform_int_distribution<std::uint32_t>(1, 0xFFFFFFFFU)(base::random_engine());
    container->row_ids.add_block(taken, 0);
    base::random_engine().seed(99);
    wait(container->append_row(row_values{{"a", nd::array::scalar<std::int64_t>(1)},
                                          {"b", nd::array::scalar<std::int64_t>(2)}}));
    EXPECT_NE(container->current_block_id(), taken);
    EXPECT_NE(container->current_block_id(), 0U);
}

TEST(container_ids, a_forked_child_draws_other_ids_than_its_parent) {
    base::random_engine().seed(5);
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    const auto draw = [] {
        return std::uniform_int_distribution<std::uint32_t>(1, 0xFFFFFFFFU)(base::random_engine());
    };
    if (child == 0) {
        const std::uint32_t drawn = draw();
        const auto written = ::write(pipe_ends[1], &drawn, sizeof(drawn));
        ::_exit(written == sizeof(drawn) ? 0 : 1);
    }
    std::uint32_t from_child = 0;
    ASSERT_EQ(::read(pipe_ends[0], &from_child, sizeof(from_child)), static_cast<ssize_t>(sizeof(from_child)));
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(pipe_ends[0]);
    ::close(pipe_ends[1]);
    EXPECT_NE(from_child, draw());
}

TEST(container_errors, writes_refuse_bad_input_with_their_messages_and_change_nothing) {
    auto container = open_main(wait(velari::create_dataset(storage::memory_writer::scratch())));
    container->add_column("a", velari_core::type::generic(nd::type::scalar(nd::dtype::int64)));
    container->add_column("b", velari_core::type::generic(nd::type::scalar(nd::dtype::int64)));
    const auto one = [](std::int64_t v) { return nd::array::scalar<std::int64_t>(v); };
    const auto three = nd::array::from_vector_with_shape(boost::container::vector<std::int64_t>{1, 2, 3}, qen::shape{3});
    const auto two = nd::array::from_vector_with_shape(boost::container::vector<std::int64_t>{1, 2}, qen::shape{2});

    const auto message = [](auto&& call) -> std::string {
        try {
            call();
        } catch (const std::exception& error) {
            return error.what();
        }
        return "no error";
    };
    EXPECT_EQ(message([&] { container->append_row(row_values{{"a", one(1)}}); }),
              "Column 'b' is missing the value in append dict and do not have default value specified.");
    EXPECT_EQ(message([&] { container->append_row(row_values{{"a", one(1)}, {"c", one(2)}}); }),
              "Column 'c' does not exist");
    EXPECT_EQ(message([&] { container->append_rows(row_values{{"a", three}, {"b", two}}); }),
              "The columns 'a' and 'b' have different lengths: 3 vs 2");
    EXPECT_EQ(message([&] { container->set_values(5, 8, "a", two); }),
              "The update for column 'a' from 5 to 8 has a different length: 2");
    EXPECT_EQ(message([&] { container->add_column("a", velari_core::type::text()); }), "Column 'a' already exists");
    EXPECT_EQ(message([&] { container->column_at(2); }), "vector");
    EXPECT_THROW(container->append_row(row_values{{"a", one(1)}}), velari::column_missing_append_value_exception);
    EXPECT_THROW(container->append_rows(row_values{{"a", three}, {"b", two}}), velari::uneven_columns_exception);
    EXPECT_THROW(container->add_column("a", velari_core::type::text()), velari::column_already_exists);
    EXPECT_EQ(container->size(), 0);
    EXPECT_EQ(container->pending_operations.size(), 2U);
}

TEST(container_creds_key, local_datasets_and_datasets_with_a_key_refuse_a_new_key_at_once) {
    auto writer = storage::memory_writer::scratch();
    auto container = open_main(wait(velari::create_dataset(writer)));
    try {
        container->set_creds_key("my-key");
        ADD_FAILURE() << "no refusal";
    } catch (const velari::invalid_creds_key_assignment& error) {
        EXPECT_EQ(std::string(error.what()), "Can not set creds key 'my-key' to dataset '" + writer->reader()->url() +
                                                 "' which is not connected to Norvane platform");
    }
    container->stored_creds_key = "bound";
    try {
        container->set_creds_key("other");
        ADD_FAILURE() << "no refusal";
    } catch (const velari::creds_key_already_assigned& error) {
        EXPECT_STREQ(error.what(), "Can not set creds key 'other' to dataset at it already has assigned key another key 'bound'");
    }
    EXPECT_TRUE(container->pending_operations.empty());

    // A link column gets the reader without credentials.
    container->stored_creds_key.reset();
    EXPECT_EQ(container->link_provider(), nullptr);
    container->add_column("links", velari_core::type::link(velari_core::type::text()));
    EXPECT_NE(container->link_provider(), nullptr);
}

TEST(container_handle, the_handle_names_the_branch_and_the_location_and_leaves_secrets_out) {
    static int made = 0;
    const auto location = "container-handle-" + std::to_string(::getpid()) + "-" + std::to_string(made++) + "/";
    auto writer = std::make_shared<failing_writer>(std::make_shared<storage::memory_writer>(location));
    writer->reported_options = {{"aws_secret_access_key", "hidden"}, {"token", "hidden"}, {"endpoint_url", "e"}};
    auto dataset = wait(velari::create_dataset(writer));
    auto container = open_main(dataset);
    const auto handle = container->serialize();
    EXPECT_EQ(handle.get("branch_id").as_string(), dataset->branches.begin()->first);
    EXPECT_EQ(handle.get("writer").get("url").as_string(), writer->url());
    EXPECT_EQ(handle.get("writer").get("params").keys(), std::vector<std::string>{"endpoint_url"});
    EXPECT_EQ(handle.serialize().find("hidden"), std::string::npos);
    EXPECT_TRUE(handle.get("reader").is_object());
}

TEST(dataset_creation, a_new_dataset_has_its_first_meta_commit_and_a_main_branch) {
    auto writer = storage::memory_writer::scratch();
    EXPECT_FALSE(wait(velari::dataset_exists(writer->reader())));
    const auto before = tavrel::now_micros();
    auto dataset = wait(velari::create_dataset(writer));
    EXPECT_TRUE(wait(velari::dataset_exists(writer->reader())));
    EXPECT_EQ(dataset->id.size(), 36U);
    EXPECT_GE(dataset->created_time, before / 1000 * 1000);  // stored in milliseconds
    EXPECT_EQ(dataset->min_reader, 4);
    EXPECT_EQ(dataset->min_writer, 4);
    ASSERT_EQ(dataset->branches.size(), 1U);
    EXPECT_EQ(dataset->branches.begin()->second->name, "main");
    EXPECT_NE(dataset->branches.begin()->first, dataset->id);
    EXPECT_EQ(dataset->version.size(), 19U);

    auto other = wait(velari::create_dataset(storage::memory_writer::scratch()));
    EXPECT_NE(other->id, dataset->id);
    EXPECT_NE(other->branches.begin()->first, dataset->branches.begin()->first);

    EXPECT_THROW(wait(velari::create_dataset(writer)), tavrel::log_exists_exception);
    EXPECT_THROW(wait(velari::open_dataset(std::shared_ptr<storage::writer>(storage::memory_writer::scratch()))),
                 tavrel::log_notexists_exception);
    EXPECT_THROW(velari::checkout_branch(dataset, "nope"), velari::branch_not_found_exception);
}

TEST(dataset_creation, of_two_concurrent_creates_at_one_location_exactly_one_succeeds) {
    for (const auto kind : {location_kind::local_folder, location_kind::memory}) {
        SCOPED_TRACE(kind_name(kind));
        auto writer = fresh_location(kind);
        auto first = velari::create_dataset(writer);
        auto second = velari::create_dataset(writer);
        int created = 0;
        int refused = 0;
        for (auto* attempt : {&first, &second}) {
            try {
                wait(std::move(*attempt));
                ++created;
            } catch (const tavrel::log_exists_exception&) {
                ++refused;
            }
        }
        EXPECT_EQ(created, 1);
        EXPECT_EQ(refused, 1);
    }
}

TEST(dataset_tags, a_committed_tag_is_found_after_the_meta_log_is_replayed) {
    auto writer = storage::memory_writer::scratch();
    auto dataset = wait(velari::create_dataset(writer));
    const auto main_id = dataset->branches.begin()->first;
    const auto id = velari::branches::new_tag_id(dataset, "v1");
    auto tag = wait(velari::branches::commit_create_tag(
        dataset, std::make_unique<velari::impl::create_tag_op>(id, "v1", main_id, dataset->version)));
    EXPECT_EQ(tag->name, "v1");
    EXPECT_EQ(tag->branch_id, main_id);
    EXPECT_TRUE(dataset->pending_operations.empty());

    auto reopened = wait(velari::open_dataset(std::shared_ptr<storage::writer>(writer)));
    EXPECT_EQ(velari::branches::get_tag(reopened, "v1")->id, id);

    auto read_only = wait(velari::open_dataset(writer->reader()));
    EXPECT_THROW(velari::branches::commit_create_tag(
                     read_only->handle(), std::make_unique<velari::impl::create_tag_op>("x", "v2", main_id, dataset->version)),
                 velari::read_only_dataset_modification_exception);
}

}  // namespace
}  // namespace container_test
