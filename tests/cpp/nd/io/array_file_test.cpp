#include <gtest/gtest.h>

#include "nd/impl/dense_array.hpp"
#include "nd/io/array_file.hpp"
#include "../test_util.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using nd::dtype;
using nd_test::elements;
using nd_test::invalid_operation_text;

std::string bytes_of(const std::vector<std::uint8_t>& v) { return {v.begin(), v.end()}; }

template <class T>
void put(std::string& out, T value) {
    out.append(reinterpret_cast<const char*>(&value), sizeof(T));
}

nd::array floats(std::vector<float> values, const qen::shape& shape) {
    return nd::array::from_vector_with_shape(std::move(values), shape);
}

nd::array iota(const qen::shape& shape) {
    std::vector<float> v(static_cast<std::size_t>(shape.volume()));
    for (std::size_t i = 0; i < v.size(); ++i) {
        v[i] = static_cast<float>(i);
    }
    return floats(std::move(v), shape);
}

std::string write_to_string(const nd::array& a) {
    std::ostringstream out;
    nd::array_stream_writer writer(out, a.shape(), a.dtype(), false);
    writer.write(a);
    writer.finish();
    return out.str();
}

// A folder of its own for each test.
class array_file : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() /
                  fmt::format("nd_array_file_{}_{}", ::getpid(), ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    std::string path(const std::string& name) const { return (folder_ / name).string(); }
    std::string store(const std::string& name, const std::string& content) const {
        std::ofstream(path(name), std::ios::binary) << content;
        return path(name);
    }
    std::string read(const std::string& p) const {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    std::size_t files() const { return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder_), {})); }

    fs::path folder_;
};

TEST_F(array_file, writes_the_documented_layout) {
    const std::string bytes = write_to_string(iota({2, 3}));
    ASSERT_EQ(bytes.size(), 63u);
    std::string expected;
    put<std::int32_t>(expected, 2);
    put<std::uint8_t>(expected, 0);
    put<std::uint8_t>(expected, 8);
    put<std::uint64_t>(expected, 2);
    put<std::int64_t>(expected, 2);
    put<std::int64_t>(expected, 3);
    put<std::uint8_t>(expected, 9);
    put<std::int64_t>(expected, 6);
    for (int i = 0; i < 6; ++i) {
        put<float>(expected, static_cast<float>(i));
    }
    EXPECT_EQ(bytes, expected);

    std::ostringstream out;
    nd::array_stream_writer scalar(out, {}, dtype::float64, false);
    scalar.write(nd::array::scalar(2.5));
    scalar.finish();
    EXPECT_EQ(out.str().size(), 31u);
    EXPECT_EQ(invalid_operation_text([&] { scalar.write(nd::array::scalar(1.0)); }),
              "Invalid Operation: Trying to write more data, than the actual array requires.");
}

TEST_F(array_file, writer_checks_shapes_and_counts) {
    std::ostringstream out;
    nd::array_stream_writer writer(out, {3, 3}, dtype::float32, false);
    const auto before = out.str().size();
    EXPECT_EQ(invalid_operation_text([&] { writer.write(iota({2, 4})); }),
              "Invalid Operation: Shape mismatch of the sub array and main array during write.");
    EXPECT_EQ(out.str().size(), before);
    writer.write(iota({2, 3}));
    EXPECT_EQ(invalid_operation_text([&] { writer.finish(); }),
              "Invalid Operation: The data was not fully written. Expected - 9 bytes, written - 6 bytes.");
    EXPECT_EQ(invalid_operation_text([&] { writer.write(nd::array::scalar(1.0f)); }),
              "Invalid Operation: Can't write scalar as sub-array of the multidimensional array.");
    EXPECT_EQ(invalid_operation_text([&] { writer.write(nd::array()); }), "Invalid Operation: Null array");
    EXPECT_THROW(nd::array_stream_writer(out, {1}, dtype::str, false), nd::exception);

    // Rows of another dtype are stored converted, not as foreign bits.
    std::ostringstream converted;
    nd::array_stream_writer doubles(converted, {2}, dtype::float64, false);
    doubles.write(floats({1.5f, -2}, {2}));
    doubles.finish();
    std::istringstream in(converted.str());
    EXPECT_EQ(elements(nd::array_stream_read(in)), (std::vector<double>{1.5, -2}));
}

