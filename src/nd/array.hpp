// nd::array: the n-dimensional array value passed between every component of the engine.
// A fixed-size value (40 storage bytes and one metadata word) that holds a tiny scalar by value
// or a type-erased implementation (a holder) in place or behind a shared pointer. Copies of
// heap-held arrays share the holder; arrays are immutable, so copies may be read and destroyed
// on different threads.
#pragma once

#include "nd/dict.hpp"
#include "nd/dtype.hpp"
#include "nd/exception.hpp"
#include "nd/shape.hpp"

#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace nd {

class array;
class dict;
class iterator;

using byte_span = std::span<const std::uint8_t>;

enum class storage_kind : std::uint8_t { null = 0, inline_value = 1, inline_holder = 2, shared_holder = 3 };

// The metadata word: read by generic code before it touches the holder.
struct metadata {
    std::uint8_t ndim = 0;
    nd::dtype dtype = nd::dtype::unknown;
    storage_kind kind = storage_kind::null;
    bool is_dynamic = false;
    bool is_packed = false;
    bool has_eval = false;
    bool has_copy_data = false;
    bool is_none = false;
};
static_assert(sizeof(metadata) == 8);

namespace impl {
[[noreturn]] void throw_not_implemented(std::string_view text);
[[noreturn]] void throw_null_array();
}  // namespace impl

// A position in the rows of an array: contiguous row bytes, a list of arrays, or an owned
// iterator object. Arrays without their own iteration are walked by index.
class iterator {
public:
    // Rows of contiguous element bytes.
    struct span_position {
        std::shared_ptr<const void> owner;
        const std::uint8_t* pointer = nullptr;
        std::int64_t stride = 0;
        std::int64_t index = 0;  // row number, so rows of zero bytes still count
        qen::shape row_shape;
        nd::dtype dtype = nd::dtype::unknown;
    };
    // An element of a contiguous list of arrays (standard or Boost.Container vector).
    struct list_position {
        const array* pointer = nullptr;
    };
    class holder {
    public:
        virtual ~holder() = default;
        virtual std::unique_ptr<holder> clone() const = 0;
        virtual array dereference() const = 0;
        virtual void advance(std::int64_t count) = 0;
        // This position minus the other's; both of the same kind.
        virtual std::int64_t distance(const holder& other) const = 0;
        virtual bool equals(const holder& other) const = 0;
    };
    template <class I>
    class concrete_holder;

    iterator() noexcept = default;
    iterator(span_position p) : value_(std::move(p)) {}
    iterator(list_position p) : value_(p) {}
    iterator(std::unique_ptr<holder> h) : value_(std::move(h)) {}
    iterator(const iterator& other);
    iterator(iterator&&) noexcept = default;
    iterator& operator=(const iterator& other);
    iterator& operator=(iterator&&) noexcept = default;
    ~iterator() = default;

    // The current row; the valueless iterator gives the default array.
    array operator*() const;
    iterator& operator++() { return *this += 1; }
    iterator& operator--() { return *this += -1; }
    iterator& operator+=(std::int64_t count);
    iterator& operator-=(std::int64_t count) { return *this += -count; }
    // Position difference; both iterators must hold the same alternative (std::bad_variant_access).
    std::int64_t operator-(const iterator& other) const;
    bool operator==(const iterator& other) const;

    std::size_t alternative() const noexcept { return value_.index(); }

private:
    std::variant<std::monostate, span_position, list_position, std::unique_ptr<holder>> value_;
};

namespace impl {
// Positions from b to a over the first axis; rows of zero bytes count as rows.
inline std::int64_t inner_iterator_distance(const iterator& a, const iterator& b) { return a - b; }
}  // namespace impl

class array {
public:
    static constexpr std::size_t storage_size = 40;

    class holder_;
    template <class X>
    class concrete_holder_;

    // The default (null) array: dtype unknown, no storage, every flag clear.
    array() noexcept { std::memset(storage_, 0, storage_size); }
    array(const array& other) : meta_(other.meta_) {
        if (meta_.kind < storage_kind::inline_holder) {
            std::memcpy(storage_, other.storage_, storage_size);
        } else {
            copy_storage_(other);
        }
    }
    array(array&& other) noexcept : meta_(other.meta_) {
        if (meta_.kind < storage_kind::inline_holder) {
            std::memcpy(storage_, other.storage_, storage_size);
        } else {
            move_storage_(std::move(other));
        }
    }
    array& operator=(const array& other) {
        if (this != &other) {
            release_();
            meta_ = other.meta_;
            copy_storage_(other);
        }
        return *this;
    }
    array& operator=(array&& other) noexcept {
        if (this != &other) {
            release_();
            meta_ = other.meta_;
            move_storage_(std::move(other));
        }
        return *this;
    }
    ~array() {
        if (meta_.kind >= storage_kind::inline_holder) {
            release_();
        }
    }

