#include "nd/array.hpp"

#include "nd/convert.hpp"
#include "nd/impl/contiguous.hpp"
#include "nd/impl/dense_array.hpp"

#include <bit>

namespace nd {

namespace impl {

void throw_not_implemented(std::string_view text) { throw invalid_operation(text); }
void throw_null_array() { throw invalid_operation("Null array"); }
void throw_out_of_bounds(std::int64_t index, std::int64_t size) { throw index_out_of_bounds(index, size); }
void throw_element_count(std::int64_t count, const qen::shape& shape) {
    throw invalid_operation(fmt::format("Can't make an array of shape {} from {} elements.", shape, count));
}

std::int64_t row_stride(const qen::shape& shape, nd::dtype dtype) {
    return shape.row_volume() * element_width(dtype);
}

array make_row(const std::shared_ptr<const void>& owner, const std::uint8_t* pointer, std::int64_t stride,
               const qen::shape& row_shape, nd::dtype dtype) {
    if (row_shape.is_scalar() && is_numeric(dtype)) {
        return visit_numeric(dtype, [&]<class T>() {
            if constexpr (std::is_same_v<T, bool>) {
                return array::scalar(*pointer != 0);  // any nonzero byte is true
            } else {
                T value;
                std::memcpy(&value, pointer, sizeof(T));
                return array::scalar(value);
            }
        });
    }
    return array::from_shared_data(owner, byte_span(pointer, static_cast<std::size_t>(stride)), row_shape, dtype);
}

iterator contiguous_bytes::begin(const qen::shape& shape, nd::dtype dtype) const {
    return iterator::span_position{owner, pointer, row_stride(shape, dtype), 0, shape.row_shape(), dtype};
}

iterator contiguous_bytes::end(const qen::shape& shape, nd::dtype dtype) const {
    const std::int64_t stride = row_stride(shape, dtype);
    const std::int64_t rows = shape.empty() ? 0 : shape.front();
    return iterator::span_position{owner, pointer + stride * rows, stride, rows, shape.row_shape(), dtype};
}

array contiguous_bytes::subscript(std::int64_t i, const qen::shape& shape, nd::dtype dtype) const {
    const std::int64_t stride = row_stride(shape, dtype);
    const std::int64_t rows = shape.empty() ? 0 : shape.front();
    if (i < 0 || i >= rows || static_cast<std::uint64_t>((i + 1) * stride) > length) {
        throw_out_of_bounds(i, rows);
    }
    return make_row(owner, pointer + i * stride, stride, shape.row_shape(), dtype);
}

array contiguous_bytes::range(std::int64_t first, std::int64_t last, const qen::shape& shape, nd::dtype dtype) const {
    const std::int64_t stride = row_stride(shape, dtype);
    const std::int64_t rows = shape.empty() ? 0 : shape.front();
    if (first < 0 || last < first || last > rows || static_cast<std::uint64_t>(last * stride) > length) {
        throw_out_of_bounds(first < 0 || last < first ? first : last, rows);
    }
    return array::from_shared_data(owner,
                                   byte_span(pointer + first * stride, static_cast<std::size_t>((last - first) * stride)),
                                   shape.with_front(last - first), dtype);
}

namespace {

// Walks an array by index: for implementations without their own iteration. Holds a share of
// the array, so an iterator of a temporary array stays valid.
class index_iterator final : public iterator::holder {
public:
    index_iterator(std::shared_ptr<const array> source, std::int64_t index)
        : source_(std::move(source)), index_(index) {}
    std::unique_ptr<holder> clone() const override { return std::make_unique<index_iterator>(*this); }
    array dereference() const override { return (*source_)[index_]; }
    void advance(std::int64_t count) override { index_ += count; }
    std::int64_t distance(const holder& other) const override {
        return index_ - dynamic_cast<const index_iterator&>(other).index_;
    }
    bool equals(const holder& other) const override {
        const auto* o = dynamic_cast<const index_iterator*>(&other);
        // begin() and end() hold copies of one array: positions compare by index.
        return o != nullptr && o->index_ == index_;
    }

private:
    std::shared_ptr<const array> source_;
    std::int64_t index_;
};

// The value of None arrays: a dtype and a number of dimensions, no elements.
struct none_array {
    nd::dtype dtype_;
    std::uint8_t ndim_;

