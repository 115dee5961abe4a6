#include "format/datafile/datafile.hpp"
#include "format/datafile/reader_v1.hpp"
#include "format/datafile/reader_v2.hpp"

#include "nd/json/json_array.hpp"
#include "nd/impl/dense_array.hpp"
#include "nd/impl/dynamic_array.hpp"
#include "nd/literal.hpp"
#include "runtime/async/chain.hpp"
#include "runtime/base/log.hpp"
#include "storage/local/filesystem.hpp"
#include "storage/memory/memory.hpp"

#include "../../storage/storage_runtime.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

namespace {

using velari_core::datafile;
using velari_core::datafile_format_v2;
using velari_test::wait;

const bool runtime_ready = (velari_test::use_storage_runtime(), true);

nd::array floats(std::vector<float> values, qen::shape shape) {
    return nd::array::from_vector_with_shape(boost::container::vector<float>(values.begin(), values.end()), shape);
}

nd::array ints(std::vector<std::int64_t> values, qen::shape shape) {
    return nd::array::from_vector_with_shape(boost::container::vector<std::int64_t>(values.begin(), values.end()),
                                             shape);
}

nd::array dict_of(const std::string& json) {
    return nd::from_json(qen::const_json::parse(json));
}

std::string text_of(const nd::array& a) {
    return a.dtype() == nd::dtype::object ? nd::impl::array_to_json(a).to_string() : nd::array_to_literal(a);
}

// Every way of reading a file's samples, as text, for comparison with what was written.
struct read_back {
    std::string all, range, each, shapes;
};

struct round_trip_case {
    std::string name;
    nd::array samples;
    nd::type type;
    bool is_static;
};

nd::type plain(nd::dtype d) { return nd::type(d); }

std::vector<round_trip_case> cases() {
    std::vector<round_trip_case> out;
    out.push_back({"static float32", floats({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, qen::shape{3, 2, 2}),
                   plain(nd::dtype::float32), true});
    out.push_back({"static scalars", ints({5, -6, 7}, qen::shape{3}), plain(nd::dtype::int64), true});
    out.push_back({"no samples", floats({}, qen::shape{0, 4}), plain(nd::dtype::float32), true});
    out.push_back({"dynamic shapes",
                   nd::make_dynamic_array(std::vector<nd::array>{ints({1, 2, 3}, qen::shape{3}), ints({}, qen::shape{0}),
                                           ints({4, 5}, qen::shape{2})}),
                   plain(nd::dtype::int64), false});
    out.push_back({"nested rows",
                   nd::make_dynamic_array(std::vector<nd::array>{nd::make_dynamic_array(std::vector<nd::array>{floats({1}, qen::shape{1}),
                                                                    floats({2, 3}, qen::shape{2})}),
                                           floats({4, 5, 6, 7}, qen::shape{2, 2})}),
                   plain(nd::dtype::float32), false});
    out.push_back({"lists of dicts",
                   nd::make_dynamic_array(std::vector<nd::array>{
                       nd::make_dynamic_array(std::vector<nd::array>{dict_of(R"({"a": 1})"), dict_of(R"({"b": [2]})")}),
                       nd::make_dynamic_array(std::vector<nd::array>{dict_of(R"({"c": "x"})")})}),
                   plain(nd::dtype::object), false});
    return out;
}

class datafile_round_trip : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        if (GetParam()) {
            char name[] = "/tmp/velari-datafile-XXXXXX";
            root_ = ::mkdtemp(name);
            reader_ = std::make_shared<storage::filesystem_reader>(root_.string());
        } else {
            reader_ = storage::memory_writer::scratch()->reader();
        }
        writer_ = reader_->writer();
    }
    void TearDown() override {
        if (!root_.empty()) {
            std::filesystem::remove_all(root_);
        }
    }

    std::pair<datafile, std::shared_ptr<velari_core::datafile_reader>> store(const nd::array& samples,
                                                                             const nd::type& type) {
        const auto format = datafile_format_v2::make(type, {0, 0});
        auto writer = velari_core::make_chunk_datafile_writer_v2(std::get<datafile_format_v2::chunk_v2>(format.value),
                                                                 writer_, reader_);
        const auto header = wait(writer->write(samples));
        const std::int32_t count = samples.is_scalar() ? 1 : static_cast<std::int32_t>(samples.size());
        // The record goes through its JSON form, as the log keeps it.
        const datafile record =
            datafile::from_json(qen::const_json::parse(datafile({header, format, count}).to_json().serialize()));
        return {record, velari_core::create_datafile_reader(record.format(), record, reader_)};
    }

