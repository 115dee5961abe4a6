// Writer of packed array bytes.
#include "nd/io/packed.hpp"

#include "nd/cast/cast.hpp"
#include "nd/impl/dynamic_array.hpp"

#include <bit>
#include <map>
#include <optional>
#include <set>

namespace nd {

static_assert(std::endian::native == std::endian::little, "packed array bytes are little-endian");

namespace {

class output {
public:
    explicit output(std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}

    std::uint64_t size() const noexcept { return bytes_.size(); }
    template <class T>
    void put(T value) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(&value);
        bytes_.insert(bytes_.end(), p, p + sizeof(T));
    }
    void put_bytes(byte_span data) { bytes_.insert(bytes_.end(), data.begin(), data.end()); }
    void put_string(std::string_view text) {
        put<std::uint64_t>(text.size());
        put_bytes({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    }
    void put_shape(const qen::shape& shape) {
        put<std::uint64_t>(shape.size());
        for (std::size_t k = 0; k < shape.size(); ++k) {
            put<std::int64_t>(shape[k]);
        }
    }
    void patch(std::uint64_t position, std::uint64_t value) { std::memcpy(bytes_.data() + position, &value, 8); }

private:
    std::vector<std::uint8_t>& bytes_;
};

std::pair<array, bool> try_eval(const array& a) {
    if (a.is_dynamic() && !a.is_null() && a.size() == 0) {
        return {array(), false};  // no row tells the shape of the rows: keep the dynamic layout
    }
    try {
        return {eval(a), true};
    } catch (const invalid_dynamic_eval&) {
        return {array(), false};
    }
}

std::int64_t first_extent(const qen::shape& shape) { return shape.empty() ? 0 : shape.front(); }

// A sub-array as it will be stored: evaluated (flag 0, data only) or a nested dynamic body.
struct stored_row {
    array value;
    bool is_static;
    qen::shape shape;
    std::vector<dict> dicts;  // object rows: the dictionaries (texts or columns)
};

// The dictionaries of a one-dimensional list of dictionary scalars, or nothing.
std::optional<std::vector<dict>> dict_list(const array& a) {
    if (a.is_null() || a.dtype() != dtype::object || a.is_none()) {
        return std::nullopt;
    }
    std::vector<dict> out;
    if (a.is_scalar()) {
        out.push_back(eval(a).value<dict>(0));
        return out;
    }
    if (a.ndim() != 1) {
        return std::nullopt;
    }
    for (std::int64_t i = 0, n = a.size(); i < n; ++i) {
        const array row = a[i];
        if (row.is_null() || row.is_none() || row.dtype() != dtype::object || row.ndim() != 0) {
            return std::nullopt;
        }
        out.push_back(row.value<dict>(0));
    }
    return out;
}

// Dictionaries can be stored column by column when they share one key set, every key's values
// share one dtype (no None), and dictionary values are columnar themselves.
bool columnar_eligible(const std::vector<dict>& dicts) {
    if (dicts.empty()) {
        return true;
    }
    for (const dict& d : dicts) {
        if (d.is_null()) {
            return false;
        }
    }
    const std::vector<std::string> first_keys = dicts.front().keys();
    const std::set<std::string> keys(first_keys.begin(), first_keys.end());
    for (const dict& d : dicts) {
        const std::vector<std::string> k = d.keys();
        if (k.size() != keys.size() || std::set<std::string>(k.begin(), k.end()) != keys) {
            return false;
        }
    }
    for (const std::string& key : keys) {
        std::vector<array> values;
        for (const dict& d : dicts) {
            values.push_back(d.at(key));
            const array& v = values.back();
            if (v.is_null() || v.is_none() || v.dtype() != values.front().dtype()) {
                return false;
            }
        }
        if (values.front().dtype() == dtype::object) {
            const auto nested = dict_list(make_dynamic_array(std::move(values)));
            if (!nested || !columnar_eligible(*nested)) {
                return false;
            }
        }
    }
    return true;
}

void write_texts(output& out, const std::vector<dict>& dicts) {
    out.put<std::uint64_t>(dicts.size());
    for (const dict& d : dicts) {
        out.put_string(d.is_null() ? std::string("{}") : d.to_json_string());
    }
}

std::vector<dict> packed_dicts(const array& evaluated) {
    std::vector<dict> out;
    if (!evaluated.is_none()) {
        for (std::int64_t i = 0, n = static_cast<std::int64_t>(evaluated.data().size() / sizeof(dict)); i < n; ++i) {
            out.push_back(evaluated.value<dict>(i));
        }
    }
    return out;
}

std::uint64_t write_columnar(output& out, const std::vector<dict>& dicts);
std::uint64_t write_plain(output& out, const array& a);
std::uint64_t write_object_plain(output& out, const array& a);

// The tables and data area of a dynamic body over stored rows; returns the data-area start.
std::uint64_t write_rows(output& out, const std::vector<stored_row>& rows) {
    out.put<std::uint64_t>(rows.size());
    for (const stored_row& r : rows) {
        out.put_shape(r.shape);
    }
    out.put<std::uint64_t>(rows.size());
    for (const stored_row& r : rows) {
        out.put<std::uint8_t>(r.is_static ? 0 : 1);
    }
    out.put<std::uint64_t>(rows.size() + 1);
    const std::uint64_t offsets = out.size();
    for (std::size_t i = 0; i <= rows.size(); ++i) {
        out.put<std::uint64_t>(0);
    }
    const std::uint64_t data = out.size();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const stored_row& r = rows[i];
        out.patch(offsets + 8 * i, out.size() - data);
        if (r.value.dtype() == dtype::object) {
            if (r.is_static) {
                write_texts(out, r.dicts);
            } else {
                write_columnar(out, r.dicts);
            }
        } else if (r.is_static) {
            out.put_bytes(r.value.data());
        } else {
            write_plain(out, r.value);
        }
    }
    out.patch(offsets + 8 * rows.size(), out.size() - data);
    return data;
}

// A non-object sub-array, converted to the enclosing dtype so that it reads back as one.
stored_row numeric_row(array row, nd::dtype d) {
    if (row.dtype() != d && !row.is_none()) {
        if (!is_numeric(row.dtype()) || !is_numeric(d)) {
            throw exception("Can't pack a {} sub-array into a {} array.", dtype_name(row.dtype()), dtype_name(d));
        }
        row = cast(d, std::move(row));
    }
    auto [evaluated, ok] = try_eval(row);
    if (ok) {
        qen::shape shape = evaluated.shape();
        return {std::move(evaluated), true, std::move(shape), {}};
    }
    qen::shape shape = row.shape();
    return {std::move(row), false, std::move(shape), {}};
}

std::uint64_t write_plain(output& out, const array& a) {
    std::vector<stored_row> rows;
    for (std::int64_t i = 0, n = first_extent(a.shape()); i < n; ++i) {
        rows.push_back(numeric_row(a[i], a.dtype()));
    }
    return write_rows(out, rows);
}

// Object sub-arrays: texts (one dictionary reads back as a scalar, m != 1 as a list of m), or
// the column-wise body for a list of one dictionary. Deeper nestings are refused rather than
// stored in a form that reads back differently.
stored_row object_row(const array& row) {
    if (row.is_none()) {
        return {row, true, row.shape(), {}};
    }
    auto dicts = dict_list(row);
    if (!dicts) {
        throw exception("Can't pack object arrays nested deeper than lists of dictionaries.");
    }
    const qen::shape shape = row.is_scalar() ? qen::shape() : row.shape();
    const bool single_in_list = !row.is_scalar() && dicts->size() == 1;
    if (single_in_list && columnar_eligible(*dicts)) {
        return {row, false, shape, std::move(*dicts)};
    }
    return {row, true, shape, std::move(*dicts)};
}

std::uint64_t write_object_plain(output& out, const array& a) {
    std::vector<stored_row> rows;
    for (std::int64_t i = 0, n = first_extent(a.shape()); i < n; ++i) {
        rows.push_back(object_row(a[i]));
    }
    return write_rows(out, rows);
}

// Keys in byte order with the dtype of their values, then one column per key.
std::uint64_t write_columnar(output& out, const std::vector<dict>& dicts) {
    std::map<std::string, std::vector<array>> columns;
    for (const dict& d : dicts) {
        for (const std::string& key : d.keys()) {
            columns[key].push_back(d.at(key));
        }
    }
    out.put<std::uint64_t>(columns.size());
    std::vector<stored_row> rows;
    for (auto& [key, values] : columns) {
        const nd::dtype d = values.front().dtype();
        out.put_string(key);
        out.put<std::uint8_t>(code(d));
        array column = make_dynamic_array(std::move(values));
        if (d == dtype::object) {
            auto nested = dict_list(column);
            qen::shape shape = column.shape();
            rows.push_back({std::move(column), false, std::move(shape), std::move(*nested)});
        } else {
            rows.push_back(numeric_row(std::move(column), d));
        }
    }
    return write_rows(out, rows);
}

}  // namespace

header_info array_serialize(const array& a, std::vector<std::uint8_t>& bytes, bool columnar) {
    output out(bytes);
    auto [evaluated, is_evaluated] = try_eval(a);
    const nd::dtype d = a.dtype();
    out.put<std::int32_t>(1);
    const std::uint64_t dynamic_at = out.size();
    out.put<std::uint8_t>(is_evaluated ? 0 : 1);
    out.put<std::uint8_t>(code(d));
    header_info info{{}, 0, is_evaluated, columnar};

    if (d != dtype::object) {
        if (is_evaluated) {
            info.shape = evaluated.shape();
            out.put_shape(info.shape);
            info.data_offset = out.size();
            out.put_bytes(evaluated.data());
        } else {
            info.shape = a.shape();
            info.data_offset = write_plain(out, a);
        }
        return info;
    }

    // Dictionaries: the static texts when the reader gets the same shape back from them, the
    // column-wise form when asked for and possible, else a dynamic body of rows.
    const auto dicts = is_evaluated ? std::optional(packed_dicts(evaluated)) : dict_list(a);
    const qen::shape shape = is_evaluated ? evaluated.shape() : a.shape();
    const bool texts_keep_shape =
        dicts && ((shape.is_scalar() && dicts->size() == 1) || (shape.size() == 1 && dicts->size() != 1)) &&
        (is_evaluated || !a.is_none());
    const bool none = is_evaluated && evaluated.is_none();
    if (!none && columnar && !(is_evaluated && texts_keep_shape) && dicts && shape.size() == 1 && columnar_eligible(*dicts)) {
        bytes[dynamic_at] = 1;
        out.put<std::uint8_t>(1);
        out.put<std::uint64_t>(dicts->size());
        info.shape = shape;
        info.evaluated = false;
        info.data_offset = write_columnar(out, *dicts);
        // The data area of the columns, counted from the start of the bytes.
        return info;
    }
    out.put<std::uint8_t>(0);
    if (none || texts_keep_shape) {
        bytes[dynamic_at] = 0;
        info.evaluated = true;
        info.shape = shape;
        out.put_shape(shape);
        info.data_offset = out.size();
        write_texts(out, none ? std::vector<dict>{} : *dicts);
        return info;
    }
    bytes[dynamic_at] = 1;
    info.evaluated = false;
    info.shape = a.shape();
    info.data_offset = write_object_plain(out, is_evaluated ? evaluated : a);
    return info;
}

}  // namespace nd
