// Errors of the columns of a data container.
#pragma once

#include "log/ops/dataset.hpp"

#include <cstdint>
#include <string_view>

namespace velari {

// "The update for column '<name>' from <begin> to <end> has a different length: <length>"
struct uneven_update_exception : exception {
    uneven_update_exception(std::string_view column, std::int64_t begin, std::int64_t end, std::uint64_t length)
        : exception("The update for column '{}' from {} to {} has a different length: {}", column, begin, end,
                    length) {}
};

}  // namespace velari
