#include "log/ops/schema.hpp"

#include <algorithm>

namespace velari {

column_definition schema::operator[](std::string_view name) const {
    return {heimdall::find_column_definition(view_->columns, name), container_};
}

std::vector<column_definition> schema::columns() const {
    std::vector<column_definition> listed;
    listed.reserve(view_->columns.size());
    for (const auto& definition : view_->columns) {
        listed.push_back({definition, container_});
    }
    return listed;
}

void schema::remove_column(std::uint32_t id) {
    auto kept = view_->columns;
    std::erase_if(kept, [&](const heimdall::column_definition_view& definition) {
        return static_cast<std::uint32_t>(definition.id) == id;
    });
    view_ = std::make_shared<heimdall::schema_view>(heimdall::schema_view{std::move(kept)});
}

}  // namespace velari