    std::filesystem::path root_;
    std::shared_ptr<storage::reader> reader_;
    std::shared_ptr<storage::writer> writer_;
};

std::string rows_text(const nd::array& a, std::int64_t begin, std::int64_t end) {
    std::string out;
    for (auto k = begin; k < end; ++k) {
        out += text_of(a[k]) + ";";
    }
    return out;
}

TEST_P(datafile_round_trip, every_layout_reads_back_as_written) {
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.name);
        auto [record, reader] = store(c.samples, c.type);
        EXPECT_EQ(record.header().is_static, c.is_static);
        EXPECT_EQ(record.header().bytes, reader->estimated_size());
        const std::int64_t n = c.samples.size();
        EXPECT_EQ(rows_text(wait(reader->request_all()), 0, n), rows_text(c.samples, 0, n));
        EXPECT_EQ(rows_text(wait(reader->request_all_bytes()), 0, n), rows_text(c.samples, 0, n));
        std::string each;
        std::string shapes;
        for (std::int32_t i = 0; i < n; ++i) {
            each += text_of(wait(reader->request_sample(i))) + ";";
            const auto shape = wait(reader->request_sample_shape(i));
            shapes += shape.shape().to_string() + ";";
            EXPECT_EQ(shape.dtype(), c.samples.dtype());
        }
        EXPECT_EQ(each, rows_text(c.samples, 0, n));
        std::string want_shapes;
        for (std::int64_t i = 0; i < n; ++i) {
            want_shapes += c.samples[i].shape().to_string() + ";";
        }
        EXPECT_EQ(shapes, want_shapes);
        if (n >= 2) {
            EXPECT_EQ(rows_text(wait(reader->request_range(1, static_cast<std::int32_t>(n))), 0, n - 1),
                      rows_text(c.samples, 1, n));
            const auto range_shapes = wait(reader->request_range_shape(1, static_cast<std::int32_t>(n)));
            EXPECT_EQ(range_shapes.size(), n - 1);
        }
        EXPECT_EQ(wait(reader->request_all_shapes()).size(), n);
    }
}

