// heimdall::dataset_view: a readable set of columns over a common row count; heimdall::dataset
// adds row writes. Columns are addressed by positions 0 .. columns_count() - 1, unchecked.
#pragma once

#include "views/column_view.hpp"

#include <map>
#include <optional>

namespace heimdall {

struct column_definition_view {
    std::int32_t id = 0;
    std::string name;
    velari_core::type type;
    std::optional<nd::array> default_value;
};

struct schema_view {
    std::vector<column_definition_view> columns;
};

// The first definition with this name (compared byte for byte), or with this id; else
// column_does_not_exist.
column_definition_view find_column_definition(std::span<const column_definition_view> definitions,
                                              std::string_view name);
column_definition_view find_column_definition(std::span<const column_definition_view> definitions, std::int32_t id);

class dataset_view : public std::enable_shared_from_this<dataset_view> {
public:
    virtual ~dataset_view() = default;

    // The columns' names and types, ids 0 and no default values; rebuilt on every call.
    virtual std::shared_ptr<schema_view> schema() const;
    // The largest row count among the columns (0 without columns).
    virtual std::int64_t size() const;
    virtual qen::json serialize() const = 0;
    virtual const qen::json& metadata() const;
    virtual int columns_count() const = 0;
    virtual column_view& column(int position) = 0;
    virtual const column_view& column(int position) const = 0;
};

class dataset : public dataset_view {
public:
    using row_values = std::map<std::string, nd::array>;

    virtual async::promise<void> append_row(const row_values& row) = 0;
    virtual async::promise<void> append_rows(const row_values& rows) = 0;
    virtual async::promise<void> set_value(std::int64_t row, std::string column, nd::array value) = 0;
    virtual async::promise<void> set_values(std::int64_t begin, std::int64_t end, std::string column,
                                            nd::array values) = 0;
    virtual async::promise<void> set_row(std::int64_t row, const row_values& values);
    virtual async::promise<void> set_rows(std::int64_t begin, std::int64_t end, const row_values& values);
    // Rows are normalised against size() before the implementation's delete_rows_ sees them.
    void delete_row(std::int64_t row);
    void delete_rows(const std::vector<std::int64_t>& rows);
    void delete_rows(std::int64_t begin, std::int64_t end);

    heimdall::column_view& column(int position) final { return writable_column(position); }
    const heimdall::column_view& column(int position) const final { return writable_column(position); }
    virtual heimdall::column& writable_column(int position) = 0;
    virtual const heimdall::column& writable_column(int position) const = 0;

protected:
    // The normalised rows to delete, in the caller's order.
    virtual void delete_rows_(std::vector<std::int64_t> rows) = 0;
};

}  // namespace heimdall
