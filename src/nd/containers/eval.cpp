#include "nd/containers/eval.hpp"

#include "nd/cast/cast.hpp"
#include "nd/containers/chained_eval_array.hpp"
#include "nd/impl/dense_array.hpp"
#include "nd/impl/dynamic_array.hpp"

#include <boost/container/vector.hpp>

#include <algorithm>
#include <cstring>

namespace nd {
namespace impl {
namespace {

// A row's shape: inline values have none, null rows fail.
qen::shape row_shape_of(const array& row) {
    if (row.is_null()) {
        throw invalid_operation("Null array");
    }
    return row.shape();
}

qen::shape shape_with_rows(std::int64_t rows, const qen::shape& row) {
    qen::shape::extents_type extents{rows};
    for (std::size_t k = 0; k < row.size(); ++k) {
        extents.push_back(row[k]);
    }
    return qen::shape(std::span<const std::int64_t>(extents.data(), extents.size()));
}

// Rows whose memory outlives the row values themselves: views sharing one owner. Only such rows
// may back a view of the evaluated array; any other row's bytes may live in the temporary row.
bool rows_share_owner(const std::vector<array>& rows) {
    const auto* first = impl_cast<std_span_array_nd>(rows[0]);
    if (first == nullptr || first->bytes.owner == nullptr) {
        return false;
    }
    for (std::size_t i = 1; i < rows.size(); ++i) {
        const auto* view = impl_cast<std_span_array_nd>(rows[i]);
        if (view == nullptr || view->bytes.owner != first->bytes.owner) {
            return false;
        }
    }
    return true;
}

// Rows evaluated one by one, each converted to the array's dtype, copied after one another.
array eval_dense(nd::dtype d, const qen::shape& shape, const std::vector<array>& rows) {
    if (!is_numeric(d)) {
        throw unknown_dtype();
    }
    return visit_numeric(d, [&]<class T>() {
        const std::size_t count = static_cast<std::size_t>(shape.volume());
        const std::size_t per_row = rows.empty() ? 0 : count / rows.size();
        boost::container::vector<T> elements(count, boost::container::default_init);
        auto* out = reinterpret_cast<std::uint8_t*>(elements.data());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            array e = eval(rows[i]);
            if (e.dtype() != d) {
                e = eval(cast(d, std::move(e)));
            }
            if (e.is_null()) {
                throw invalid_operation("Null array");
            }
            const byte_span bytes = e.data();
            if (bytes.size() != per_row * sizeof(T)) {
                throw invalid_dynamic_eval_shapes_missmatch();
            }
            if (!bytes.empty()) {
                std::memcpy(out + i * per_row * sizeof(T), bytes.data(), bytes.size());
            }
        }
        return array::from_vector_with_shape(std::move(elements), shape);
    });
}

}  // namespace

std::vector<array> rows_of(const array& a) {
    const std::int64_t n = a.size();
    std::vector<array> rows;
    rows.reserve(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) {
        rows.push_back(a[i]);
    }
    return rows;
}

qen::shape dynamic_eval_shape(const std::vector<array>& rows) {
    if (rows.empty()) {
        return qen::shape{0};
    }
    const qen::shape first = row_shape_of(rows[0]);
    for (std::size_t i = 1; i < rows.size(); ++i) {
        if (!(row_shape_of(rows[i]) == first)) {
            throw invalid_dynamic_eval_shapes_missmatch();
        }
    }
    return shape_with_rows(static_cast<std::int64_t>(rows.size()), first);
}

qen::shape dynamic_eval_shape(const array& a) { return dynamic_eval_shape(rows_of(a)); }

const std::uint8_t* contiguous_subarray_data(const std::vector<array>& rows) {
    if (rows.empty() || !rows[0].is_packed()) {
        return nullptr;
    }
    const byte_span first = rows[0].data();
    const std::uint8_t* end = first.data() + first.size();
    for (std::size_t i = 1; i < rows.size(); ++i) {
        if (!rows[i].is_packed()) {
            return nullptr;
        }
        const byte_span bytes = rows[i].data();
        if (bytes.data() != end) {
            return nullptr;
        }
        end = bytes.data() + bytes.size();
    }
    return first.data();
}

array make_chained_eval_array(array source, array first, qen::shape shape, std::uint64_t byte_size) {
    const nd::dtype d = source.dtype();
    auto state = std::make_shared<chained_eval_array::holder>(
        chained_eval_array::holder{std::move(source), std::move(first)});
    if (state->first.is_null()) {
        throw invalid_operation("Null array");
    }
    // Taken from the kept row, so that an inline row's bytes are those inside the state.
    const std::uint8_t* data = state->first.data().data();
    metadata meta;
    meta.ndim = static_cast<std::uint8_t>(shape.size());
    meta.dtype = d;
    meta.is_packed = true;
    chained_eval_array impl;
    impl.bytes = contiguous_bytes{std::move(state), data, static_cast<std::size_t>(byte_size)};
    impl.shape_ = std::move(shape);
    impl.dtype_ = d;
    return array::from_impl(std::move(impl), meta);
}

}  // namespace impl

array eval(array a) {
    if (a.is_null()) {
        throw invalid_operation("Can't eval null array");
    }
    if (a.is_packed()) {
        return a;
    }
    if (a.has_eval()) {
        return a.holder()->eval();
    }
    if (is_non_numeric(a.dtype())) {
        throw invalid_dynamic_eval();
    }
    const qen::shape shape = a.shape();
    if (shape.is_scalar()) {
        if (!is_numeric(a.dtype())) {
            throw unknown_dtype();
        }
        return visit_numeric(a.dtype(), [&]<class T>() { return array::scalar<T>(a.value<T>(0)); });
    }
    const std::int64_t n = shape.size() == 0 ? 0 : shape[0];
    if (n == 0) {
        if (!is_numeric(a.dtype())) {
            throw unknown_dtype();
        }
        return visit_numeric(a.dtype(), [&]<class T>() {
            return array::from_vector_with_shape(boost::container::vector<T>(), shape);
        });
    }
    std::vector<array> rows = impl::rows_of(a);
    bool ragged = false;
    for (const array& row : rows) {
        if (row.is_none()) {
            throw invalid_dynamic_eval();
        }
        ragged = ragged || row.is_dynamic();
    }
    if (ragged) {
        // Ragged rows are evaluated first; they become one dense array when they share a shape.
        std::vector<array> evaluated;
        evaluated.reserve(rows.size());
        for (array& row : rows) {
            evaluated.push_back(eval(std::move(row)));
        }
        return eval(make_dynamic_array(std::move(evaluated)));
    }
    const qen::shape full = impl::dynamic_eval_shape(rows);
    const nd::dtype d = a.dtype();
    if (is_numeric(d)) {
        const auto width = static_cast<std::uint64_t>(dtype_size(d));
        const auto byte_size = static_cast<std::uint64_t>(full.volume()) * width;
        const std::uint8_t* start = impl::contiguous_subarray_data(rows);
        // A view is safe only over memory the kept rows keep alive: one row (kept itself), or
        // views that share one owner; and only when the rows hold exactly the elements.
        const std::uint64_t row_bytes = byte_size / rows.size();
        const bool exact = std::all_of(rows.begin(), rows.end(), [&](const array& r) {
            return r.dtype() == d && r.is_packed() && r.data().size() == row_bytes;
        });
        if (start != nullptr && exact && (rows.size() == 1 || impl::rows_share_owner(rows))) {
            return impl::make_chained_eval_array(std::move(a), std::move(rows[0]), full, byte_size);
        }
    }
    return impl::eval_dense(d, full, rows);
}

}  // namespace nd