TEST_P(datafile_round_trip, dictionaries_read_back_with_optional_keys_and_nested_objects) {
    nd::schema members;
    members.insert_member("a", nd::type(nd::dtype::int64));
    const nd::type schema_type(std::make_shared<const nd::schema>(std::move(members)));
    const std::vector<std::vector<std::string>> sets = {
        {R"({"a": 1, "b": "x"})", R"({"a": 2, "b": "y"})"},               // every key everywhere
        {R"({"a": 1})", R"({"b": [1, 2]})", R"({"a": 3, "c": {"d": 4}})"},  // optional keys
        {R"({"o": {"p": {"q": 1}}})", R"({"o": {"p": {"q": 2, "r": 3}}})"},  // nested objects
    };
    for (const bool with_schema : {true, false}) {
        for (const auto& set : sets) {
            std::vector<nd::array> rows;
            for (const auto& json : set) {
                rows.push_back(dict_of(json));
            }
            const auto samples = nd::make_dynamic_array(rows);
            auto [record, reader] = store(samples, with_schema ? schema_type : plain(nd::dtype::object));
            SCOPED_TRACE(set.front());
            const auto all = wait(reader->request_all());
            for (std::size_t i = 0; i < rows.size(); ++i) {
                EXPECT_EQ(text_of(all[static_cast<std::int64_t>(i)]), text_of(rows[i]));
                EXPECT_EQ(text_of(wait(reader->request_sample(static_cast<std::int32_t>(i)))), text_of(rows[i]));
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(storage, datafile_round_trip, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "local" : "memory"; });

TEST(datafile_format, version_follows_the_compressions_and_records_keep_their_json) {
    const nd::type t(nd::dtype::uint8);
    EXPECT_TRUE(std::holds_alternative<datafile_format_v2::chunk_v2>(datafile_format_v2::make(t, {0, 0}).value));
    EXPECT_TRUE(std::holds_alternative<datafile_format_v2::chunk>(datafile_format_v2::make(t, {10, 0}).value));
    const auto compressed = datafile_format_v2::make(t, {0, 1});
    EXPECT_EQ(datafile_format_v2::from_json(qen::const_json::parse(compressed.to_json().serialize())), compressed);

    try {
        datafile_format_v2::from_json(qen::const_json::parse(R"({"type": "chunkV3", "data": {}})"));
        ADD_FAILURE();
    } catch (const velari_core::unknown_format& e) {
        EXPECT_STREQ(e.what(), "The format 'chunkV3' is unknown");
    }
    EXPECT_THROW(velari_core::create_datafile_reader(datafile_format_v2{}, datafile({}), nullptr),
                 std::bad_variant_access);

    velari_core::datafile_header h{"a.chunk", 40, 99, "etag", qen::shape{2, 3}, 30, true, false};
    const datafile record({h, datafile_format_v2::make(t, {0, 0}), 2});
    const auto back = datafile::from_json(qen::const_json::parse(record.to_json().serialize()));
    h.last_modified = 0;
    EXPECT_EQ(back.header(), h);
    EXPECT_EQ(back.size(), 2);

    const auto older = datafile::from_json(qen::const_json::parse(
        std::string(R"({"path": "p", "checksum": "", "size": 1, "bytes": 9, "isStatic": false, "hasSchema": false,
            "headerSize": 0, "shape": [], "type": )") + t.to_json().serialize() + R"(,
            "format": {"type": "chunk", "data": {"chunk_compression": "lz4", "sample_compression": null}}})"));
    const auto& chunk = std::get<datafile_format_v2::chunk>(older.format().value);
    EXPECT_EQ(chunk.chunk_compression, 10);
    EXPECT_EQ(chunk.sample_compression, 0);
}

TEST(datafile_format, the_reader_follows_the_layout_and_estimates_decoded_size) {
    const auto schema = nd::type::from_json(qen::const_json::parse(
        R"({"scalar_type": {"schema": {"a": {"scalar_type": {"dtype": "int32"}, "shape": []}}}, "shape": []})"));
    const struct {
        std::string name;
        datafile_format_v2 layout;
        bool is_static, has_schema;
        std::uint64_t estimate;
        const std::type_info& reader;
    } cases[] = {
        {"png samples", {datafile_format_v2::chunk{nd::type::array(nd::dtype::uint8, 3), 0, 1}}, false, false, 20000,
         typeid(velari_core::chunk_datafile_reader)},
        {"lz4 float32 [3]", {datafile_format_v2::chunk{nd::type::with_shape(nd::dtype::float32, qen::shape{3}), 10, 0}},
         false, false, 3000, typeid(velari_core::chunk_datafile_reader)},
        {"lz4 text", {datafile_format_v2::chunk{nd::type(nd::dtype::str), 10, 0}}, false, false, 3000,
         typeid(velari_core::chunk_datafile_reader)},
        {"lz4 dicts", {datafile_format_v2::chunk{nd::type(nd::dtype::object), 10, 0}}, false, false, 7000,
         typeid(velari_core::chunk_datafile_reader)},
        {"lz4 schema", {datafile_format_v2::chunk{schema, 10, 0}}, false, false, 7000,
         typeid(velari_core::chunk_datafile_reader)},
        {"static and schema", {datafile_format_v2::chunk_v2{nd::type(nd::dtype::float32)}}, true, true, 1000,
         typeid(velari_core::chunk_datafile_reader_v2_static)},
        {"schema", {datafile_format_v2::chunk_v2{schema}}, false, true, 1000,
         typeid(velari_core::chunk_datafile_reader_v2_struct)},
        {"dynamic", {datafile_format_v2::chunk_v2{nd::type(nd::dtype::float32)}}, false, false, 1000,
         typeid(velari_core::chunk_datafile_reader_v2_dynamic)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        velari_core::datafile_header h{"f.chunk", 1000, 0, "", qen::shape{}, 0, c.is_static, c.has_schema};
        const datafile record({h, c.layout, 4});
        const auto reader = velari_core::create_datafile_reader(c.layout, record, nullptr);
        EXPECT_EQ(reader->estimated_size(), c.estimate);
        const auto& made = *reader;
        EXPECT_EQ(typeid(made), c.reader);
    }
}

TEST(datafile_names, every_write_gets_a_new_uuid_name) {
    const std::regex pattern("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\.chunk");
    const auto a = velari_core::make_datafile_name("chunk");
    const auto b = velari_core::make_datafile_name("chunk");
    EXPECT_TRUE(std::regex_match(a, pattern)) << a;
    EXPECT_NE(a, b);
}

}  // namespace

namespace {

struct compressed_case {
    std::string name;
    nd::array samples;
    nd::type type;
    std::uint8_t chunk, sample;
    std::uint64_t factor;  // estimated size per stored byte
};

nd::array image(std::int64_t h, std::int64_t w, std::uint8_t seed) {
    boost::container::vector<std::uint8_t> pixels(static_cast<std::size_t>(h * w * 3));
    for (std::size_t k = 0; k < pixels.size(); ++k) {
        pixels[k] = static_cast<std::uint8_t>(k * 7 + seed);
    }
    return nd::array::from_vector_with_shape(std::move(pixels), qen::shape{h, w, 3});
}

TEST_P(datafile_round_trip, first_version_files_read_back_in_every_layout) {
    const std::vector<compressed_case> all = {
        {"png samples", nd::make_dynamic_array(std::vector<nd::array>{image(4, 5, 1), image(3, 2, 9)}),
         nd::type::array(nd::dtype::uint8, 3), 0, 1, 20},
        {"lz4 chunk", floats({1, 2, 3, 4, 5, 6}, qen::shape{3, 2}), nd::type::with_shape(nd::dtype::float32, qen::shape{2}),
         10, 0, 3},
        {"uncompressed fixed", ints({1, 2, 3, 4}, qen::shape{4}), nd::type::with_shape(nd::dtype::int64, qen::shape()),
         0, 0, 1},
        {"uncompressed dynamic",
         nd::make_dynamic_array(std::vector<nd::array>{ints({1, 2}, qen::shape{2}), ints({3}, qen::shape{1})}),
         nd::type::array(nd::dtype::int64, 1), 0, 0, 1},
    };
    for (const auto& c : all) {
        SCOPED_TRACE(c.name);
        const auto format = datafile_format_v2::make(c.type, {c.chunk, c.sample});
        auto writer = velari_core::make_chunk_datafile_writer(
            c.chunk == 0 && c.sample == 0 ? datafile_format_v2::chunk{c.type, 0, 0}
                                          : std::get<datafile_format_v2::chunk>(format.value),
            writer_, reader_);
        const auto header = wait(writer->write(c.samples));
        const std::int32_t n = static_cast<std::int32_t>(c.samples.size());
        const datafile record({header, datafile_format_v2{datafile_format_v2::chunk{c.type, c.chunk, c.sample}}, n});
        const auto back = datafile::from_json(qen::const_json::parse(record.to_json().serialize()));
        // Single reads first (header and byte ranges), then whole-file reads.
        auto reader = velari_core::create_datafile_reader(back.format(), back, reader_);
        EXPECT_EQ(reader->estimated_size(), header.bytes * c.factor);
        for (std::int32_t i = 0; i < n; ++i) {
            EXPECT_EQ(text_of(wait(reader->request_sample(i))), text_of(c.samples[i]));
            EXPECT_EQ(wait(reader->request_sample_shape(i)).shape(), c.samples[i].shape());
        }
        EXPECT_EQ(rows_text(wait(reader->request_all()), 0, n), rows_text(c.samples, 0, n));
        EXPECT_EQ(rows_text(wait(reader->request_range(1, n)), 0, n - 1), rows_text(c.samples, 1, n));
        for (std::int32_t i = 0; i < n; ++i) {
            EXPECT_EQ(text_of(wait(reader->request_sample(i))), text_of(c.samples[i]));
        }
        EXPECT_EQ(wait(reader->request_all_shapes()).size(), n);
        EXPECT_EQ(wait(reader->request_all_bytes()).size(), n);
        if (c.sample == 1) {
            // Stored bytes are the PNG file of the sample.
            const auto stored = wait(reader->request_bytes(0)).data();
            ASSERT_GE(stored.size(), 8u);
            EXPECT_EQ(stored[1], 'P');
        }
    }
}

}  // namespace
