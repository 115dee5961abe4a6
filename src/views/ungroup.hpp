// Ungrouping of datasets whose rows are groups (the output of grouping): flatten every group
// into one row per item, or cut every group into smaller groups. The query executor's UNGROUP BY
// calls these once per dataset of its table. The first group column of a dataset (in column
// order) decides the item rows and the new lengths for all of its group columns.
#pragma once

#include "views/chained.hpp"

namespace heimdall_common {

// One row per item of the first group column's groups: group columns become their item columns,
// the other columns repeat their group's value on each item row, and a last column
// "frame_number" (int64) holds each row's position inside its group. Without a group column the
// item rows are none.
std::shared_ptr<heimdall::dataset_view> ungroup_by_axis(std::shared_ptr<heimdall::dataset_view> source);

// Every group of length G cut into count groups of G / count items, the last taking the rest;
// only group columns are kept. count 1 (or a dataset without columns) returns source itself.
// Throws heimdall_common::exception "Split should be positive number." for count < 1 and
// "The source dataset is not a group." when no column is a group column.
std::shared_ptr<heimdall::dataset_view> split_by_number(std::shared_ptr<heimdall::dataset_view> source,
                                                        std::int64_t count);

// Every group cut into runs of the given lengths, in order, while they fit inside the group; the
// rest of the group follows as one more group. Only group columns are kept; a dataset without
// columns is returned itself. Throws heimdall_common::exception for an empty list ("Lengths
// array should not be empty."), a negative length, or no group column.
std::shared_ptr<heimdall::dataset_view> split_by_lengths(std::shared_ptr<heimdall::dataset_view> source,
                                                         const std::vector<long long>& lengths);

}  // namespace heimdall_common
