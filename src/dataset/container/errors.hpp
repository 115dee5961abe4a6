// Errors of the data container's writes.
#pragma once

#include "log/ops/dataset.hpp"

#include <cstdint>
#include <string_view>

namespace velari {

// "Column '<name>' is missing the value in append dict and do not have default value specified."
struct column_missing_append_value_exception : exception {
    explicit column_missing_append_value_exception(std::string_view column)
        : exception("Column '{}' is missing the value in append dict and do not have default value specified.",
                    column) {}
};

// "Invalid value for column '<name>'. Reason - '<reason>'"
struct invalid_column_value_exception : exception {
    invalid_column_value_exception(std::string_view column, std::string_view reason)
        : exception("Invalid value for column '{}'. Reason - '{}'", column, reason) {}
};

// "The columns '<a>' and '<b>' have different lengths: <n> vs <m>"
struct uneven_columns_exception : exception {
    uneven_columns_exception(std::string_view first, std::string_view other, std::uint64_t first_length,
                             std::uint64_t other_length)
        : exception("The columns '{}' and '{}' have different lengths: {} vs {}", first, other, first_length,
                    other_length) {}
};

// "Column '<name>' already exists"
struct column_already_exists : exception {
    explicit column_already_exists(std::string_view column) : exception("Column '{}' already exists", column) {}
};

// "Index '<type>' already exists for column '<name>'"
struct index_already_exists : exception {
    index_already_exists(std::string_view index, std::string_view column)
        : exception("Index '{}' already exists for column '{}'", index, column) {}
};

// "Can not set creds key '<key>' to dataset '<url>' which is not connected to Norvane platform"
struct invalid_creds_key_assignment : exception {
    invalid_creds_key_assignment(std::string_view key, std::string_view url)
        : exception("Can not set creds key '{}' to dataset '{}' which is not connected to Norvane platform", key, url) {}
};

// "Can not set creds key '<key>' to dataset at it already has assigned key another key '<stored>'"
struct creds_key_already_assigned : exception {
    creds_key_already_assigned(std::string_view key, std::string_view stored)
        : exception("Can not set creds key '{}' to dataset at it already has assigned key another key '{}'", key,
                    stored) {}
};

// An index the column's type does not allow.
struct invalid_index_creation : exception {
    using exception::exception;
};

}  // namespace velari
