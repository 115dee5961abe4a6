#include "views/dataset_view.hpp"

#include "runtime/async/join.hpp"
#include "views/exception.hpp"

#include <algorithm>

namespace heimdall {

column_definition_view find_column_definition(std::span<const column_definition_view> definitions,
                                              std::string_view name) {
    const auto it = std::ranges::find_if(definitions, [&](const auto& d) { return d.name == name; });
    if (it == definitions.end()) {
        throw column_does_not_exist(name);
    }
    return *it;
}

column_definition_view find_column_definition(std::span<const column_definition_view> definitions, std::int32_t id) {
    const auto it = std::ranges::find_if(definitions, [&](const auto& d) { return d.id == id; });
    if (it == definitions.end()) {
        throw column_does_not_exist(id);
    }
    return *it;
}

std::shared_ptr<schema_view> dataset_view::schema() const {
    auto result = std::make_shared<schema_view>();
    const int count = columns_count();
    result->columns.reserve(static_cast<std::size_t>(count));
    for (int c = 0; c < count; ++c) {
        const auto& col = column(c);
        result->columns.push_back(column_definition_view{0, col.name(), col.type(), std::nullopt});
    }
    return result;
}

std::int64_t dataset_view::size() const {
    std::int64_t result = 0;
    for (int c = 0; c < columns_count(); ++c) {
        result = std::max(result, column(c).size());
    }
    return result;
}

const qen::json& dataset_view::metadata() const {
    static const qen::json empty = qen::json::object();
    return empty;
}

async::promise<void> dataset::set_row(std::int64_t row, const row_values& values) {
    std::vector<async::promise<void>> parts;
    for (const auto& [name, value] : values) {
        parts.push_back(set_value(row, name, value));
    }
    return async::combine_all(std::move(parts));
}

async::promise<void> dataset::set_rows(std::int64_t begin, std::int64_t end, const row_values& values) {
    std::vector<async::promise<void>> parts;
    for (const auto& [name, value] : values) {
        parts.push_back(set_values(begin, end, name, value));
    }
    return async::combine_all(std::move(parts));
}

void dataset::delete_row(std::int64_t row) { delete_rows_({normalize_index(row, size())}); }

void dataset::delete_rows(const std::vector<std::int64_t>& rows) {
    const std::int64_t n = size();
    std::vector<std::int64_t> normalised;
    normalised.reserve(rows.size());
    for (const auto row : rows) {
        normalised.push_back(normalize_index(row, n));
    }
    delete_rows_(std::move(normalised));
}

void dataset::delete_rows(std::int64_t begin, std::int64_t end) {
    const auto [b, e] = normalize_range(begin, end, size());
    std::vector<std::int64_t> rows;
    rows.reserve(static_cast<std::size_t>(e - b));
    for (auto r = b; r < e; ++r) {
        rows.push_back(r);
    }
    delete_rows_(std::move(rows));
}

}  // namespace heimdall
