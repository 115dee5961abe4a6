// Bodies of the unary expression holder and its creator: included only by the units that
// instantiate them.
#pragma once

#include "nd/containers/eval.hpp"
#include "nd/convert.hpp"
#include "nd/impl/chained_iterator.hpp"
#include "nd/impl/dense_array.hpp"
#include "nd/impl/unary_expression.hpp"
#include "nd/kernels/half.hpp"
#include "nd/vector/elements.hpp"

#include <boost/container/vector.hpp>

#include <bit>
#include <cstring>
#include <functional>

namespace nd::impl {

// in[0, n) through the kernel into out. bool elements arrive as their bytes and are read as
// `byte != 0` first, on every path. Casts take the bulk conversion loops.
template <class S, class K, class T>
void apply_kernel(const kernel_element_t<S>* in, T* out, std::int64_t n) noexcept {
    constexpr K kernel{};
    if constexpr (std::is_same_v<S, bool>) {
        kernels::in_blocks(n, [&](std::int64_t i) { out[i] = kernel(in[i] != 0); });
    } else if constexpr (std::is_same_v<K, cast_conversion<S, T>>) {
        kernels::convert_block<S, T>(in, out, n);
    } else {
        kernels::in_blocks(n, [&](std::int64_t i) { out[i] = kernel(in[i]); });
    }
}

template <class S, class K>
struct unary_kernel_expression {
    using T = kernel_result_t<S, K>;
    // Both element types are numbers: elements convert. Otherwise (str, object or bytes on a
    // side) only the element count is kept and every element is the kernel's value.
    static constexpr bool numeric = is_numeric_element_v<S> && is_numeric_element_v<T>;
    // The dtype that numeric reads of a non-numeric expression name.
    static constexpr nd::dtype refused_dtype = is_numeric_element_v<T> ? dtype_of<S> : dtype_of<T>;

    array source;
    [[no_unique_address]] K kernel;

    qen::shape shape() const { return source.shape(); }

    // Element i at width U: the kernel's element as its bits at T's width; at another width the
    // element converted to the unsigned integer of that width, as nd::array::value<U> converts
    // elements of T's dtype.
    template <class U>
    U raw(std::int64_t i) const {
        if (source.is_null()) {
            throw_null_array();
        }
        if constexpr (!numeric) {
            throw_non_numeric(refused_dtype);
        } else {
            const T value = kernel(source.value<S>(i));
            if constexpr (sizeof(U) == sizeof(T) && !std::is_same_v<T, bool>) {
                return std::bit_cast<U>(value);
            } else {
                return cast_conversion<T, U>{}(value);
            }
        }
    }

    dict dict_value(std::int64_t i) const
        requires std::is_same_v<T, dict>
    {
        if constexpr (std::is_same_v<S, dict>) {
            return kernel(source.value<dict>(i));
        } else {
            if constexpr (is_numeric_element_v<S>) {
                (void)source.value<S>(i);  // its read errors pass through
            }
            return dict();
        }
    }

    array subscript(std::int64_t i) const { return unary_expression_builder<S, K>{}(source[i]); }

    iterator begin() const { return chained_iterator<unary_expression_builder<S, K>>::at({source}, false); }
    iterator end() const { return chained_iterator<unary_expression_builder<S, K>>::at({source}, true); }

    array eval() const {
        const array evaluated = nd::eval(source);
        const qen::shape shape = evaluated.shape();
        if constexpr (numeric) {
            const element_view<S> from(evaluated_bytes(evaluated));
            // Every element is written below: no zero fill first.
            boost::container::vector<T> out(from.size(), boost::container::default_init);
            apply_kernel<S, K>(from.data(), out.data(), static_cast<std::int64_t>(from.size()));
            return array::from_vector_with_shape(std::move(out), shape);
        } else {
            const std::int64_t n = count(evaluated);
            boost::container::vector<T> out;
            out.reserve(static_cast<std::size_t>(n));
            for (std::int64_t k = 0; k < n; ++k) {
                out.push_back(element_of(evaluated, k));
            }
            return array::from_vector_with_shape(std::move(out), shape);
        }
    }

    // The elements written to `target`, which must hold them (nd::invalid_operation otherwise).
    void copy_data(std::span<std::uint8_t> target) const {
        const array evaluated = nd::eval(source);
        if constexpr (numeric) {
            const byte_span bytes = evaluated_bytes(evaluated);
            const std::size_t n = bytes.size() / sizeof(kernel_element_t<S>);
            check_copy_room(n * sizeof(T), target);
            std::uint8_t* to = target.data();
            const auto from_address = reinterpret_cast<std::uintptr_t>(bytes.data());
            const auto to_address = reinterpret_cast<std::uintptr_t>(to);
            const bool overlaps = n != 0 && to_address < from_address + bytes.size() && from_address < to_address + n * sizeof(T);
            if (!overlaps && reinterpret_cast<std::uintptr_t>(to) % alignof(T) == 0) {
                const element_view<S> from(bytes);
                apply_kernel<S, K>(from.data(), reinterpret_cast<T*>(to), static_cast<std::int64_t>(n));
                return;
            }
            // Through a temporary: the destination overlaps the source (a widening conversion would
            // overwrite elements before reading them) or is not aligned for T.
            const array converted = eval();
            std::memcpy(to, converted.data().data(), n * sizeof(T));
        } else {
            const std::int64_t n = count(evaluated);
            check_copy_room(static_cast<std::size_t>(n) * sizeof(T), target);
            if constexpr (std::is_same_v<T, dict>) {
                if (reinterpret_cast<std::uintptr_t>(target.data()) % alignof(dict) != 0) {
                    throw invalid_operation("Dictionary handles must be copied between aligned whole handles.");
                }
                // The destination holds dictionary handles (zero bytes are empty handles).
                auto* to = reinterpret_cast<dict*>(target.data());
                for (std::int64_t k = 0; k < n; ++k) {
                    to[k] = element_of(evaluated, k);
                }
            } else {
                for (std::int64_t k = 0; k < n; ++k) {
                    const T value = element_of(evaluated, k);
                    std::memcpy(target.data() + k * sizeof(T), &value, sizeof(T));
                }
            }
        }
    }

private:
    // Non-numeric expressions: the element count of the evaluated operand (numbers by their
    // bytes), and element k.
    static std::int64_t count(const array& evaluated) {
        if constexpr (is_numeric_element_v<S>) {
            return static_cast<std::int64_t>(evaluated_bytes(evaluated).size() / sizeof(kernel_element_t<S>));
        } else {
            return evaluated.volume();
        }
    }
    T element_of(const array& evaluated, std::int64_t k) const {
        if constexpr (std::is_same_v<S, dict>) {
            return kernel(evaluated.value<dict>(k));
        } else {
            (void)evaluated;
            (void)k;
            return kernel(S{});
        }
    }
};

template <class S, class K>
array unary_expression_builder<S, K>::operator()(array source) const {
    metadata meta;
    meta.ndim = source.ndim();
    meta.dtype = dtype_of<kernel_result_t<S, K>>;
    meta.is_dynamic = source.is_dynamic();
    meta.has_eval = true;
    meta.has_copy_data = true;
    return array::from_impl(unary_kernel_expression<S, K>{std::move(source), {}}, meta);
}

}  // namespace nd::impl
