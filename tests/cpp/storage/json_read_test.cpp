#include "storage/errors.hpp"
#include "storage/json_read.hpp"
#include "storage/memory/memory.hpp"

#include "storage_runtime.hpp"

#include <gtest/gtest.h>

namespace {

using velari_test::wait;

const bool runtime_ready = (velari_test::use_storage_runtime(), true);

class json_read : public ::testing::Test {
protected:
    void put(const std::string& key, const std::string& bytes) {
        wait(writer_->write(key, base::read_buffer::from_string(bytes)));
    }
    std::shared_ptr<storage::writer> writer_ = storage::memory_writer::scratch();
    std::shared_ptr<storage::reader> reader_ = writer_->reader();
};

TEST_F(json_read, reads_one_document) {
    put("meta.json", "\xEF\xBB\xBF{\"a\": [1, 2]}\n");
    const auto value = wait(storage::read_json(*reader_, "meta.json", {}));
    EXPECT_EQ(value.at("a").size(), 2u);

    put("empty.json", "");
    try {
        wait(storage::read_json(*reader_, "empty.json", {}));
        FAIL() << "expected reader_error";
    } catch (const storage::reader_error& e) {
        EXPECT_EQ(e.details().at("resource"), "");
        EXPECT_EQ(e.details().at("errorCode"), "400");
        EXPECT_EQ(e.details().at("message"), "Failed to parse JSON");
    }
    EXPECT_THROW(wait(storage::read_json(*reader_, "missing.json", {})), storage::storage_key_not_found);
}

TEST_F(json_read, reads_finished_lines_in_order) {
    struct lines_case {
        std::string text;
        std::vector<int> values;
    };
    const lines_case cases[] = {
        {"", {}},
        {"{\"v\": 1}\n{\"v\": 2}\n", {1, 2}},
        {"{\"v\": 1}\n{\"v\": 2}", {1}},  // a last line without its newline is not finished
        {"{\"v\": 1}\r\n\xEF\xBB\xBF{\"v\": 2}\n", {1, 2}},
        {"{\"v\": 7}", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        put("log", c.text);
        const auto documents = wait(storage::read_json_lines(*reader_, "log"));
        std::vector<int> values;
        for (const auto& document : documents) {
            values.push_back(static_cast<int>(document.at("v").as_int64()));
        }
        EXPECT_EQ(values, c.values);
    }
}

TEST_F(json_read, refuses_a_line_that_does_not_parse) {
    for (const auto* text : {"{\"v\": 1}\n\n{\"v\": 2}\n", "{\"v\": 1}\n   \n", "{\"v\": 1}\n{\"v\":\n"}) {
        put("log", text);
        try {
            wait(storage::read_json_lines(*reader_, "log"));
            ADD_FAILURE() << "expected qen::exception for " << text;
        } catch (const qen::exception& e) {
            EXPECT_STREQ(e.what(), "Failed to parse JSON");
        }
    }
    EXPECT_THROW(wait(storage::read_json_lines(*reader_, "missing")), storage::storage_key_not_found);
}

}  // namespace