TEST_F(array_file, stream_and_mapped_reads_agree_across_versions) {
    std::string v1;
    put<std::int32_t>(v1, 1);
    put<std::uint8_t>(v1, 0);
    put<std::uint8_t>(v1, 3);
    put<std::uint64_t>(v1, 2);
    put<std::uint32_t>(v1, 2);
    put<std::uint32_t>(v1, 3);
    put<std::uint8_t>(v1, 9);
    put<std::int64_t>(v1, 6);
    for (int i = 0; i < 6; ++i) {
        put<float>(v1, static_cast<float>(i));
    }
    for (const auto& content : {v1, write_to_string(iota({2, 3}))}) {
        const std::string p = store("a.arr", content);
        for (const bool map : {false, true}) {
            const nd::array a = nd::array_file_load(p, map);
            EXPECT_EQ(a.shape(), (qen::shape{2, 3}));
            EXPECT_EQ(a.dtype(), dtype::float32);
            EXPECT_EQ(elements(a), (std::vector<double>{0, 1, 2, 3, 4, 5}));
        }
    }
}

TEST_F(array_file, mapped_views_keep_the_old_file) {
    const std::string p = store("m.arr", write_to_string(iota({4, 3})));
    nd::array a = nd::array_file_load(p, true);
    EXPECT_EQ(a.kind(), nd::storage_kind::shared_holder);
    EXPECT_TRUE(a.is_packed());
    EXPECT_EQ(a.data().size(), 48u);
    EXPECT_EQ(a[2].data().data(), a.data().data() + 24);
    EXPECT_EQ(a.range(1, 4).shape(), (qen::shape{3, 3}));
    nd::array row = a[3];
    a = nd::array();
    nd::array_file_update(p, iota({1, 3}));
    EXPECT_EQ(elements(row), (std::vector<double>{9, 10, 11}));
    EXPECT_EQ(nd::array_file_load(p, true).shape(), (qen::shape{5, 3}));
}

TEST_F(array_file, record_lists_load_mapped) {
    std::string content;
    put<std::int32_t>(content, 2);
    put<std::uint8_t>(content, 1);
    put<std::uint8_t>(content, 8);
    put<std::uint64_t>(content, 1);
    put<std::int64_t>(content, 3);
    put<std::uint8_t>(content, 11);
    put<std::int64_t>(content, 8 * 3 + 5);
    for (const std::string text : {"ab", "", "xyz"}) {
        put<std::int64_t>(content, static_cast<std::int64_t>(text.size()));
        content += text;
    }
    const nd::array a = nd::array_file_load(store("r.arr", content), true, true);
    EXPECT_EQ(a.ndim(), 1);
    EXPECT_EQ(a.dtype(), dtype::str);
    EXPECT_EQ(a.size(), 3);
    EXPECT_EQ(nd_test::text_of(a[2]), "xyz");
    EXPECT_EQ(a[1].shape(), qen::shape{0});
    EXPECT_EQ(a[0].shape(), qen::shape{2});
    std::vector<std::string> texts;
    for (const auto& row : a) {
        texts.push_back(nd_test::text_of(row));
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"ab", "", "xyz"}));

    // Rows are found once, whichever thread asks first.
    const nd::array shared = nd::array_file_load(path("r.arr"), true, true);
    std::vector<std::thread> readers;
    std::atomic<int> found = 0;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&, t] { found += nd_test::text_of(shared[2 - t % 3]).size() > 0 ? 1 : 0; });
    }
    for (auto& r : readers) {
        r.join();
    }
    EXPECT_EQ(found.load(), 3);  // rows 2, 1, 0 and 2; row 1 is empty

    // A record that runs past the end of the file is reported, not read.
    content[content.size() - 4 - 8] = 100;
    const nd::array damaged = nd::array_file_load(store("bad.arr", content), true, true);
    EXPECT_THROW((void)damaged[2], nd::exception);
}

TEST_F(array_file, header_errors) {
    std::string v3 = write_to_string(iota({2}));
    v3[0] = 3;
    std::istringstream in(v3);
    EXPECT_EQ(invalid_operation_text([&] { nd::array_stream_read(in); }),
              "Invalid Operation: Unsupported version of the array: 3");
    EXPECT_EQ(invalid_operation_text([&] { nd::array_file_load(store("v3.arr", v3), true); }),
              "Invalid Operation: Unsupported version");
    std::string mismatch = write_to_string(iota({2}));
    mismatch[5] = 3;
    std::istringstream in2(mismatch);
    EXPECT_EQ(invalid_operation_text([&] { nd::array_stream_read(in2); }), "Invalid Operation: Dtype mismatch");
    EXPECT_EQ(invalid_operation_text([&] { nd::array_file_load(path("missing.arr"), false); }),
              "Invalid Operation: Can't open specified file for reading.");
}

