// The data container's schema handle: an immutable list of column definitions, swapped whole at
// every column change so that readers holding the previous list keep a consistent one.
#pragma once

#include "views/dataset_view.hpp"

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace velari {

class data_container;

// One column's definition, detached from later schema changes.
struct column_definition {
    heimdall::column_definition_view definition;
    data_container* container = nullptr;
};

class schema {
public:
    schema(data_container* container, std::shared_ptr<heimdall::schema_view> view)
        : container_(container), view_(std::move(view)) {}

    // The column named exactly `name`; heimdall::column_does_not_exist when there is none.
    column_definition operator[](std::string_view name) const;
    std::vector<column_definition> columns() const;
    // Swap in a schema without the columns of this id (all of them).
    void remove_column(std::uint32_t id);
    // Swap in another schema.
    void set_view(std::shared_ptr<heimdall::schema_view> view) { view_ = std::move(view); }

    const std::shared_ptr<heimdall::schema_view>& view() const noexcept { return view_; }
    data_container* container() const noexcept { return container_; }

private:
    data_container* container_;
    std::shared_ptr<heimdall::schema_view> view_;
};

}  // namespace velari