    qen::shape shape() const {
        const std::vector<std::int64_t> zeros(ndim_, 0);
        return qen::shape(std::span<const std::int64_t>(zeros));
    }
    byte_span data() const noexcept { return {}; }
    template <class U>
    U raw(std::int64_t) const { return 0; }
    array subscript(std::int64_t) const { return array(); }
};

}  // namespace

}  // namespace impl

dict array::holder_::dict_value(std::int64_t) const { impl::throw_not_implemented("Can't convert array value to dict."); }

void array::copy_storage_(const array& other) {
    switch (meta_.kind) {
    case storage_kind::shared_holder: new (storage_) shared_type(*other.shared_()); break;
    case storage_kind::inline_holder: other.holder()->copy_to(storage_); break;
    default: std::memcpy(storage_, other.storage_, storage_size); break;
    }
}

void array::move_storage_(array&& other) noexcept {
    switch (meta_.kind) {
    case storage_kind::shared_holder: new (storage_) shared_type(std::move(*other.shared_())); break;
    case storage_kind::inline_holder: other.mutable_holder_()->move_to(storage_); break;
    default: std::memcpy(storage_, other.storage_, storage_size); break;
    }
}

void array::release_() noexcept {
    switch (meta_.kind) {
    case storage_kind::shared_holder: shared_()->~shared_type(); break;
    case storage_kind::inline_holder: mutable_holder_()->~holder_(); break;
    default: break;
    }
    meta_.kind = storage_kind::null;
}

array array::from_shared_data(std::shared_ptr<const void> owner, byte_span data, qen::shape shape, nd::dtype dtype) {
    metadata meta;
    meta.ndim = static_cast<std::uint8_t>(shape.size());
    meta.dtype = dtype;
    meta.is_packed = true;
    return from_impl(impl::std_span_array_nd({std::move(owner), data.data(), data.size()}, std::move(shape), dtype),
                     meta);
}

qen::shape array::shape() const {
    switch (meta_.kind) {
    case storage_kind::null: impl::throw_null_array();
    case storage_kind::inline_value: return qen::shape();
    default: return holder()->shape();
    }
}

bool array::is_scalar() const {
    if (meta_.kind == storage_kind::inline_value) {
        return true;
    }
    return shape().is_scalar();
}

std::int64_t array::size() const {
    if (meta_.kind == storage_kind::null) {
        impl::throw_null_array();
    }
    if (meta_.kind == storage_kind::inline_value) {
        throw invalid_operation("Can't get size of scalar array.");
    }
    const qen::shape s = holder()->shape();
    if (s.is_scalar()) {
        throw invalid_operation("Can't get size of scalar array.");
    }
    return s.front();
}

array array::operator[](std::int64_t i) const {
    if (meta_.kind == storage_kind::null) {
        impl::throw_null_array();
    }
    if (is_scalar()) {
        throw invalid_operation("Can't subscript scalar array.");
    }
    return holder()->subscript(i);
}

iterator array::begin() const {
    if (meta_.kind == storage_kind::null) {
        impl::throw_null_array();
    }
    if (is_scalar()) {
        throw invalid_operation("Can't iterate over scalar array.");
    }
    if (holder()->has_iteration()) {
        return holder()->begin();
    }
    return iterator(std::make_unique<impl::index_iterator>(std::make_shared<const array>(*this), 0));
}

iterator array::end() const {
    if (meta_.kind == storage_kind::null) {
        impl::throw_null_array();
    }
    if (is_scalar()) {
        throw invalid_operation("Can't iterate over scalar array.");
    }
    if (holder()->has_iteration()) {
        return holder()->end();
    }
    return iterator(std::make_unique<impl::index_iterator>(std::make_shared<const array>(*this), size()));
}

array array::range(std::int64_t first, std::int64_t last) const {
    if (meta_.kind == storage_kind::null) {
        impl::throw_null_array();
    }
    if (is_scalar()) {
        throw invalid_operation("Can't slice empty array.");
    }
    return holder()->range(first, last);
}

byte_span array::data() const {
    switch (meta_.kind) {
    case storage_kind::null: impl::throw_null_array();
    case storage_kind::inline_value: return payload();
    default: return holder()->data();
    }
}

std::int64_t array::volume() const {
    if (meta_.kind == storage_kind::null) {
        impl::throw_null_array();
    }
    if (meta_.is_none) {
        return 0;
    }
    if (meta_.is_dynamic) {
        std::int64_t total = 0;
        for (std::int64_t k = 0, n = size(); k < n; ++k) {
            total += (*this)[k].volume();
        }
        return total;
    }
    if (meta_.kind == storage_kind::inline_value) {
        return 1;
    }
    if (meta_.is_packed && is_numeric(meta_.dtype)) {
        return static_cast<std::int64_t>(holder()->data().size() / dtype_size(meta_.dtype));
    }
    return holder()->shape().volume();
}

std::pair<array, std::int64_t> array::locate_row_(std::int64_t i) const {
    std::int64_t offset = 0;
    for (std::int64_t k = 0, n = size(); k < n; ++k) {
        array row = (*this)[k];
        const std::int64_t count = row.volume();
        if (i < offset + count) {
            return {std::move(row), i - offset};
        }
        offset += count;
    }
    impl::throw_out_of_bounds(i, offset);
}

template <class U>
U array::raw_(std::int64_t i) const {
    switch (meta_.kind) {
    case storage_kind::null: impl::throw_null_array();
    case storage_kind::inline_value: {
        const std::size_t length = storage_[0];
        if (i < 0 || static_cast<std::uint64_t>(i) >= length / sizeof(U)) {
            impl::throw_out_of_bounds(i, static_cast<std::int64_t>(length / sizeof(U)));
        }
        U value;
        std::memcpy(&value, storage_ + 1 + static_cast<std::size_t>(i) * sizeof(U), sizeof(U));
        return value;
    }
    default: return holder()->raw<U>(i);
    }
}

namespace {

template <class S, class U>
S from_bits(U bits) noexcept {
    if constexpr (std::is_same_v<S, bool>) return bits != 0;
    else if constexpr (is_f16_v<S>) return S::from_bits(bits);
    else return std::bit_cast<S>(bits);
}

template <std::size_t W>
using unsigned_of = std::conditional_t<W == 1, std::uint8_t,
                                       std::conditional_t<W == 2, std::uint16_t,
                                                          std::conditional_t<W == 4, std::uint32_t, std::uint64_t>>>;

}  // namespace

template <class T>
T array::read_(std::int64_t i) const {
    if (meta_.is_dynamic) {
        const auto [row, j] = locate_row_(i);
        return row.read_<T>(j);
    }
    if (code(meta_.dtype) > 16) {
        return T{};
    }
    return visit_numeric(meta_.dtype, [&]<class S>() {
        return convert_element<S, T>(from_bits<S>(raw_<unsigned_of<sizeof(S)>>(i)));
    });
}

#define VELARI_READ(T) template T array::read_<T>(std::int64_t) const;
VELARI_NUMERIC_ELEMENT_TYPES(VELARI_READ)
#undef VELARI_READ

nd::dtype array::effective_dtype() {
    if (meta_.is_none) {
        return meta_.dtype;
    }
    if (meta_.kind == storage_kind::null) {
        return nd::dtype::unknown;
    }
    if (!meta_.is_dynamic) {
        return meta_.dtype;
    }
    try {
        *this = eval(*this);
        return meta_.dtype;
    } catch (const invalid_dynamic_eval&) {
    }
    for (std::int64_t k = 0, n = size(); k < n; ++k) {
        array row = (*this)[k];
        const nd::dtype d = row.effective_dtype();
        if (d != nd::dtype::object && d != nd::dtype::unknown) {
            return d;
        }
    }
    return meta_.dtype;
}

// iterator

iterator::iterator(const iterator& other) { *this = other; }

iterator& iterator::operator=(const iterator& other) {
    if (this == &other) {
        return *this;
    }
    if (const auto* h = std::get_if<3>(&other.value_)) {
        value_ = (*h)->clone();
    } else if (const auto* s = std::get_if<1>(&other.value_)) {
        value_ = *s;
    } else if (const auto* l = std::get_if<2>(&other.value_)) {
        value_ = *l;
    } else {
        value_ = std::monostate{};
    }
    return *this;
}

array iterator::operator*() const {
    switch (value_.index()) {
    case 1: {
        const auto& p = std::get<1>(value_);
        return impl::make_row(p.owner, p.pointer, p.stride, p.row_shape, p.dtype);
    }
    case 2: return *std::get<2>(value_).pointer;
    case 3: return std::get<3>(value_)->dereference();
    default: return array();
    }
}

iterator& iterator::operator+=(std::int64_t count) {
    switch (value_.index()) {
    case 1: {
        auto& p = std::get<1>(value_);
        p.pointer += p.stride * count;
        p.index += count;
        break;
    }
    case 2: std::get<2>(value_).pointer += count; break;
    case 3: std::get<3>(value_)->advance(count); break;
    default: throw std::bad_variant_access();
    }
    return *this;
}

std::int64_t iterator::operator-(const iterator& other) const {
    switch (value_.index()) {
    case 1: return std::get<1>(value_).index - std::get<1>(other.value_).index;
    case 2: return std::get<2>(value_).pointer - std::get<2>(other.value_).pointer;
    case 3: return std::get<3>(value_)->distance(*std::get<3>(other.value_));
    default: throw std::bad_variant_access();
    }
}

bool iterator::operator==(const iterator& other) const {
    switch (value_.index()) {
    case 1: return std::get<1>(value_).index == std::get<1>(other.value_).index;
    case 2: return std::get<2>(value_).pointer == std::get<2>(other.value_).pointer;
    case 3: return std::get<3>(value_)->equals(*std::get<3>(other.value_));
    default: return other.value_.index() == 0;
    }
}

array make_none_array(nd::dtype dtype, std::uint8_t ndim) {
    metadata meta;
    meta.ndim = ndim;
    meta.dtype = dtype;
    meta.is_packed = true;
    meta.is_none = true;
    return array::from_impl(impl::none_array{dtype, ndim}, meta);
}

qen::shape full_shape(const array& a) {
    if (a.is_null()) {
        impl::throw_null_array();
    }
    if (!a.is_dynamic()) {
        return a.shape();
    }
    const std::int64_t rows = a.size();
    qen::shape::extents_type extents{rows};
    if (rows > 0) {
        const qen::shape row = a[0].shape();
        for (std::size_t k = 0; k < row.size(); ++k) {
            extents.push_back(row[k]);
        }
    }
    return qen::shape(std::span<const std::int64_t>(extents.data(), extents.size()));
}

}  // namespace nd
