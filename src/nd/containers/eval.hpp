// Evaluation of any array into packed form, and the two row tests it shares with the element
// copy: the shape seen through the rows, and the joint block of rows that lie back to back.
#pragma once

#include "nd/array.hpp"

#include <vector>

namespace nd::impl {

// The shape of a as seen through its rows: its row count followed by the shape of row 0.
// Rows of another shape fail with nd::invalid_dynamic_eval_shapes_missmatch.
qen::shape dynamic_eval_shape(const array& a);
// The same over rows already taken.
qen::shape dynamic_eval_shape(const std::vector<array>& rows);

// Start of the joint data block of `rows` when every row is packed and each begins where the
// previous one ends; null otherwise. The pointers are valid while the rows live.
const std::uint8_t* contiguous_subarray_data(const std::vector<array>& rows);

// Refuse a copy of `needed` bytes into a shorter target (nd::invalid_operation).
void check_copy_room(std::size_t needed, std::span<std::uint8_t> target);

// The rows of a along its first axis.
std::vector<array> rows_of(const array& a);

}  // namespace nd::impl
