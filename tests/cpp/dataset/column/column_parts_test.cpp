// The pieces of a column that stand without a container: runs of held values, the stored-data
// bookkeeping, stacking, walking row runs, cutting values into data files, identifiers.
#include <gtest/gtest.h>

#include "../../storage/storage_runtime.hpp"
#include "dataset/column/column_data.hpp"
#include "dataset/column/datafile_writing.hpp"
#include "dataset/column/runs.hpp"
#include "log/ops/row_id_map.hpp"
#include "nd/impl/dynamic_array.hpp"
#include "nd/stack/vstack.hpp"
#include "runtime/async/join.hpp"
#include "runtime/base/fork.hpp"
#include "runtime/base/system.hpp"
#include "storage/memory/memory.hpp"

#include <boost/container/vector.hpp>

#include <sys/wait.h>
#include <unistd.h>

#include <any>
#include <future>
#include <map>
#include <utility>
#include <vector>

namespace {

const bool runtime_registered = [] {
    velari_test::use_storage_runtime();
    return true;
}();

using runs_t = velari::impl::runs<int>;
using layout = std::map<std::uint64_t, std::vector<int>>;

runs_t make_runs(const layout& items) {
    runs_t r;
    for (const auto& [key, values] : items) {
        for (std::size_t i = 0; i < values.size(); ++i) {
            r.set(key + i, values[i]);
        }
    }
    return r;
}

TEST(value_runs, set_keeps_runs_apart_and_merges_touching_ones) {
    struct case_t {
        layout before;
        std::uint64_t id;
        layout after;
        bool inserted;
    };
    const std::vector<case_t> cases = {
        {{}, 5, {{5, {0}}}, true},
        {{{4, {1}}, {6, {1}}}, 5, {{4, {1, 0, 1}}}, true},   // fills the gap: one run of three
        {{{4, {1, 1, 1}}}, 5, {{4, {1, 0, 1}}}, false},      // replaces, total unchanged
        {{{8, {1}}}, 7, {{7, {0, 1}}}, true},                // re-keys the run after it
        {{{8, {1}}}, 3, {{3, {0}}, {8, {1}}}, true},
        {{{2, {1, 1}}}, 4, {{2, {1, 1, 0}}}, true},
    };
    for (const auto& c : cases) {
        auto r = make_runs(c.before);
        const auto total = r.total();
        EXPECT_EQ(r.set(c.id, 0), c.inserted) << c.id;
        EXPECT_EQ(r.items(), c.after) << c.id;
        EXPECT_EQ(r.total(), total + (c.inserted ? 1 : 0));
    }
}

TEST(value_runs, erase_shrinks_rekeys_or_splits) {
    struct case_t {
        std::uint64_t id;
        layout after;
    };
    const std::vector<case_t> cases = {
        {10, {{11, {2, 3}}}},
        {11, {{10, {1}}, {12, {3}}}},
        {12, {{10, {1, 2}}}},
        {13, {{10, {1, 2, 3}}}},  // not held: nothing changes
    };
    for (const auto& c : cases) {
        auto r = make_runs({{10, {1, 2, 3}}});
        EXPECT_EQ(r.erase(c.id), c.id != 13);
        EXPECT_EQ(r.items(), c.after) << c.id;
    }
    auto single = make_runs({{4, {9}}});
    single.erase(4);
    EXPECT_TRUE(single.items().empty());
    EXPECT_EQ(single.total(), 0U);
}

TEST(value_runs, extract_front_moves_the_first_values_out) {
    auto r = make_runs({{5, {1, 2}}, {9, {3, 4, 5}}});
    auto taken = r.extract_front(4);
    EXPECT_EQ(taken.items(), (layout{{5, {1, 2}}, {9, {3, 4}}}));
    EXPECT_EQ(taken.total(), 4U);
    EXPECT_EQ(r.items(), (layout{{11, {5}}}));
    EXPECT_EQ(r.total(), 1U);
    EXPECT_EQ(*r.find(11), 5);
    EXPECT_EQ(r.find(10), nullptr);
}

velari_core::datafile record(std::string path, std::int32_t rows, std::uint64_t bytes,
                             std::uint8_t chunk = 0, std::uint8_t sample = 0, nd::dtype d = nd::dtype::float32) {
    velari_core::datafile_header header;
    header.path = std::move(path);
    header.bytes = bytes;
    return velari_core::datafile(
        {header, velari_core::datafile_format_v2::make(nd::type(d), {chunk, sample}), rows});
}

TEST(column_files, blocks_locate_rows_and_count_bytes) {
    velari::impl::column_files files;
    files.add_block(7, 0, {record("a", 4, 100), record("b", 3, 50, 10, 0)});
    files.add_block(3, 0, {record("c", 2, 10, 0, 1)});
    files.add_block(7, 7, {record("d", 1, 5)});
    EXPECT_EQ(files.chunk_ends(), (std::vector<std::int64_t>{2, 10}));
    EXPECT_EQ(files.file_count(), 4U);
    EXPECT_EQ(files.total_bytes, 165U);
    EXPECT_FLOAT_EQ(files.total_weight, 1.0F + 3.0F + 20.0F + 1.0F);
    struct case_t {
        std::uint32_t block, row;
        std::string path;
        std::uint32_t index;
    };
    for (const auto& c : std::vector<case_t>{{7, 0, "a", 0}, {7, 3, "a", 3}, {7, 4, "b", 0}, {7, 7, "d", 0}}) {
        const auto found = files.block_file(c.block, c.row);
        ASSERT_TRUE(found) << c.row;
        EXPECT_EQ(found->first.header().path, c.path);
        EXPECT_EQ(found->second, c.index);
    }
    EXPECT_FALSE(files.block_file(7, 8));
    EXPECT_FALSE(files.block_file(9, 0));
    const auto removed = files.remove_block(7);
    EXPECT_EQ(removed.size(), 3U);
    EXPECT_EQ(files.total_bytes, 10U);
    EXPECT_FLOAT_EQ(files.total_weight, 20.0F);
}

nd::array floats(std::vector<float> values) {
    const auto n = static_cast<std::int64_t>(values.size());
    return nd::array::from_vector_with_shape(boost::container::vector<float>(values.begin(), values.end()),
                                             qen::shape{n});
}

nd::array matrix(std::int64_t rows, std::int64_t cols, float start) {
    boost::container::vector<float> v;
    for (std::int64_t i = 0; i < rows * cols; ++i) {
        v.push_back(start + static_cast<float>(i));
    }
    return nd::array::from_vector_with_shape(std::move(v), qen::shape{rows, cols});
}

TEST(vstack, joins_rows_of_equal_shape_lazily_and_of_differing_shape_dynamically) {
    const auto stacked = nd::vstack({matrix(2, 3, 0), matrix(1, 3, 6), matrix(0, 3, 0), matrix(2, 3, 9)});
    EXPECT_EQ(stacked.shape(), (qen::shape{5, 3}));
    EXPECT_FALSE(stacked.is_dynamic());
    for (std::int64_t i = 0; i < 15; ++i) {
        EXPECT_EQ(stacked.value<float>(i), static_cast<float>(i));
    }
    EXPECT_EQ(stacked[3].value<float>(2), 11.0F);
    const auto dense = nd::eval(stacked);
    EXPECT_TRUE(dense.is_packed());
    EXPECT_EQ(dense.shape(), (qen::shape{5, 3}));
    EXPECT_EQ(dense.value<float>(14), 14.0F);

    const auto ragged = nd::vstack({floats({1, 2}), nd::make_dynamic_array(std::vector<nd::array>{floats({3})})});
    EXPECT_TRUE(ragged.is_dynamic());
    EXPECT_EQ(ragged.size(), 3);
    EXPECT_EQ(ragged[2].value<float>(0), 3.0F);

    EXPECT_TRUE(nd::vstack({}).is_null());
    try {
        nd::vstack({floats({1}), nd::array::from_vector_with_shape(boost::container::vector<std::int64_t>{1},
                                                                   qen::shape{1})});
        FAIL() << "no error";
    } catch (const nd::invalid_operation& e) {
        EXPECT_STREQ(e.what(), "Invalid Operation: Can't stack arrays with different dtypes.");
    }
}

TEST(row_id_map, next_run_walks_live_rows_block_by_block) {
    velari::impl::row_id_map map;
    map.add_block(5, 6);
    map.erase((std::uint64_t{5} << 32) | 2);
    map.add_block(9, 3);
    const std::uint64_t b5 = std::uint64_t{5} << 32;
    const std::uint64_t b9 = std::uint64_t{9} << 32;
    struct case_t {
        std::uint64_t lo, hi;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> runs;
    };
    const std::vector<case_t> cases = {
        {0, 8, {{b5, b5 + 2}, {b5 + 3, b5 + 6}, {b9, b9 + 3}}},
        {1, 2, {{b5 + 1, b5 + 2}}},
        {3, 4, {{b5 + 4, b5 + 5}}},
        {4, 6, {{b5 + 5, b5 + 6}, {b9, b9 + 1}}},
    };
    for (const auto& c : cases) {
        auto it = map.iterator_at(c.lo);
        const auto stop = map.iterator_at(c.hi);
        std::vector<std::pair<std::uint64_t, std::uint64_t>> runs;
        while (!(it == stop)) {
            runs.push_back(map.next_run(it, stop));
        }
        EXPECT_EQ(runs, c.runs) << c.lo << ".." << c.hi;
    }
}

TEST(datafile_writing, boundaries_follow_the_chunk_strategy) {
    EXPECT_EQ(velari::impl::split_every(4, 10), (std::vector<std::uint64_t>{0, 4, 8, 10}));
    EXPECT_EQ(velari::impl::split_every(4, 8), (std::vector<std::uint64_t>{0, 4, 8}));
    EXPECT_EQ(velari::impl::split_every(4, 3), (std::vector<std::uint64_t>{0, 3}));
    EXPECT_TRUE(velari::impl::split_every(4, 0).empty());

    struct case_t {
        std::vector<nd::array> values;
        std::int64_t budget;
        std::uint64_t rows_per_file;
    };
    const auto wide = std::vector<nd::array>(3, floats(std::vector<float>(1000, 1.0F)));
    const auto empty = std::vector<nd::array>(3, nd::array::from_vector_with_shape(
                                                     boost::container::vector<std::int64_t>{}, qen::shape{0}));
    const std::vector<case_t> cases = {
        {wide, 8'000'000, 2000},     // 4,000 bytes a row
        {empty, 8'000'000, 1'000'000},  // no elements: the dtype's size
        {wide, 7'999, 1},            // below two rows: one row a file
    };
    for (const auto& c : cases) {
        const auto bounds = velari::impl::split_values(c.values, velari_core::num_bytes{c.budget});
        EXPECT_EQ(bounds, velari::impl::split_every(c.rows_per_file, c.values.size())) << c.budget;
    }
}

class written_files : public ::testing::Test {
protected:
    std::vector<velari::impl::pending_datafile> write(std::size_t n, std::int64_t rows, bool partial,
                                                      std::uint8_t chunk_compression = 0) {
        std::vector<nd::array> values;
        for (std::size_t i = 0; i < n; ++i) {
            values.push_back(floats({static_cast<float>(i), static_cast<float>(i) + 0.5F}));
        }
        velari_core::datafile_format format;
        format.format = velari_core::chunk_format{static_cast<codecs::compression>(chunk_compression),
                                                  codecs::compression::null};
        format.strategy = velari_core::num_rows(rows);
        return velari::impl::write_data_files(values, {writer, writer->reader()}, format,
                                              nd::type::with_shape(nd::dtype::float32, qen::shape{2}), partial);
    }

    std::shared_ptr<storage::writer> writer = storage::memory_writer::scratch();
};

TEST_F(written_files, partial_calls_hold_back_the_last_file) {
    struct case_t {
        std::size_t n;
        bool partial;
        std::vector<std::int64_t> rows;
    };
    const std::vector<case_t> cases = {
        {3, true, {}}, {8, true, {4}}, {10, false, {4, 4, 2}}, {10, true, {4, 4}}, {3, false, {3}},
    };
    for (const auto& c : cases) {
        auto files = write(c.n, 4, c.partial);
        std::vector<std::int64_t> rows;
        for (auto& f : files) {
            rows.push_back(f.rows);
            const auto record = velari_test::wait(std::move(f.file));
            EXPECT_EQ(record.size(), f.rows);
            EXPECT_FALSE(record.header().path.empty());
        }
        EXPECT_EQ(rows, c.rows) << c.n << (c.partial ? " partial" : " full");
    }
}

TEST_F(written_files, files_read_back_and_compressions_pick_the_version) {
    auto files = write(6, 4, false, 10);
    ASSERT_EQ(files.size(), 2U);
    const auto record = velari_test::wait(std::move(files[1].file));
    ASSERT_TRUE(std::holds_alternative<velari_core::datafile_format_v2::chunk>(record.format().value));
    auto reader = velari_core::create_datafile_reader(record.format(), record, writer->reader());
    const auto rows = velari_test::wait(reader->request_range(0, 2));
    EXPECT_EQ(rows[1].value<float>(1), 5.5F);

    auto plain = write(2, 4, false, 0);
    const auto v2 = velari_test::wait(std::move(plain[0].file));
    EXPECT_TRUE(std::holds_alternative<velari_core::datafile_format_v2::chunk_v2>(v2.format().value));
}

struct quiet_handler : base::atfork_handler {
    std::any prepare() override { return {}; }
    void parent(std::any) override {}
    void child(std::any) override {}
};

TEST(identifiers, have_the_uuid_shape_and_differ_in_a_forked_child) {
    for (int i = 0; i < 200; ++i) {
        const auto id = base::generate_uuid();
        ASSERT_EQ(id.size(), 36U);
        for (std::size_t k = 0; k < id.size(); ++k) {
            if (k == 8 || k == 13 || k == 18 || k == 23) {
                EXPECT_EQ(id[k], '-');
            } else {
                EXPECT_NE(std::string_view("0123456789abcdef").find(id[k]), std::string_view::npos) << id;
            }
        }
    }
    auto handler = std::make_shared<quiet_handler>();
    base::register_atfork_handler(handler);
    (void)base::generate_uuid();  // the engine exists before the fork
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const auto child = base::generate_uuid();
        (void)!::write(fds[1], child.data(), child.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    const auto parent = base::generate_uuid();
    std::string child(36, '\0');
    std::size_t got = 0;
    while (got < child.size()) {
        const auto n = ::read(fds[0], child.data() + got, child.size() - got);
        if (n <= 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_EQ(got, 36U);
    EXPECT_NE(child, parent);
}

}  // namespace