    // A zero-dimensional numeric value stored in the array itself.
    template <class T>
    static array scalar(T value) {
        static_assert(is_numeric_element_v<T>, "scalars hold numeric elements");
        array a;
        a.meta_.dtype = dtype_of<T>;
        a.meta_.kind = storage_kind::inline_value;
        a.meta_.is_packed = true;
        if constexpr (std::is_same_v<T, bool>) {
            const std::uint8_t byte = value ? 1 : 0;
            a.set_payload_(&byte, 1);
        } else {
            a.set_payload_(&value, sizeof(T));
        }
        return a;
    }
    // A str scalar: inline below 40 bytes, else a shared string holder.
    static array from_string(std::string text);
    // A packed view over bytes kept alive by owner.
    static array from_shared_data(std::shared_ptr<const void> owner, byte_span data, qen::shape shape,
                                  nd::dtype dtype);
    // A dense array that takes the element vector over (a vector of any of the 16 element types;
    // str and bytes elements are views into storage that owner keeps alive). Its length must be
    // the shape's volume (nd::invalid_operation). Defined in impl/dense_array.hpp.
    template <class V>
    static array from_vector_with_shape(V elements, const qen::shape& shape, std::shared_ptr<const void> owner = {});
    // Wrap an implementation: in place when its holder fits the storage, else shared.
    template <class X>
    static array from_impl(X impl, metadata meta);

    const metadata& meta() const noexcept { return meta_; }
    std::uint8_t ndim() const noexcept { return meta_.ndim; }
    nd::dtype dtype() const noexcept { return meta_.dtype; }
    storage_kind kind() const noexcept { return meta_.kind; }
    bool is_null() const noexcept { return meta_.kind == storage_kind::null; }
    bool is_dynamic() const noexcept { return meta_.is_dynamic; }
    bool is_packed() const noexcept { return meta_.is_packed; }
    bool has_eval() const noexcept { return meta_.has_eval; }
    bool has_copy_data() const noexcept { return meta_.has_copy_data; }
    bool is_none() const noexcept { return meta_.is_none; }

    // The holder; fails with "Null array" for null arrays. inline_value arrays have none.
    const holder_* holder() const noexcept;
    // Payload bytes of an inline_value array.
    byte_span payload() const noexcept { return {storage_ + 1, storage_[0]}; }

    qen::shape shape() const;
    // True for inline values and for holders whose shape has no dimensions.
    bool is_scalar() const;
    // Extent of the first axis.
    std::int64_t size() const;
    // Row i along the first axis; 0 <= i < size() is the caller's duty.
    array operator[](std::int64_t i) const;
    iterator begin() const;
    iterator end() const;
    // Rows [first, last) as one array; packed arrays answer with a view.
    array range(std::int64_t first, std::int64_t last) const;
    // Rows [first, last) through range(), or, for arrays without their own range, a view that
    // reads the rows through operator[]. Defined in subscript.cpp.
    array range_or_copy(std::int64_t first, std::int64_t last) const;
    // Element bytes of a packed array (payload of an inline value, else the holder's data).
    byte_span data() const;

    // Element at a flat row-major index converted to T (every arithmetic T, base::f16, nd::dict).
    template <class T>
    T value(std::int64_t i) const;

    // Number of elements (packed str/object/bytes arrays count elements, not bytes).
    std::int64_t volume() const;

    // The dtype that describes the elements; may evaluate a dynamic array in place.
    nd::dtype effective_dtype();

private:
    template <class X>
    friend class concrete_holder_;
    friend array make_inline_holder_array_(metadata);

    using shared_type = std::shared_ptr<holder_>;
    const shared_type* shared_() const noexcept { return std::launder(reinterpret_cast<const shared_type*>(storage_)); }
    shared_type* shared_() noexcept { return std::launder(reinterpret_cast<shared_type*>(storage_)); }
    holder_* mutable_holder_() noexcept { return const_cast<holder_*>(holder()); }

    void set_payload_(const void* bytes, std::size_t length) noexcept {
        storage_[0] = static_cast<std::uint8_t>(length);
        std::memcpy(storage_ + 1, bytes, length);
    }
    void copy_storage_(const array& other);
    void move_storage_(array&& other) noexcept;
    void release_() noexcept;

