#include "nd/containers/eval.hpp"
#include "nd/dict.hpp"

#include <fmt/format.h>

#include <cstring>
#include <new>

namespace nd {
namespace {

// Width of one element in the destination: numbers by their dtype, dictionaries and byte
// strings as one handle each.
std::size_t element_width_of(nd::dtype d) {
    if (d == dtype::object) {
        return sizeof(dict);
    }
    if (d == dtype::bytes) {
        return sizeof(std::span<const std::uint8_t>);
    }
    if (!is_numeric(d)) {
        throw unknown_dtype();
    }
    return dtype_size(d);
}

// Move `length` element bytes; dictionary handles are copied as new owners of their
// dictionaries, into memory the caller zero-filled.
void copy_elements(nd::dtype d, const std::uint8_t* from, std::size_t length, std::span<std::uint8_t> target) {
    impl::check_copy_room(length, target);
    if (length == 0) {
        return;
    }
    if (d != dtype::object) {
        std::memmove(target.data(), from, length);
        return;
    }
    if (reinterpret_cast<std::uintptr_t>(target.data()) % alignof(dict) != 0 ||
        reinterpret_cast<std::uintptr_t>(from) % alignof(dict) != 0 || length % sizeof(dict) != 0) {
        throw invalid_operation("Dictionary handles must be copied between aligned whole handles.");
    }
    const auto* source = reinterpret_cast<const dict*>(from);
    for (std::size_t i = 0; i < length / sizeof(dict); ++i) {
        new (target.data() + i * sizeof(dict)) dict(source[i]);
    }
}

}  // namespace

void impl::check_copy_room(std::size_t needed, std::span<std::uint8_t> target) {
    if (needed > target.size()) {
        throw invalid_operation(fmt::format("Can't copy {} bytes of array data into {} bytes.", needed, target.size()));
    }
}

void copy_data(const array& a, std::span<std::uint8_t> target) {
    if (a.is_null()) {
        return;
    }
    if (a.is_packed()) {
        const byte_span bytes = a.data();
        copy_elements(a.dtype(), bytes.data(), bytes.size(), target);
        return;
    }
    if (a.has_copy_data()) {
        a.holder()->copy_data(target);
        return;
    }
    if (a.dtype() == dtype::str) {
        throw invalid_dynamic_eval();
    }
    const qen::shape shape = a.shape();
    if (shape.size() == 0 || shape[0] == 0) {
        return;
    }
    // The rows stay alive until the copy is done, so a joint block may be read in one move.
    const std::vector<array> rows = impl::rows_of(a);
    const qen::shape full = impl::dynamic_eval_shape(rows);
    const std::size_t width = element_width_of(a.dtype());
    const std::size_t count = static_cast<std::size_t>(full.volume());
    impl::check_copy_room(count * width, target);
    if (const std::uint8_t* start = impl::contiguous_subarray_data(rows); start != nullptr) {
        std::size_t joint = 0;
        for (const array& row : rows) {
            joint += row.data().size();
        }
        if (joint == count * width) {
            copy_elements(a.dtype(), start, joint, target);
            return;
        }
    }
    const std::size_t row_bytes = count / rows.size() * width;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        copy_data(rows[i], target.subspan(i * row_bytes, row_bytes));
    }
}

}  // namespace nd
