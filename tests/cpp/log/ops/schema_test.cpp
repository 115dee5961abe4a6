#include "log/ops/schema.hpp"
#include "views/exception.hpp"

#include <gtest/gtest.h>

namespace {

std::vector<std::string> names(const velari::schema& schema) {
    std::vector<std::string> listed;
    for (const auto& column : schema.columns()) {
        listed.push_back(column.definition.name);
    }
    return listed;
}

}  // namespace

TEST(schema, lookups_and_copy_on_write_removal) {
    auto* container = reinterpret_cast<velari::data_container*>(0x10);
    const auto text = velari_core::type::text();
    auto first = std::make_shared<heimdall::schema_view>(heimdall::schema_view{
        {{1, "a", text, {}}, {2, "b", text, nd::array::scalar(1.5f)}, {3, "c", text, {}}}});
    velari::schema handle(container, first);

    const auto b = handle["b"];
    EXPECT_EQ(b.definition.id, 2);
    EXPECT_TRUE(b.definition.default_value.has_value());
    EXPECT_EQ(b.container, container);
    try {
        handle["B"];
        FAIL() << "names compare exactly";
    } catch (const heimdall::column_does_not_exist& error) {
        EXPECT_STREQ(error.what(), "Column 'B' does not exist");
    }

    handle.remove_column(2);
    EXPECT_EQ(names(handle), (std::vector<std::string>{"a", "c"}));
    // A reader that took the old list keeps it.
    EXPECT_EQ(first->columns.size(), 3U);
    // A detached definition keeps its fields.
    EXPECT_EQ(b.definition.name, "b");
    handle.remove_column(99);
    EXPECT_EQ(names(handle), (std::vector<std::string>{"a", "c"}));

    velari::schema empty(container, std::make_shared<heimdall::schema_view>());
    EXPECT_TRUE(empty.columns().empty());
}
