// The move-only, type-erased callable of the asynchronous runtime: queue tasks, promise
// continuations, discard handlers and error handlers. A callable whose captured state fits in
// 16 bytes (one shared pointer, two pointers) lives inline; a larger one lives on the heap.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace async::impl {

enum class callable_op : unsigned char { move = 0, destroy = 1 };

struct callable_storage {
    alignas(std::max_align_t) unsigned char bytes[16];
};

template <class Signature>
class unique_callable;

template <class R, class... Args>
class unique_callable<R(Args...)> {
    using manager_type = void (*)(callable_op, callable_storage* from, callable_storage* to) noexcept;
    using invoker_type = R (*)(callable_storage&, Args&&...);

    template <class F>
    static constexpr bool is_inline =
        sizeof(F) <= sizeof(callable_storage) && alignof(F) <= alignof(callable_storage) &&
        std::is_nothrow_move_constructible_v<F>;

    // Captures of plain values (pointers, references, numbers) move as bytes: no manager call.
    template <class F>
    static constexpr bool is_trivial =
        is_inline<F> && std::is_trivially_copyable_v<F> && std::is_trivially_destructible_v<F>;

public:
    unique_callable() noexcept = default;
    unique_callable(std::nullptr_t) noexcept {}

    template <class F, class D = std::decay_t<F>,
              class = std::enable_if_t<!std::is_same_v<D, unique_callable> && std::is_invocable_r_v<R, D&, Args...>>>
    unique_callable(F&& f) {  // NOLINT(google-explicit-constructor): callables convert implicitly
        if constexpr (is_trivial<D>) {
            ::new (static_cast<void*>(storage_.bytes)) D(std::forward<F>(f));
            manager_ = nullptr;
            invoker_ = &inline_invoker<D>;
        } else if constexpr (is_inline<D>) {
            ::new (static_cast<void*>(storage_.bytes)) D(std::forward<F>(f));
            manager_ = &inline_manager<D>;
            invoker_ = &inline_invoker<D>;
        } else {
            D* heap = new D(std::forward<F>(f));
            ::new (static_cast<void*>(storage_.bytes)) D*(heap);
            manager_ = &heap_manager<D>;
            invoker_ = &heap_invoker<D>;
        }
    }

    unique_callable(unique_callable&& other) noexcept : manager_(other.manager_), invoker_(other.invoker_) {
        take_storage_(other);
    }

    unique_callable& operator=(unique_callable&& other) noexcept {
        if (this != &other) {
            reset();
            manager_ = other.manager_;
            invoker_ = other.invoker_;
            take_storage_(other);
        }
        return *this;
    }

    unique_callable(const unique_callable&) = delete;
    unique_callable& operator=(const unique_callable&) = delete;

    ~unique_callable() {
        if (manager_ != nullptr) {
            manager_(callable_op::destroy, &storage_, nullptr);
        }
    }

    // Destroy the held callable; the object becomes empty.
    void reset() noexcept {
        if (manager_ != nullptr) {
            manager_(callable_op::destroy, &storage_, nullptr);
            manager_ = nullptr;
        }
        invoker_ = nullptr;
    }

    explicit operator bool() const noexcept { return invoker_ != nullptr; }

    // Call the held callable; calling an empty one is a caller bug.
    R operator()(Args... args) { return invoker_(storage_, std::forward<Args>(args)...); }

private:
    void take_storage_(unique_callable& other) noexcept {
        if (manager_ != nullptr) {
            manager_(callable_op::move, &other.storage_, &storage_);
            other.manager_ = nullptr;
        } else {
            storage_ = other.storage_;
        }
        other.invoker_ = nullptr;
    }

    template <class D>
    static void inline_manager(callable_op op, callable_storage* from, callable_storage* to) noexcept {
        D* source = std::launder(reinterpret_cast<D*>(from->bytes));
        if (op == callable_op::move) {
            ::new (static_cast<void*>(to->bytes)) D(std::move(*source));
        }
        source->~D();
    }
    template <class D>
    static R inline_invoker(callable_storage& s, Args&&... args) {
        return (*std::launder(reinterpret_cast<D*>(s.bytes)))(std::forward<Args>(args)...);
    }
    template <class D>
    static void heap_manager(callable_op op, callable_storage* from, callable_storage* to) noexcept {
        D* heap = *std::launder(reinterpret_cast<D**>(from->bytes));
        if (op == callable_op::move) {
            ::new (static_cast<void*>(to->bytes)) D*(heap);
        } else {
            delete heap;
        }
    }
    template <class D>
    static R heap_invoker(callable_storage& s, Args&&... args) {
        return (**std::launder(reinterpret_cast<D**>(s.bytes)))(std::forward<Args>(args)...);
    }

    callable_storage storage_{};
    manager_type manager_ = nullptr;  // null: empty, or a callable that moves as bytes
    invoker_type invoker_ = nullptr;
};

}  // namespace async::impl
