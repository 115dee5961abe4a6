#include "legacy/format/keys.hpp"
#include "legacy_test.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace {

const bool runtime_ready = (velari_test::use_storage_runtime(), true);

using legacy_test::checked_out;
using legacy_test::on_main;
namespace fixture = legacy_test::fixture;

fixture::tensor_files tensor_with(const std::function<void(fixture::tensor_meta_fields&)>& set,
                                  std::string chunks = {}) {
    fixture::tensor_meta_fields fields;
    set(fields);
    fixture::tensor_files files;
    files.meta = fixture::tensor_meta(fields);
    files.chunks_index = std::move(chunks);
    return files;
}

class tensor_load_test : public ::testing::TestWithParam<std::string> {
protected:
    legacy_test::location at = legacy_test::make_location(GetParam());
};

INSTANTIATE_TEST_SUITE_P(locations, tensor_load_test, ::testing::ValuesIn(legacy_test::location_kinds));

TEST_P(tensor_load_test, metadata_and_index_files_fill_the_entry) {
    auto files = at.files();
    files.put("dataset_meta.json", fixture::dataset_meta({"images", "labels"}));
    auto images = tensor_with([](fixture::tensor_meta_fields& f) { f.htype = "image"; f.dtype = "uint8"; f.length = 150; f.min_shape = std::vector<std::int64_t>{4, 4, 3}; f.max_shape = std::vector<std::int64_t>{4, 4, 3}; f.sample_compression = "png"; f.extra = R"("vdb_indexes": [{"id": "h", "type": "hnsw"}])"; },
                              fixture::chunks_index("3.1.0", 4, {{10, 99}, {11, 149}}));
    images.info = R"({"class_names": ["a", "b"]})";
    images.tiles_index = fixture::tiles_index("3.1.0", {{3, {1000, 1000}, {256, 256}}});
    files.tensor("", "images", images);
    files.tensor("", "labels", tensor_with([](fixture::tensor_meta_fields& f) { f.htype = "class_label"; f.dtype = "uint32"; f.length = 0; }));
    const auto c = checked_out(at.open(), "main");
    EXPECT_EQ(legacy_test::load_tensor(c, "images"), nullptr);
    EXPECT_EQ(legacy_test::load_tensor(c, "labels"), nullptr);
    on_main([&] {
        const auto* t = c->tensor("images")->checkpoint_tensor();
        EXPECT_EQ(t->length, 150);
        EXPECT_EQ(t->htype, mirel::htype::image);
        EXPECT_EQ(t->dtype, nd::dtype::uint8);
        EXPECT_EQ(t->sample_compression, codecs::compression::png);
        EXPECT_EQ(t->chunk_ids.entries.size(), 2u);
        EXPECT_EQ(t->tile_map.size(), 1u);
        ASSERT_EQ(t->vdb_indexes.size(), 1u);
        EXPECT_EQ(t->vdb_indexes[0].m, 16);
        EXPECT_EQ(t->tensor_info.get("class_names").to_string(), R"(["a","b"])");
        EXPECT_EQ(t->chunk_ids.resolve(120).name, "b");
        EXPECT_EQ(c->tensor("labels")->checkpoint_tensor()->length, 0);
    });
    EXPECT_EQ(at.reader->count("images/chunk_set"), 0u) << "the root commit has no chunk set";
}