// Damaged files fail with a clear error: they never load as zeros, never size an allocation
// from their own count, never turn bytes into in-memory handles, and are never rewritten.
TEST_F(array_file, damaged_files_are_refused) {
    const std::string good = write_to_string(iota({4, 3}));
    struct damage {
        std::string name;
        std::string content;
        std::string message;
    };
    std::string huge = good;
    const std::int64_t big = std::int64_t{1} << 60;
    std::memcpy(huge.data() + 14, &big, 8);  // first dimension
    std::memcpy(huge.data() + 31, &big, 8);  // element count
    std::string text = good;
    text[30] = 11;
    std::string many_dims = good;
    many_dims[6] = 0x7F;
    many_dims[13] = 0x7F;
    const damage cases[] = {
        {"truncated", good.substr(0, good.size() - 5), "Array file is truncated: can't read the elements at offset 39."},
        {"header", good.substr(0, 20), "Array file is truncated: can't read the dimensions at offset 14."},
        {"count", huge, "Array file announces 1152921504606846976 elements for shape (1152921504606846976, 3)."},
        {"handles", text, "Array files hold numeric elements; dtype str can't be stored in them."},
        {"dimensions", many_dims, "Array file has 9151314442816847999 dimensions; at most 255 are supported."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::istringstream in(c.content);
        try {
            nd::array_stream_read(in);
            FAIL();
        } catch (const nd::exception& e) {
            EXPECT_EQ(e.message(), c.message);
        }
        const std::string p = store(c.name + ".arr", c.content);
        EXPECT_THROW(nd::array_file_load(p, true), nd::exception);
        EXPECT_THROW(nd::array_file_update(p, iota({1, 3})), nd::exception);
        EXPECT_EQ(read(p), c.content);
    }
    EXPECT_EQ(files(), std::size(cases));
}

TEST_F(array_file, updates_append_remove_and_replace) {
    const std::string p = store("u.arr", write_to_string(iota({5, 2})));
    nd::array_file_update(p, floats({100, 101, 102, 103}, {2, 2}));
    EXPECT_EQ(nd::array_file_load(p, false).shape(), (qen::shape{7, 2}));
    EXPECT_EQ(nd::array_file_load(p, false)[6].value<float>(1), 103.0f);

    nd::array_file_remove_rows(p, {6, 5});
    EXPECT_EQ(read(p), write_to_string(iota({5, 2})));
    nd::array_file_remove_rows(p, {3, 1});
    EXPECT_EQ(elements(nd::array_file_load(p, false)), (std::vector<double>{0, 1, 4, 5, 8, 9}));
    nd::array_file_remove_rows(p, {});
    EXPECT_EQ(nd::array_file_load(p, false).shape(), (qen::shape{3, 2}));

    nd::array_file_set_rows(p, floats({-1, -2, -3, -4}, {2, 2}), {2, 0});
    EXPECT_EQ(elements(nd::array_file_load(p, false)), (std::vector<double>{-1, -2, 4, 5, -3, -4}));
    EXPECT_EQ(files(), 1u);
}

TEST_F(array_file, failed_updates_leave_the_file_and_no_temporary) {
    const std::string content = write_to_string(iota({5, 2}));
    const std::string p = store("f.arr", content);
    const struct {
        std::function<void()> update;
        std::string message;
    } cases[] = {
        {[&] { nd::array_file_update(p, iota({2, 4})); },
         "Invalid Operation: Shape mismatch of the sub array and main array during write."},
        {[&] { nd::array_file_remove_rows(p, {5}); }, "Invalid Operation: Index 5 is out of range [0-5]"},
        {[&] { nd::array_file_remove_rows(p, {7, 2}); }, "Invalid Operation: Index 7 is out of range [0-5]"},
        {[&] { nd::array_file_remove_rows(p, {2, 2}); },
         "Invalid Operation: Trying to write more data, than the actual array requires."},
        {[&] { nd::array_file_set_rows(p, iota({1, 3}), {1}); },
         "Invalid Operation: Shape mismatch of the sub array and main array during write."},
        {[&] { nd::array_file_set_rows(p, iota({2, 2}), {1, 1}); },
         "Invalid Operation: Trying to write more data, than the actual array requires."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(invalid_operation_text(c.update), c.message);
        EXPECT_EQ(read(p), content);
        EXPECT_EQ(files(), 1u);
    }
}

// A write that fails (here: the file size limit standing in for a full disk) is reported, and
// the target is neither truncated nor replaced.
TEST_F(array_file, failed_writes_never_replace_the_file) {
    const std::string content = write_to_string(iota({64, 4}));
    const std::string p = store("big.arr", content);
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old_limit{};
    ::getrlimit(RLIMIT_FSIZE, &old_limit);
    rlimit small = old_limit;
    small.rlim_cur = 512;
    ::setrlimit(RLIMIT_FSIZE, &small);
    std::string message;
    try {
        nd::array_file_update(p, iota({1, 4}));
    } catch (const nd::exception& e) {
        message = e.message();
    }
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, previous);
    EXPECT_NE(message.find("File too large"), std::string::npos) << message;
    EXPECT_EQ(read(p), content);
    EXPECT_EQ(files(), 1u);
}

}  // namespace
