// Bytes owned by someone else (storage reads, decoded samples, mapped files) presented as arrays
// without copying: a run of elements of one dtype, a dense row-major array of any shape, and the
// buffer arrays of packed buffers in header form (ragged arrays and struct columns), whose entries
// are read out of the shared buffer when asked for. Rows, ranges and iterators are views sharing
// the same owner.
#pragma once

#include "nd/array.hpp"
#include "nd/io/packed.hpp"
#include "runtime/base/buffer.hpp"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace nd {

// A run of bytes with a shared owner; arrays made from it keep the owner alive.
using shared_bytes = base::read_buffer;

namespace impl {

// A packed buffer in header form: entry i is element i, read from its byte range each time it is
// asked for. Copies share the parsed header and the buffer.
class full_buffer_array {
public:
    // Parse the header from the buffer's first byte; damaged bytes fail with nd::exception.
    full_buffer_array(shared_bytes buffer, nd::dtype dtype);

    // Element i (nd::index_out_of_bounds outside the entries).
    array element(std::int64_t i) const;
    const array_header& header() const noexcept { return state_->header; }
    nd::dtype dtype() const noexcept { return state_->dtype; }

    qen::shape shape() const { return qen::shape{static_cast<std::int64_t>(state_->header.shapes.size())}; }
    template <class U>
    U raw(std::int64_t i) const {
        return element(i).template value<U>(0);
    }
    array subscript(std::int64_t i) const { return element(i); }

private:
    struct state {
        array_header header;
        shared_bytes buffer;
        nd::dtype dtype;
    };
    std::shared_ptr<const state> state_;
};

// A struct column stored field by field: row i is the dict of row i of every field. Each field's
// column is read once, when the array is made, and shared by copies.
class object_buffer_array {
public:
    // Parse the header (fields section included) from the buffer's first byte and read the
    // fields' columns; damaged bytes fail with nd::exception.
    object_buffer_array(shared_bytes buffer, std::uint64_t row_count);

    // Row i as a dict scalar (nd::index_out_of_bounds outside the rows). A field whose column
    // has no row i is absent from that row's dict.
    array row(std::int64_t i) const;
    const array_header& header() const noexcept { return state_->header; }
    std::uint64_t row_count() const noexcept { return state_->row_count; }

    qen::shape shape() const { return qen::shape{static_cast<std::int64_t>(state_->row_count)}; }
    template <class U>
    U raw(std::int64_t) const {
        throw_non_numeric(nd::dtype::object);
    }
    array subscript(std::int64_t i) const { return row(i); }

private:
    struct state {
        array_header header;
        shared_bytes buffer;
        std::uint64_t row_count = 0;
        std::vector<std::pair<std::string, array>> columns;  // by name in byte order, one per name
    };
    std::shared_ptr<const state> state_;
};

// Entry k of a header read from its bytes as dtype d: a struct buffer (object entries of struct
// headers), a nested full buffer (nested flag 1), a dict list (other object entries: one dict
// gives a dict scalar, any other count a one-dimensional array), or an array of the entry's shape
// over the bytes. Damaged bytes fail with nd::exception.
array entry_to_array(const array_header& header, const shared_bytes& entry, nd::dtype d, std::size_t k);

// The complete shape: a dynamic array's first extent followed by the shape of its row 0.
inline qen::shape full_shape(const array& a) { return nd::full_shape(a); }

}  // namespace impl

// The dynamic array over a full buffer: one dimension more than its first entry.
array make_full_buffer_array(impl::full_buffer_array&& a);
// The dynamic object array over a struct buffer: one dimension, one dict per row.
array make_object_buffer_array(impl::object_buffer_array&& a);

// An array over the bytes: dtype object gives the None array (no bytes) or a dictionary scalar
// over one serialised dictionary; numeric dtypes need exactly volume x width bytes.
array make_buffer_array(base::read_buffer bytes, const qen::shape& shape, nd::dtype dtype);
// A one-dimensional array over the bytes (trailing bytes that make no whole element are ignored).
// Object arrays are never built over raw bytes.
array make_flat_buffer_array(base::read_buffer bytes, nd::dtype dtype);

// A dictionary that keeps the JSON text of one object and parses it when used.
dict make_unsafe_serialized_dict(base::read_buffer text);

}  // namespace nd
