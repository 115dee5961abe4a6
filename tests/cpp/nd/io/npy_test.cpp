#include <gtest/gtest.h>

#include "nd/io/npy.hpp"
#include "../test_util.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

using nd_test::elements;

// Files written by numpy.save.
std::string fixture(const std::string& name) {
    std::ifstream in(std::filesystem::path(__FILE__).parent_path() / "npy" / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

nd::array load(const std::string& bytes) {
    std::istringstream in(bytes);
    return nd::npy_load(in);
}

std::string runtime_error_text(const std::string& bytes) {
    try {
        load(bytes);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "no error";
}

// A version 1.0 file with the given header dictionary and data.
std::string npy(const std::string& dictionary, const std::string& data = {}, char major = 1, char minor = 0) {
    std::string header = dictionary + "\n";
    std::string out = std::string("\x93NUMPY") + major + minor;
    out += static_cast<char>(header.size() & 0xFF);
    out += static_cast<char>(header.size() >> 8);
    return out + header + data;
}

TEST(npy, reads_numpy_files) {
    const nd::array matrix = load(fixture("matrix.npy"));
    EXPECT_EQ(matrix.dtype(), nd::dtype::float32);
    EXPECT_EQ(matrix.shape(), (qen::shape{2, 3}));
    EXPECT_EQ(elements(matrix), (std::vector<double>{0, 1.5, 3, 4.5, 6, 7.5}));

    const nd::array scalar = load(fixture("scalar.npy"));
    EXPECT_EQ(scalar.ndim(), 0);
    EXPECT_EQ(scalar.value<float>(0), 2.5f);
    EXPECT_EQ(load(fixture("vector.npy")).shape(), qen::shape{3});
    EXPECT_EQ(load(fixture("empty.npy")).shape(), (qen::shape{0, 5}));
    EXPECT_EQ(elements(load(fixture("version2.npy"))), (std::vector<double>{0, 1, 2, 3}));
}

// Fortran-ordered files come back in row-major order, not transposed.
TEST(npy, fortran_order_is_applied) {
    EXPECT_EQ(elements(load(fixture("fortran.npy"))), (std::vector<double>{0, 1, 2, 3, 4, 5}));
    const nd::array cube = load(fixture("cube_fortran.npy"));
    EXPECT_EQ(cube.shape(), (qen::shape{2, 3, 4}));
    std::vector<double> expected(24);
    for (int i = 0; i < 24; ++i) {
        expected[static_cast<std::size_t>(i)] = i;
    }
    EXPECT_EQ(elements(cube), expected);
}

TEST(npy, refuses_other_element_types) {
    for (const char* name : {"float64.npy", "int32.npy"}) {
        try {
            load(fixture(name));
            FAIL() << name;
        } catch (const nd::exception& e) {
            EXPECT_EQ(e.message(), "Only float32 npy array is supported.");
        }
    }
    EXPECT_EQ(runtime_error_text(fixture("big_endian.npy")), "formatting error: typestrings not matching");
    EXPECT_EQ(runtime_error_text(npy("{'descr': '|f4', 'fortran_order': False, 'shape': (1,), }", "abcd")),
              "formatting error: typestrings not matching");
}

TEST(npy, format_errors) {
    const std::string good = "{'descr': '<f4', 'fortran_order': False, 'shape': (1,), }";
    const struct {
        std::string bytes, message;
    } cases[] = {
        {"\x93NUM", "io error: failed reading file"},
        {std::string("\x93NUMPX\x01\x00xx", 10), "this file does not have a valid npy format."},
        {npy(good, "abcd", 3, 0), "unsupported file format version"},
        {npy(good, "abcd", 1, 1), "unsupported file format version"},
        {npy(good, "ab"), "io error: failed reading file"},  // data shorter than the shape needs
        {npy(good).substr(0, 20), "io error: failed reading file"},
        {npy("{'descr': '<f4', 'fortran_order': false, 'shape': (1,), }"), "Invalid python boolan."},
        {npy("{\"descr\": '<f4', \"fortran_order\": False, \"shape\": (1,), }"), "Missing 'descr' key."},
        {npy("{'descr': [('a', '<f4')], 'fortran_order': False, 'shape': (1,), }"), "Invalid python string."},
        {npy("{'descr': '<f', 'fortran_order': False, 'shape': (1,), }"), "invalid typestring (length)"},
        {npy("{'descr': '=f4', 'fortran_order': False, 'shape': (1,), }"), "invalid typestring (byteorder)"},
        {npy("{'descr': '<x4', 'fortran_order': False, 'shape': (1,), }"), "invalid typestring (kind)"},
        {npy("{'descr': '<f4x', 'fortran_order': False, 'shape': (1,), }"), "invalid typestring (itemsize)"},
        {npy("{'descr': '<f4', 'fortran_order': False, 'shape': [1], }"), "Invalid Python tuple."},
        {npy("['descr']"), "Not a Python dictionary."},
        {npy("{'descr': '<f4', 'fortran_order': False, 'shape': (4611686018427387904, 4), }"),
         "invalid header: the shape holds too many elements"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(runtime_error_text(c.bytes), c.message);
    }
    std::string no_newline = npy(good, "abcd");
    no_newline[10 + good.size()] = ' ';
    EXPECT_EQ(runtime_error_text(no_newline), "invalid header");
}

TEST(npy, header_parsing) {
    const nd::npy_header h = nd::npy_parse_header("{'shape': (3, 4,), 'fortran_order': True, 'descr': '<f4'}   \n");
    EXPECT_EQ(h.shape, (std::vector<std::uint64_t>{3, 4}));
    EXPECT_TRUE(h.fortran_order);
    EXPECT_EQ(h.item_size, 4u);
    EXPECT_TRUE(nd::npy_parse_header("{'descr': '<f4', 'fortran_order': False, 'shape': (), }\n").shape.empty());
    EXPECT_EQ(nd::npy_trim(" \t a b\t "), "a b");
}

}  // namespace