TEST_P(tensor_load_test, concurrent_loads_read_each_file_once) {
    auto files = at.files();
    files.put("dataset_meta.json", fixture::dataset_meta({"t"}));
    files.tensor("", "t", tensor_with([](fixture::tensor_meta_fields& f) { f.length = 3; f.is_sequence = true; }, fixture::chunks_index("3.1.0", 4, {{1, 2}})));
    files.put("t/sequence_index/unsharded", fixture::sequence_index("3.1.0", {{1, 0, 2}}));
    const auto c = checked_out(at.open(), "main");
    auto [first, second] = on_main([&] {
        auto* t = c->tensor("t")->checkpoint_tensor();
        return std::make_pair(t->load_meta({}), t->load_meta({}));
    });
    velari_test::wait(std::move(first));
    velari_test::wait(std::move(second));
    for (const std::string file : {"t/tensor_meta.json", "t/tensor_info.json", "t/chunks_index/unsharded",
                                   "t/tiles_index/unsharded", "t/sequence_index/unsharded"}) {
        EXPECT_EQ(at.reader->count(file), 1u) << file;
    }
    velari_test::wait(on_main([&] { return c->tensor("t")->checkpoint_tensor()->load_meta({}); }));
    EXPECT_EQ(at.reader->count("t/tensor_meta.json"), 1u) << "a loaded entry reads nothing";
    on_main([&] {
        const auto& sequence = c->tensor("t")->checkpoint_tensor()->sequence_encoder;
        EXPECT_TRUE(sequence.has_value() && sequence->records.size() == 1);
        return 0;
    });
}