    // The row of a dynamic array that holds flat element i, and the index inside it.
    std::pair<array, std::int64_t> locate_row_(std::int64_t i) const;
    template <class U>
    U raw_(std::int64_t i) const;
    template <class T>
    T read_(std::int64_t i) const;

    alignas(8) std::uint8_t storage_[storage_size];
    metadata meta_;

public:
    // Storage for in-place holders (used by concrete_holder_::copy_to/move_to).
    void* storage_for_holder_() noexcept { return storage_; }
};

static_assert(sizeof(array) == 48);

// The interface of every array implementation. Optional operations refuse with
// nd::invalid_operation and one standard text naming the operation.
class array::holder_ {
public:
    virtual ~holder_() = default;
    virtual void copy_to(void* target) const = 0;
    virtual void move_to(void* target) noexcept = 0;
    virtual qen::shape shape() const = 0;
    virtual byte_span data() const { impl::throw_not_implemented("data() method is not implemented for this array."); }
    virtual std::uint8_t raw_value_8(std::int64_t i) const = 0;
    virtual std::uint16_t raw_value_16(std::int64_t i) const = 0;
    virtual std::uint32_t raw_value_32(std::int64_t i) const = 0;
    virtual std::uint64_t raw_value_64(std::int64_t i) const = 0;
    virtual dict dict_value(std::int64_t i) const;
    virtual iterator begin() const { impl::throw_not_implemented("begin() method is not implemented for this array."); }
    virtual iterator end() const { impl::throw_not_implemented("end() method is not implemented for this array."); }
    virtual array subscript(std::int64_t i) const = 0;
    virtual array range(std::int64_t, std::int64_t) const {
        impl::throw_not_implemented("range() method is not implemented for this array.");
    }
    virtual array eval() const { impl::throw_not_implemented("eval() method is not implemented for this array."); }
    virtual void copy_data(std::span<std::uint8_t>) const {
        impl::throw_not_implemented("copy_data(std::span<uint8_t>) method is not implemented for this array.");
    }
    // True when iteration has its own implementation (else arrays walk by index).
    virtual bool has_iteration() const noexcept { return false; }
    // True when range() has its own implementation.
    virtual bool has_range() const noexcept { return false; }

    template <class U>
    U raw(std::int64_t i) const {
        if constexpr (sizeof(U) == 1) return raw_value_8(i);
        else if constexpr (sizeof(U) == 2) return raw_value_16(i);
        else if constexpr (sizeof(U) == 4) return raw_value_32(i);
        else return raw_value_64(i);
    }
};

inline const array::holder_* array::holder() const noexcept {
    switch (meta_.kind) {
    case storage_kind::inline_holder: return std::launder(reinterpret_cast<const holder_*>(storage_));
    case storage_kind::shared_holder: return shared_()->get();
    default: return nullptr;
    }
}

// Adapts an implementation type X: X provides shape(), raw<U>(i) and subscript(i), and may
// provide data, dict_value, begin/end, range, eval and copy_data.
template <class X>
class array::concrete_holder_ final : public array::holder_ {
public:
    explicit concrete_holder_(X impl) : impl_(std::move(impl)) {}

    const X& impl() const noexcept { return impl_; }

    void copy_to(void* target) const override { new (target) concrete_holder_(impl_); }
    void move_to(void* target) noexcept override { new (target) concrete_holder_(std::move(impl_)); }
    qen::shape shape() const override { return impl_.shape(); }
    byte_span data() const override {
        if constexpr (requires { impl_.data(); }) return impl_.data();
        else return holder_::data();
    }
    std::uint8_t raw_value_8(std::int64_t i) const override { return impl_.template raw<std::uint8_t>(i); }
    std::uint16_t raw_value_16(std::int64_t i) const override { return impl_.template raw<std::uint16_t>(i); }
    std::uint32_t raw_value_32(std::int64_t i) const override { return impl_.template raw<std::uint32_t>(i); }
    std::uint64_t raw_value_64(std::int64_t i) const override { return impl_.template raw<std::uint64_t>(i); }
    dict dict_value(std::int64_t i) const override;
    iterator begin() const override {
        if constexpr (requires { impl_.begin(); }) return impl_.begin();
        else return holder_::begin();
    }
    iterator end() const override {
        if constexpr (requires { impl_.end(); }) return impl_.end();
        else return holder_::end();
    }
    bool has_iteration() const noexcept override { return requires { impl_.begin(); }; }
    bool has_range() const noexcept override { return requires { impl_.range(0, 0); }; }
    array subscript(std::int64_t i) const override { return impl_.subscript(i); }
    array range(std::int64_t first, std::int64_t last) const override {
        if constexpr (requires { impl_.range(first, last); }) return impl_.range(first, last);
        else return holder_::range(first, last);
    }
    array eval() const override {
        if constexpr (requires { impl_.eval(); }) return impl_.eval();
        else return holder_::eval();
    }
    void copy_data(std::span<std::uint8_t> target) const override {
        if constexpr (requires { impl_.copy_data(target); }) impl_.copy_data(target);
        else holder_::copy_data(target);
    }

private:
    X impl_;
};

