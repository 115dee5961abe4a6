// The evaluated form of an array whose rows are packed views lying back to back in memory that
// one owner keeps alive: the joint block exposed as one packed array, without a copy. The
// shared state keeps the source and its row 0, and so the memory, alive.
#pragma once

#include "nd/array.hpp"
#include "nd/impl/contiguous.hpp"

namespace nd::impl {

struct chained_eval_array : contiguous_array<chained_eval_array> {
    struct holder {
        array source;
        array first;
    };

    contiguous_bytes bytes;
    qen::shape shape_;
    nd::dtype dtype_ = nd::dtype::unknown;
};

// View `byte_size` bytes from the data of source's row `first` as an array of `shape`.
array make_chained_eval_array(array source, array first, qen::shape shape, std::uint64_t byte_size);

}  // namespace nd::impl