// Loads used to report success whatever happened; each tensor's own outcome reaches its callback.
TEST_P(tensor_load_test, load_failures_reach_the_callbacks) {
    auto files = at.files();
    files.put("dataset_meta.json", fixture::dataset_meta({"good", "no_meta", "short_index", "bad_tiles", "bad_set"}));
    files.tensor("", "good", tensor_with([](fixture::tensor_meta_fields& f) { f.length = 100; }, fixture::chunks_index("3.1.0", 4, {{1, 99}})));
    auto no_meta = tensor_with([](fixture::tensor_meta_fields& f) { f.length = 1; },
                               fixture::chunks_index("3.1.0", 4, {{1, 0}, {2, 1}}));
    files.tensor("", "no_meta", no_meta);
    files.tensor("", "short_index", tensor_with([](fixture::tensor_meta_fields& f) { f.length = 10; }, std::string("\x05" "3.1", 4)));
    auto bad_tiles = tensor_with([](fixture::tensor_meta_fields& f) { f.length = 1; }, fixture::chunks_index("3.1.0", 4, {{1, 0}}));
    bad_tiles.tiles_index = fixture::tiles_index("3.1.0", {{0, {4}, {2}}}, 5);
    files.tensor("", "bad_tiles", bad_tiles);
    const auto ds = at.open();
    // The no_meta tensor's file is removed after writing its folder.
    velari_test::wait(at.writer->remove("no_meta/tensor_meta.json"));
    const auto c = checked_out(ds, "main");

    std::vector<std::pair<int, std::exception_ptr>> progress;
    int done = 0;
    std::promise<void> finished;
    c->load_tensors([&](int i, std::exception_ptr e) { progress.emplace_back(i, e); },
                    [&] {
                        ++done;
                        finished.set_value();
                    });
    ASSERT_EQ(finished.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    on_main([&] {
        std::sort(progress.begin(), progress.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        ASSERT_EQ(progress.size(), 5u);
        EXPECT_EQ(done, 1);
        EXPECT_EQ(progress[0].second, nullptr);
        EXPECT_NO_THROW(legacy_test::describe<storage::storage_key_not_found>(progress[1].second));
        EXPECT_EQ(legacy_test::describe<mirel::dataset_corrupted>(progress[2].second).details.at("reason"),
                  mirel::chunk_id_encoder_corrupted);
        EXPECT_NE(legacy_test::describe<mirel::dataset_corrupted>(progress[3].second)
                      .details.at("reason")
                      .find("bad_tiles/tiles_index/unsharded"),
                  std::string::npos);
        EXPECT_NO_THROW(legacy_test::describe<storage::storage_key_not_found>(progress[4].second))
            << "a tensor listed without a folder";
        EXPECT_LT(c->tensor("no_meta")->checkpoint_tensor()->length, 0) << "its metadata is not loaded";
        EXPECT_EQ(c->tensor("no_meta")->checkpoint_tensor()->chunk_ids.entries.size(), 2u)
            << "every read of the load has finished when its failure is reported";
    });
}

TEST_P(tensor_load_test, load_tensors_orders_by_priority_and_skips_loaded_commits) {
    auto files = at.files();
    files.put("dataset_meta.json", fixture::dataset_meta({"a", "b", "c"}));
    for (const std::string key : {"a", "b", "c"}) {
        files.tensor("", key, tensor_with([](fixture::tensor_meta_fields& f) { f.length = 0; }));
    }
    const auto c = checked_out(at.open(), "main");
    at.reader->clear();
    const auto run = [&](std::set<int> low) {
        std::vector<int> progress;
        std::promise<void> finished;
        c->load_tensors([&](int i, std::exception_ptr e) {
            EXPECT_EQ(e, nullptr);
            progress.push_back(i);
        },
                        [&] { finished.set_value(); }, std::move(low));
        EXPECT_EQ(finished.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
        return on_main([&] { return progress; });
    };
    auto progress = run({0});
    std::sort(progress.begin(), progress.end());
    EXPECT_EQ(progress, (std::vector<int>{0, 1, 2}));
    for (const auto& [key, priority] : at.reader->requests()) {
        const int expected = key[0] == 'a' ? 200000 : key[0] == 'b' ? 399999 : 399998;
        EXPECT_EQ(priority, expected) << key;
    }
    EXPECT_EQ(at.reader->requests().size(), 12u);
    at.reader->clear();
    EXPECT_EQ(run({}), (std::vector<int>{0, 1, 2})) << "loaded tensors report in order";
    EXPECT_TRUE(at.reader->requests().empty());
}

TEST_P(tensor_load_test, a_checkpoint_without_tensors_is_done_at_once) {
    at.files().put("dataset_meta.json", fixture::dataset_meta({}, {}));
    const auto c = checked_out(at.open(), "main");
    int progress = 0;
    std::promise<void> finished;
    c->load_tensors([&](int, std::exception_ptr) { ++progress; }, [&] { finished.set_value(); });
    ASSERT_EQ(finished.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(on_main([&] { return progress; }), 0);
}

TEST_P(tensor_load_test, chunk_sets_decide_which_commit_owns_a_chunk) {
    auto files = at.files();
    files.put("version_control_info.json", fixture::linear_history(2));
    files.put("dataset_meta.json", fixture::dataset_meta({"images"}));
    files.put("versions/c1/dataset_meta.json", fixture::dataset_meta({"images"}));
    files.put("versions/c2/dataset_meta.json", fixture::dataset_meta({"images", "late"}));
    files.tensor("", "images", tensor_with([](fixture::tensor_meta_fields& f) { f.length = 1; }));
    auto in_c1 = tensor_with([](fixture::tensor_meta_fields& f) { f.length = 1; });
    in_c1.chunk_set = fixture::chunk_set({"d1", "b1"});
    files.tensor("c1", "images", in_c1);
    auto in_c2 = tensor_with([](fixture::tensor_meta_fields& f) { f.length = 1; }, fixture::chunks_index("3.1.0", 4, {{0xc9, 0}}));
    in_c2.chunk_set = fixture::chunk_set({"c9", "b1:c1:old_images", "e1:c1"});
    files.tensor("c2", "images", in_c2);
    auto late = tensor_with([](fixture::tensor_meta_fields& f) { f.length = 1; });
    late.chunk_set = fixture::chunk_set({"x1"});
    files.tensor("c2", "late", late);
    const auto ds = at.open();
    const auto c = checked_out(ds, "main");
    EXPECT_EQ(legacy_test::load_tensor(c, "images"), nullptr);
    EXPECT_EQ(legacy_test::load_tensor(c, "late"), nullptr) << "older commits without the tensor are no failure";
    on_main([&] {
        const auto& images = *c->tensor("images");
        const auto owner = [&](const std::string& name, const mirel::tensor& t) {
            const auto* entry = c->chunk_owner(name, t);
            return entry == nullptr ? std::string("none") : "'" + entry->commit->commit + "'";
        };
        EXPECT_EQ(owner("c9", images), "'c2'");
        EXPECT_EQ(owner("b1", images), "'c2'");
        EXPECT_EQ(owner("d1", images), "'c1'");
        EXPECT_EQ(owner("a0", images), "''");
        EXPECT_EQ(owner("x1", *c->tensor("late")), "'c2'");
        EXPECT_EQ(owner("a0", *c->tensor("late")), "''") << "placeholders of older commits pass it on to the root";
        const auto* head = c->chunk_owner("c9", images);
        EXPECT_EQ(head->key_prefix(), "versions/c2/images/");
        EXPECT_EQ(head->chunk_key("c9"), "versions/c2/images/chunks/c9");
        EXPECT_EQ(head->chunk_key("b1"), "versions/c1/old_images/chunks/b1");
        EXPECT_EQ(head->chunk_key("e1"), "versions/c1/images/chunks/e1");
        EXPECT_EQ(c->chunk_owner("a0", images)->chunk_key("a0"), "images/chunks/a0");
        return 0;
    });
    EXPECT_EQ(at.reader->count("images/chunk_set"), 0u);
    EXPECT_EQ(legacy_test::load_tensor(c, "images"), nullptr);
    EXPECT_EQ(at.reader->count("versions/c1/images/chunk_set"), 1u) << "a loaded chunk set is not read again";
}

TEST_P(tensor_load_test, the_first_downsampled_companion_is_loaded_with_its_tensor) {
    auto files = at.files();
    files.put("dataset_meta.json",
              fixture::dataset_meta({"images", "_images_downsampled_2", "_images_downsampled_4", "_images_id"},
                                    {"_images_downsampled_2", "_images_downsampled_4", "_images_id"}));
    files.tensor("", "images",
                 tensor_with([](fixture::tensor_meta_fields& f) { f.length = 1; f.links = std::vector<std::string>{"_images_id", "_images_downsampled_2", "_images_downsampled_4",
                                                     "_images_downsampled_8"}; }));
    for (const std::string key : {"_images_downsampled_2", "_images_downsampled_4", "_images_id"}) {
        // Companions that name each other must not wait for their own load.
        files.tensor("", key, tensor_with([](fixture::tensor_meta_fields& f) { f.length = 1; f.links = std::vector<std::string>{"_images_downsampled_2"}; }));
    }
    const auto c = checked_out(at.open(), "main");
    EXPECT_EQ(legacy_test::load_tensor(c, "images"), nullptr);
    EXPECT_EQ(at.reader->count("_images_downsampled_2/tensor_meta.json"), 1u);
    EXPECT_EQ(at.reader->count("_images_downsampled_4/tensor_meta.json"), 0u);
    EXPECT_EQ(at.reader->count("_images_id/tensor_meta.json"), 0u);
}

TEST(find_downsampled_tensors, first_name_holding_the_marker) {
    EXPECT_EQ(mirel::find_downsampled_tensors({"_images_shape", "_images_downsampled_2"}), "_images_downsampled_2");
    EXPECT_EQ(mirel::find_downsampled_tensors({"_downsampled_"}), "_downsampled_");
    EXPECT_EQ(mirel::find_downsampled_tensors({"abc", "_downsampled"}), "");
    EXPECT_EQ(mirel::find_downsampled_tensors({}), "");
}

// A tensor entry of the root commit of a dataset in memory, with its metadata set by the test.
struct entry_fixture {
    std::shared_ptr<mirel::dataset> ds = mirel::dataset::create(legacy_test::make_location("mem").reader);
    mirel::impl::commit_entry commit{ds.get(), "c1"};
    std::shared_ptr<mirel::impl::checkpoint_tensor> entry =
        std::make_shared<mirel::impl::checkpoint_tensor>(&commit, "images", "images");
};

TEST(construct_chunk, flags_follow_the_tensor_metadata) {
    struct flags_case {
        std::string what;
        std::function<void(mirel::impl::checkpoint_tensor&)> change;
        bool read_whole_request;
        std::int32_t rows;
        bool read_whole, is_static;
    };
    const flags_case cases[] = {
        {"fixed float32", [](auto&) {}, false, 10, false, true},
        {"asked to read whole", [](auto&) {}, true, 10, true, false},
        {"every row", [](auto&) {}, false, INT32_MAX, true, true},
        {"lz4 chunks", [](auto& t) { t.chunk_compression = codecs::compression::lz4; }, false, 10, true, false},
        {"png samples", [](auto& t) { t.sample_compression = codecs::compression::png; }, false, 10, false, false},
        {"strings", [](auto& t) { t.dtype = nd::dtype::str; }, false, 10, false, false},
        {"unknown dtype", [](auto& t) { t.dtype = nd::dtype::unknown; }, false, 10, false, false},
        {"no shape", [](auto& t) { t.min_shape = t.max_shape = qen::shape(); }, false, 10, false, false},
        {"ragged", [](auto& t) { t.max_shape = qen::shape({3, 5}); }, false, 10, false, false},
        {"polygons", [](auto& t) { t.htype = mirel::htype::polygon; }, false, 10, false, false},
        {"sequences", [](auto& t) { t.is_sequence = true; }, false, 10, false, false},
        {"links ignore the request", [](auto& t) { t.is_link = true; }, true, 10, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        entry_fixture f;
        auto& t = *f.entry;
        t.dtype = nd::dtype::float32;
        t.min_shape = t.max_shape = qen::shape({3, 4});
        c.change(t);
        t.construct_chunk(t, "a1", c.rows, c.read_whole_request, 0);
        auto* held = t.find_chunk("a1");
        ASSERT_NE(held, nullptr);
        const mirel::chunk& made = t.is_link ? std::get<std::unique_ptr<mirel::impl::link_chunk>>(*held)->inner
                                             : std::get<mirel::chunk>(*held);
        EXPECT_EQ(made.read_whole(), c.read_whole);
        EXPECT_EQ(made.is_static(), c.is_static);
        EXPECT_EQ(made.key(), "versions/c1/images/chunks/a1");
        EXPECT_EQ(made.rows(), c.rows);
        EXPECT_EQ(made.budget(), &f.ds->chunk_budget);
    }
}

TEST(construct_chunk, an_existing_chunk_stays_and_idle_chunks_leave_with_a_zero_budget) {
    entry_fixture f;
    auto& t = *f.entry;
    t.construct_chunk(t, "a1", 5, false, 0);
    t.construct_chunk(t, "a1", 9, true, 0);
    EXPECT_EQ(std::get<mirel::chunk>(*t.find_chunk("a1")).rows(), 5);
    EXPECT_EQ(t.find_chunk("a2"), nullptr);
    t.release_chunk("a1");
    EXPECT_NE(t.find_chunk("a1"), nullptr) << "with a budget, eviction unloads data instead";
    f.ds->chunk_budget.budget = 0;
    t.release_chunk("a1");
    t.release_chunk("missing");
    EXPECT_EQ(t.find_chunk("a1"), nullptr);
}

TEST(chunk_key, locations_of_other_commits) {
    entry_fixture f;
    auto& t = *f.entry;
    t.chunk_locations = {{"n1", {"c0", "old_images"}}, {"n2", {"c0", ""}}, {"n3", {"", "other"}}};
    EXPECT_EQ(t.chunk_key("n1"), "versions/c0/old_images/chunks/n1");
    EXPECT_EQ(t.chunk_key("n2"), "versions/c0/images/chunks/n2");
    EXPECT_EQ(t.chunk_key("n3"), "versions/c1/images/chunks/n3");
    EXPECT_EQ(t.chunk_key("n4"), "versions/c1/images/chunks/n4");
    mirel::impl::commit_entry root(f.ds.get(), "");
    EXPECT_EQ(mirel::impl::checkpoint_tensor(&root, "x", "images").key_prefix(), "images/");
}

}  // namespace
