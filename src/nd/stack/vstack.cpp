#include "nd/stack/vstack.hpp"

#include "nd/impl/buffer_array.hpp"
#include "nd/impl/dynamic_array.hpp"

#include <algorithm>
#include <memory>

namespace nd {

namespace {

// Rows of several arrays of one dtype and one row shape, read through the member that holds them.
struct vstacked_list_array {
    struct payload {
        std::vector<array> arrays;
        std::vector<std::int64_t> row_offsets;  // first row of each member
        qen::shape shape;
        std::int64_t row_size = 1;
    };
    std::shared_ptr<const payload> p;

    qen::shape shape() const { return p->shape; }

    template <class U>
    U raw(std::int64_t i) const {
        const std::int64_t row = i / p->row_size;
        const std::size_t k = member_(row);
        const std::int64_t local = (row - p->row_offsets[k]) * p->row_size + i % p->row_size;
        return p->arrays[k].holder()->template raw<U>(local);
    }

    dict dict_value(std::int64_t i) const {
        const std::int64_t row = i / p->row_size;
        const std::size_t k = member_(row);
        return p->arrays[k].value<dict>((row - p->row_offsets[k]) * p->row_size + i % p->row_size);
    }

    array subscript(std::int64_t row) const {
        const std::size_t k = member_(row);
        return p->arrays[k][row - p->row_offsets[k]];
    }

    // The members' elements back to back (numeric dtypes only: the stack sets the flags then).
    void copy_data(std::span<std::uint8_t> target) const {
        const std::int64_t width = dtype_size(p->arrays.front().dtype());
        std::size_t at = 0;
        for (const auto& member : p->arrays) {
            const auto bytes = static_cast<std::size_t>(member.size() * p->row_size * width);
            nd::copy_data(member, target.subspan(at, bytes));
            at += bytes;
        }
    }

    array eval() const {
        const auto d = p->arrays.front().dtype();
        auto bytes = std::make_shared<std::vector<std::uint8_t>>(
            static_cast<std::size_t>(p->shape.volume() * dtype_size(d)));
        copy_data(*bytes);
        return make_buffer_array(base::read_buffer(std::move(bytes)), p->shape, d);
    }

private:
    std::size_t member_(std::int64_t row) const {
        const auto it = std::upper_bound(p->row_offsets.begin(), p->row_offsets.end(), row);
        return static_cast<std::size_t>(it - p->row_offsets.begin()) - 1;
    }
};

}  // namespace

array vstack(std::vector<array> arrays) {
    if (arrays.empty()) {
        return {};
    }
    for (const auto& a : arrays) {
        if (a.is_null()) {
            impl::throw_null_array();
        }
        if (a.dtype() != arrays.front().dtype()) {
            throw stack_exception("Can't stack arrays with different dtypes.");
        }
        if (a.shape().empty()) {
            throw stack_exception("Can't stack scalar arrays.");
        }
    }
    if (arrays.size() == 1) {
        return std::move(arrays.front());
    }
    const qen::shape first_shape = arrays.front().shape();
    const qen::shape row_shape = first_shape.row_shape();
    bool uniform = true;
    for (const auto& a : arrays) {
        if (a.is_dynamic() || a.kind() == storage_kind::inline_value || a.shape().row_shape() != row_shape ||
            a.ndim() != arrays.front().ndim()) {
            uniform = false;
            break;
        }
    }
    if (!uniform) {
        std::vector<array> rows;
        for (const auto& a : arrays) {
            const std::int64_t n = a.size();
            for (std::int64_t i = 0; i < n; ++i) {
                rows.push_back(a[i]);
            }
        }
        return make_dynamic_array(std::move(rows));
    }
    auto p = std::make_shared<vstacked_list_array::payload>();
    std::int64_t rows = 0;
    for (auto& a : arrays) {
        const std::int64_t n = a.size();
        if (n == 0) {
            continue;
        }
        p->row_offsets.push_back(rows);
        rows += n;
        p->arrays.push_back(std::move(a));
    }
    if (p->arrays.empty()) {
        return std::move(arrays.front());
    }
    if (p->arrays.size() == 1) {
        return p->arrays.front();
    }
    p->shape = first_shape.with_front(rows);
    p->row_size = std::max<std::int64_t>(1, row_shape.volume());
    metadata meta;
    meta.ndim = static_cast<std::uint8_t>(p->shape.size());
    meta.dtype = p->arrays.front().dtype();
    // Numeric stacks lay their members out in one copy each; others take the generic row path.
    meta.has_eval = !is_non_numeric(meta.dtype) && meta.dtype != dtype::unknown;
    meta.has_copy_data = meta.has_eval;
    return array::from_impl(vstacked_list_array{std::move(p)}, meta);
}

}  // namespace nd
