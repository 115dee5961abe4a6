#include "container_fixture.hpp"

#include "dataset/column/column_view.hpp"
#include "dataset/dataset_view.hpp"
#include "log/errors.hpp"
#include "log/ops/tag_ops.hpp"
#include "views/exception.hpp"

#include <stdexcept>

namespace container_test {
namespace {

using row_values = heimdall::dataset::row_values;

void append_ids(velari::data_container& container, std::initializer_list<std::int64_t> ids) {
    for (const auto id : ids) {
        wait(container.append_row(row_values{{"id", nd::array::scalar<std::int64_t>(id)}}));
    }
}

std::vector<std::int64_t> ids_of(heimdall::dataset_view& view) {
    std::vector<std::int64_t> out;
    for (std::int64_t r = 0; r < view.size(); ++r) {
        out.push_back(nd::eval(wait(view.column(0).request_sample(r))).value<std::int64_t>(0));
    }
    return out;
}

// A dataset whose main branch has three commits: rows {1, 2}, then {3}, then row 0 updated to 10.
struct history {
    std::shared_ptr<storage::writer> writer;
    std::string first;
    std::string second;
    std::string third;
};

history make_history(location_kind kind) {
    history made{fresh_location(kind), {}, {}, {}};
    auto dataset = wait(velari::create_dataset(made.writer));
    auto container = wait(velari::checkout_branch(dataset, "main"));
    container->add_column("id", velari_core::type::generic(nd::type::scalar(nd::dtype::int64)));
    append_ids(*container, {1, 2});
    made.first = wait(container->commit());
    append_ids(*container, {3});
    made.second = wait(container->commit());
    wait(container->set_value(0, "id", nd::array::scalar<std::int64_t>(10)));
    made.third = wait(container->commit());
    return made;
}

class container_views : public ::testing::TestWithParam<location_kind> {};

TEST_P(container_views, a_view_keeps_the_rows_of_its_version_while_the_branch_moves_on) {
    const auto made = make_history(GetParam());
    auto dataset = wait(velari::open_dataset(made.writer->reader()));
    const struct {
        std::optional<std::string> version;
        std::vector<std::int64_t> ids;
    } cases[] = {
        {made.first, {1, 2}},
        {made.second, {1, 2, 3}},
        {made.third, {10, 2, 3}},
        {std::nullopt, {10, 2, 3}},
    };
    std::vector<std::shared_ptr<velari::data_container_view>> views;
    for (const auto& c : cases) {
        const auto& branch = dataset->state().branches.begin()->second;
        views.push_back(wait(c.version ? dataset->open_version_view("main", *c.version)
                                       : dataset->open_branch_view(branch)));
    }
    // The branch moves on after the views were opened: they stay where they were.
    auto writable = wait(velari::checkout_branch(wait(velari::open_dataset(made.writer)), "main"));
    append_ids(*writable, {4});
    wait(writable->set_value(1, "id", nd::array::scalar<std::int64_t>(20)));
    wait(writable->commit());
    for (std::size_t i = 0; i < views.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(ids_of(*views[i]), cases[i].ids);
        EXPECT_EQ(views[i]->columns_count(), 1);
        EXPECT_EQ(views[i]->column(0).name(), "id");
    }
    EXPECT_EQ(ids_of(*wait(dataset->open_branch_view("main"))), (std::vector<std::int64_t>{10, 20, 3, 4}));
}

INSTANTIATE_TEST_SUITE_P(locations, container_views,
                         ::testing::Values(location_kind::local_folder, location_kind::memory),
                         [](const auto& info) { return kind_name(info.param); });

TEST(container_views, a_view_answers_the_read_side_and_checks_positions) {
    const auto made = make_history(location_kind::memory);
    auto dataset = wait(velari::open_dataset(made.writer->reader()));
    auto view = wait(dataset->open_version_view("main", made.first));

    EXPECT_EQ(view->schema(), view->schema());  // one shared schema
    ASSERT_EQ(view->schema()->columns.size(), 1U);
    EXPECT_TRUE(view->metadata().is_object());
    EXPECT_EQ(view->metadata().size(), 0U);
    EXPECT_EQ(&view->metadata(), &wait(dataset->open_branch_view("main"))->metadata());
    const auto handle = view->serialize();
    EXPECT_EQ(handle.get("branch_id").as_string(), dataset->state().branches.begin()->first);
    EXPECT_EQ(handle.serialize().find(made.first), std::string::npos);  // the version is not part of the handle
    for (const int position : {-1, 1}) {
        SCOPED_TRACE(position);
        EXPECT_THROW(view->column(position), std::out_of_range);
    }

    // The branch as it is before any data commit: no rows, no columns.
    auto fresh = wait(velari::create_dataset(storage::memory_writer::scratch()));
    auto empty = wait(velari::dataset_view::from_log(velari::dataset_log(*fresh)))->open_branch_view("main");
    const auto opened = wait(std::move(empty));
    EXPECT_EQ(opened->size(), 0);
    EXPECT_EQ(opened->columns_count(), 0);
    EXPECT_TRUE(opened->schema()->columns.empty());
}

TEST(container_views, a_view_reads_embeddings_and_keeps_their_index_holder) {
    auto writer = storage::memory_writer::scratch();
    auto container = wait(velari::checkout_branch(wait(velari::create_dataset(writer)), "main"));
    container->add_column("vector", velari_core::type::embedding(0, nd::dtype::float32,
                                                                  velari_core::embedding_index_type::clustered));
    std::mt19937 random(11);
    std::vector<std::vector<float>> vectors;
    for (int i = 0; i < 3; ++i) {
        vectors.push_back(embedding_values(random, 4));
        wait(container->append_row(row_values{{"vector", floats(vectors.back())}}));
    }
    wait(container->commit());

    auto view = wait(wait(velari::open_dataset(writer->reader()))->open_branch_view("main"));
    ASSERT_EQ(view->size(), 3);
    EXPECT_NE(view->column(0).index_holder(), nullptr);
    for (std::int64_t r = 0; r < 3; ++r) {
        EXPECT_EQ(floats_of(wait(view->column(0).request_sample(r))), vectors[static_cast<std::size_t>(r)]);
    }
}

TEST(container_views, a_view_is_read_only) {
    static_assert(!std::is_base_of_v<heimdall::dataset, velari::data_container_view>,
                  "a container view offers no row writes");
    const auto made = make_history(location_kind::memory);
    auto dataset = wait(velari::open_dataset(made.writer->reader()));
    const auto main_id = dataset->state().branches.begin()->first;
    try {
        velari::branches::new_tag_id(dataset->handle(), "v1");
        ADD_FAILURE() << "a read-only dataset made a tag id";
    } catch (const velari::read_only_dataset_modification_exception& error) {
        EXPECT_STREQ(error.what(), "Cannot modify dataset in read-only mode");
    }
    EXPECT_THROW(velari::branches::commit_create_tag(dataset->handle(), std::make_unique<velari::impl::create_tag_op>(
                                                                            "x", "v1", main_id, made.first)),
                 velari::read_only_dataset_modification_exception);
    EXPECT_TRUE(dataset->tag_names().empty());
    EXPECT_EQ(ids_of(*wait(dataset->open_branch_view("main"))), (std::vector<std::int64_t>{10, 2, 3}));
}

TEST(dataset_views, a_dataset_view_lists_branches_and_tags_and_opens_views_for_them) {
    const auto made = make_history(location_kind::memory);
    {
        auto writable = wait(velari::open_dataset(made.writer));
        const auto main_id = writable->branches.begin()->first;
        wait(velari::branches::commit_create_tag(
            writable, std::make_unique<velari::impl::create_tag_op>(velari::branches::new_tag_id(writable, "v1"), "v1",
                                                                    main_id, made.first)));
    }
    auto dataset = wait(velari::open_dataset(made.writer->reader()));
    EXPECT_EQ(dataset->state().id.size(), 36U);
    EXPECT_EQ(dataset->state().min_reader, 4);
    EXPECT_EQ(dataset->state().min_writer, 4);
    EXPECT_EQ(dataset->branch_names(), std::vector<std::string>{"main"});
    EXPECT_EQ(dataset->tag_names(), std::vector<std::string>{"v1"});

    const auto main_id = dataset->state().branches.begin()->first;
    EXPECT_EQ(ids_of(*wait(dataset->open_branch_view(main_id))), (std::vector<std::int64_t>{10, 2, 3}));
    EXPECT_EQ(ids_of(*wait(dataset->open_branch_view("main"))), (std::vector<std::int64_t>{10, 2, 3}));
    EXPECT_EQ(ids_of(*wait(dataset->open_tag_view(*dataset->tag("v1")))), (std::vector<std::int64_t>{1, 2}));

    try {
        (void)dataset->open_branch_view("nope");
        ADD_FAILURE() << "an unknown branch opened";
    } catch (const velari::branch_not_found_exception& error) {
        EXPECT_STREQ(error.what(), "The branch nope does not exist");
    }
    EXPECT_EQ(wait_error<tavrel::version_not_found_exception>(dataset->open_version_view("main", "0000000000000000000")),
              "The version 0000000000000000000 does not exist");
    velari::tag stray;
    stray.branch_id = "no-such-branch";
    stray.version = made.first;
    EXPECT_THROW((void)dataset->open_tag_view(stray), velari::branch_not_found_exception);
}

TEST(dataset_views, a_location_without_a_dataset_or_a_failed_reader_gives_no_view) {
    EXPECT_THROW(wait(velari::dataset_view::open(storage::memory_writer::scratch()->reader())),
                 tavrel::log_notexists_exception);
    // A failed reader or log before the view: the view fails with the same error.
    EXPECT_EQ(wait_error<std::runtime_error>(velari::dataset_view::open(
                  async::make_error_promise<std::shared_ptr<storage::reader>>(
                      std::make_exception_ptr(std::runtime_error("no reader"))))),
              "no reader");
    EXPECT_EQ(wait_error<std::runtime_error>(velari::dataset_view::from_log(
                  async::make_error_promise<std::shared_ptr<tavrel::tavrel>>(
                      std::make_exception_ptr(std::runtime_error("no log"))))),
              "no log");
}

TEST(dataset_views, a_branch_outliving_its_dataset_view_reports_itself_deleted) {
    const auto made = make_history(location_kind::memory);
    // Built by hand: the test's wait keeps every value it returned, and so would keep the dataset.
    auto state = std::make_shared<velari::dataset>(
        std::make_shared<velari::dataset_log_owner>(wait(tavrel::tavrel::open(made.writer->reader()))));
    wait(velari::refresh_snapshot(state));
    auto dataset = std::make_shared<velari::dataset_view>(std::move(state));
    const auto branch = dataset->state().branches.begin()->second;
    auto view = wait(velari::data_container_view::create(branch, std::nullopt, dataset->log()));
    EXPECT_FALSE(branch->deleted);
    dataset.reset();
    EXPECT_TRUE(branch->deleted);
    EXPECT_EQ(ids_of(*view), (std::vector<std::int64_t>{10, 2, 3}));  // an opened view keeps reading
}

}  // namespace
}  // namespace container_test
