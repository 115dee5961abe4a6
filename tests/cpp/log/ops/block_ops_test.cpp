#include "log/ops/block_ops.hpp"
#include "ops_fixture.hpp"

#include <gtest/gtest.h>

using ops_test::line_of;
using ops_test::read_line;
using ops_test::read_one;
using velari::impl::add_block_op;
using velari::impl::update_data_op;

namespace {

velari_core::datafile file(std::string path, std::int32_t size) {
    velari_core::datafile::data data;
    data.header.path = std::move(path);
    data.header.bytes = 1000;
    data.header.checksum = "etag";
    data.header.shape = qen::shape{3, 4};
    data.header.is_static = true;
    data.format = velari_core::datafile_format_v2::make(nd::type(nd::dtype::float32), {0, 0});
    data.size = size;
    return velari_core::datafile(std::move(data));
}

}  // namespace

TEST(block_operations, lines_round_trip_and_count_rows) {
    const add_block_op made({file("chunks/a", 100), file("chunks/b", 50)}, 4294967295U, 9);
    EXPECT_EQ(made.row_count, 0);
    const auto line = line_of(made);
    EXPECT_EQ(line.find(R"({"addBlock":{"files":[{"path":"chunks/a",)"), 0U);
    EXPECT_NE(line.find(R"(],"columnId":4294967295,"blockId":9}})"), std::string::npos);
    const auto back = read_one<add_block_op>(line);
    EXPECT_EQ(back->row_count, 150);
    EXPECT_EQ(back->block_id, 9U);
    EXPECT_EQ(line_of(*back), line);
    EXPECT_EQ(read_one<add_block_op>(R"({"addBlock":{"blockId":2}})")->files.size(), 0U);

    velari::impl::column_ranges rows;
    rows.insert((std::uint64_t{3} << 32) + 7);
    const update_data_op update(file("chunks/u", 1), rows, 2);
    const auto update_line = line_of(update);
    EXPECT_EQ(update_line.find(R"({"updateData":{"datafile":{"path":"chunks/u",)"), 0U);
    EXPECT_NE(update_line.find(R"(,"rowIds":[12884901895],"columnId":2}})"), std::string::npos);
    EXPECT_EQ(line_of(*read_one<update_data_op>(update_line)), update_line);
    EXPECT_EQ(update.name(), update_data_op::op_name);

    ops_test::recording_applier applier;
    for (const tavrel::operation* op : std::initializer_list<const tavrel::operation*>{back.get(), &update}) {
        const auto& data_op = dynamic_cast<const velari::impl::data_container_operation&>(*op);
        data_op.accept(applier);
        data_op.accept_second(applier);
    }
    EXPECT_EQ(applier.visits, (std::vector<std::string>{"add_block:addBlock", "update_data:updateData"}));
}

TEST(block_operations, update_data_reads_the_flat_form_first) {
    // The flat form: the operation object is the data file itself; "datafile" is not looked at.
    qen::json flat = velari::impl::datafile_to_json(file("chunks/flat", 1));
    flat["format"] = qen::json::parse(
        R"({"type":"chunk","strategy":{"type":"num_bytes","data":100},"data":{"chunk_compression":"lz4","sample_compression":{}}})");
    flat["type"] = nd::type(nd::dtype::float32).to_json();
    flat["datafile"] = velari::impl::datafile_to_json(file("chunks/other", 1));
    flat["rowIds"] = qen::json::parse("[4]");
    const auto back = read_one<update_data_op>(R"({"updateData":)" + flat.serialize() + "}");
    EXPECT_EQ(back->datafile.header().path, "chunks/flat");
    EXPECT_EQ(back->row_ids.size(), 1U);
}

TEST(block_operations, data_file_paths_stay_inside_the_dataset) {
    for (const char* path : {"/etc/passwd", "../other/chunk", "chunks/../../x", "chunks\\x", "..", "a/\x01"}) {
        SCOPED_TRACE(path);
        const auto line = line_of(add_block_op({file(path, 1)}, 1, 1));
        try {
            read_line(line);
            FAIL() << "must be refused";
        } catch (const velari::invalid_datafile_path_exception& error) {
            EXPECT_EQ(error.what(), std::string("Invalid data file path '") + path + "'");
        }
    }
    // Placeholders have no path; names with dots are fine.
    for (const char* path : {"", "chunks/..a", "a..b/c", "chunks/x.y"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(read_one<add_block_op>(line_of(add_block_op({file(path, 1)}, 1, 1)))->files.front().header().path, path);
    }
}
