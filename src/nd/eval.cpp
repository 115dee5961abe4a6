#include "nd/array.hpp"
#include "nd/impl/dense_array.hpp"

#include <algorithm>

namespace nd {

namespace {

template <class T>
void read_elements(const array& source, T* out, std::int64_t count) {
    if (source.is_packed() && source.dtype() == dtype_of<T> && source.kind() != storage_kind::null) {
        const byte_span bytes = source.data();
        if (bytes.size() >= static_cast<std::size_t>(count) * sizeof(T)) {
            std::memcpy(out, bytes.data(), static_cast<std::size_t>(count) * sizeof(T));
            return;
        }
    }
    for (std::int64_t i = 0; i < count; ++i) {
        out[i] = source.value<T>(i);
    }
}

// Rows of a dynamic array as one dense array; rows are converted to the array's dtype.
array eval_dynamic(const array& a) {
    const std::int64_t rows = a.size();
    std::vector<array> materialised;
    materialised.reserve(static_cast<std::size_t>(rows));
    qen::shape row_shape;
    for (std::int64_t k = 0; k < rows; ++k) {
        array row = a[k];
        if (row.is_null() || row.is_none() || row.is_dynamic()) {
            throw invalid_dynamic_eval();
        }
        qen::shape s = row.shape();
        if (k == 0) {
            row_shape = s;
        } else if (!(s == row_shape)) {
            throw invalid_dynamic_eval_shapes_missmatch();
        }
        materialised.push_back(std::move(row));
    }
    qen::shape::extents_type extents{rows};
    for (std::size_t k = 0; k < row_shape.size(); ++k) {
        extents.push_back(row_shape[k]);
    }
    const qen::shape shape(std::span<const std::int64_t>(extents.data(), extents.size()));
    const std::int64_t per_row = rows == 0 ? 0 : row_shape.volume();
    return visit_numeric(a.dtype(), [&]<class T>() {
        boost::container::vector<T> elements(static_cast<std::size_t>(rows * per_row));
        for (std::int64_t k = 0; k < rows; ++k) {
            read_elements(materialised[static_cast<std::size_t>(k)], elements.data() + k * per_row, per_row);
        }
        return array::from_vector_with_shape(std::move(elements), shape);
    });
}

}  // namespace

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
    if (a.is_dynamic()) {
        return eval_dynamic(a);
    }
    const qen::shape shape = a.shape();
    return visit_numeric(a.dtype(), [&]<class T>() {
        boost::container::vector<T> elements(static_cast<std::size_t>(shape.volume()));
        read_elements(a, elements.data(), static_cast<std::int64_t>(elements.size()));
        return array::from_vector_with_shape(std::move(elements), shape);
    });
}

void copy_data(const array& a, std::span<std::uint8_t> target) {
    if (a.is_null()) {
        throw invalid_operation("Null array");
    }
    if (a.is_packed()) {
        const byte_span bytes = a.data();
        if (target.size() < bytes.size()) {
            throw exception("Can't copy {} bytes of array data into {} bytes.", bytes.size(), target.size());
        }
        std::copy(bytes.begin(), bytes.end(), target.begin());
        return;
    }
    if (a.has_copy_data()) {
        a.holder()->copy_data(target);
        return;
    }
    visit_numeric(a.dtype(), [&]<class T>() {
        const std::int64_t count = a.volume();
        if (target.size() < static_cast<std::size_t>(count) * sizeof(T)) {
            throw exception("Can't copy {} bytes of array data into {} bytes.", count * sizeof(T), target.size());
        }
        for (std::int64_t i = 0; i < count; ++i) {
            const T v = a.value<T>(i);
            std::memcpy(target.data() + i * sizeof(T), &v, sizeof(T));
        }
    });
}

}  // namespace nd