template <class X>
array array::from_impl(X impl, metadata meta) {
    using H = concrete_holder_<X>;
    array a;
    if constexpr (sizeof(H) <= storage_size && alignof(H) <= 8 && std::is_nothrow_move_constructible_v<X>) {
        new (a.storage_) H(std::move(impl));
        meta.kind = storage_kind::inline_holder;
    } else {
        new (a.storage_) shared_type(std::make_shared<H>(std::move(impl)));
        meta.kind = storage_kind::shared_holder;
    }
    a.meta_ = meta;
    return a;
}

template <class X>
dict array::concrete_holder_<X>::dict_value(std::int64_t i) const {
    if constexpr (requires { impl_.dict_value(i); }) return impl_.dict_value(i);
    else return holder_::dict_value(i);
}

// The implementation behind an array, when the array holds one of type X.
template <class X>
const X* impl_cast(const array& a) noexcept {
    const auto* h = dynamic_cast<const array::concrete_holder_<X>*>(a.holder());
    return h ? &h->impl() : nullptr;
}

// Element reads: one conversion rule shared by every reader.
template <class T>
T array::value(std::int64_t i) const {
    if constexpr (std::is_arithmetic_v<T> || std::is_same_v<T, base::bfloat16> || std::is_same_v<T, base::float16>) {
        // Fast path: the element already has type T; one load or one virtual call.
        if constexpr (!std::is_same_v<T, bool> && !std::is_same_v<T, long double> &&
                      !std::is_same_v<T, char> && !std::is_same_v<T, wchar_t>) {
            if (meta_.dtype == dtype_of<T> && !meta_.is_dynamic) {
                using U = std::conditional_t<sizeof(T) == 1, std::uint8_t,
                                             std::conditional_t<sizeof(T) == 2, std::uint16_t,
                                                                std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>>>;
                if (meta_.kind == storage_kind::inline_holder || meta_.kind == storage_kind::shared_holder) {
                    return std::bit_cast<T>(holder()->raw<U>(i));
                }
                if (meta_.kind == storage_kind::inline_value && i == 0 && storage_[0] == sizeof(T)) {
                    T v;
                    std::memcpy(&v, storage_ + 1, sizeof(T));
                    return v;
                }
            }
        }
    }
    if constexpr (std::is_same_v<T, dict>) {
        return read_<T>(i);
    } else if constexpr (std::is_same_v<T, long double>) {
        return static_cast<T>(read_<double>(i));
    } else {
        // Integral aliases read as the fixed-width type of their width and sign, so that every
        // T follows the element rule of its own width.
        using C = canonical_element_t<T>;
        static_assert(is_numeric_element_v<C>, "value<T> reads arithmetic types, base::f16 and nd::dict");
        return static_cast<T>(read_<C>(i));
    }
}

// The 13 numeric element types, for lists of explicit instantiations.
#define VELARI_NUMERIC_ELEMENT_TYPES(X)                                                                 \
    X(bool) X(std::uint8_t) X(std::uint16_t) X(std::uint32_t) X(std::uint64_t) X(std::int8_t) X(std::int16_t) \
        X(std::int32_t) X(std::int64_t) X(float) X(double) X(base::bfloat16) X(base::float16)

#define VELARI_READ(T) extern template T array::read_<T>(std::int64_t) const;
VELARI_NUMERIC_ELEMENT_TYPES(VELARI_READ)
#undef VELARI_READ
template <>
dict array::read_<dict>(std::int64_t) const;

// Materialise an array into packed form (arrays already packed pass through).
array eval(array a);
// Write the element bytes of an array into target.
void copy_data(const array& a, std::span<std::uint8_t> target);
// The complete shape: a dynamic array's first extent followed by the shape of its row 0.
qen::shape full_shape(const array& a);
// An array of None values with n dimensions, all extents 0 (n = 255 for types of unknown shape).
array make_none_array(nd::dtype dtype, std::uint8_t ndim);

}  // namespace nd
