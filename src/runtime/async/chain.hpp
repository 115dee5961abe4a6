// Chains: a promise of B that converts the result of a promise of A when it arrives. The
// conversion runs on the main queue; a conversion that returns a promise is flattened, so the
// chain completes with that promise's outcome. Cancelling or re-prioritising a chain passes on
// to the promise it waits for.
#pragma once

#include "runtime/async/promise.hpp"

#include <optional>
#include <type_traits>
#include <variant>

namespace async {

namespace impl {

template <class R>
struct promise_traits {
    static constexpr bool is_promise = false;
    using value_type = R;
};
template <class U>
struct promise_traits<promise<U>> {
    static constexpr bool is_promise = true;
    using value_type = U;
};

// What calling the conversion F of a chain from A yields; with_outcome: F takes outcome<A>.
template <class A, class F, bool with_outcome>
struct conversion_result {
    using type = std::invoke_result_t<F&, outcome<A>&&>;
};
template <class A, class F>
struct conversion_result<A, F, false> {
    using type = std::invoke_result_t<F&, A&&>;
};
template <class F>
struct conversion_result<void, F, false> {
    using type = std::invoke_result_t<F&>;
};

template <class A, class F, bool with_outcome>
using chain_value_t =
    typename promise_traits<std::decay_t<typename conversion_result<A, F, with_outcome>::type>>::value_type;

template <class A, class B, class F, bool with_outcome>
class chained_state final : public holder_<B>,
                            public std::enable_shared_from_this<chained_state<A, B, F, with_outcome>> {
public:
    using slot_type = result_slot<B>;
    using value_type = stored_t<B>;

    chained_state(promise<A> source, F convert)
        : stage_(std::in_place_index<0>, std::move(source)), convert_(std::in_place, std::move(convert)) {}

    // Install the chain's continuation on its source.
    void start() {
        std::shared_ptr<holder_<A>> source = std::get<0>(stage_).holder();
        source->set_callback(
            [self = this->shared_from_this()](result_slot<A>&& incoming) { self->accept_(std::move(incoming)); });
    }

    bool cancel() override {
        std::shared_ptr<holder_<A>> source;
        std::shared_ptr<holder_<B>> inner;
        continuation_t<B> dropped;
        lock_.lock();
        if (cancelled_) {
            lock_.unlock();
            return true;
        }
        if (delivered_) {
            lock_.unlock();
            return false;
        }
        if (stage_.index() == 2) {
            std::get<2>(stage_).discard();
        } else if (stage_.index() == 0) {
            source = std::get<0>(stage_).holder();
        } else {
            inner = std::get<1>(stage_).holder();
        }
        cancelled_ = true;
        dropped = std::move(continuation_);
        lock_.unlock();
        // Outside the spin lock: cancelling the source may take a queue's mutex.
        if (source) {
            source->cancel();
        }
        if (inner) {
            inner->cancel();
        }
        return true;
    }

    float progress() override {
        auto [source, inner] = upstream_();
        if (source) {
            return source->progress();
        }
        if (inner) {
            return inner->progress();
        }
        return 1.0F;
    }

    void set_priority(int priority) override {
        auto [source, inner] = upstream_();
        if (source) {
            source->set_priority(priority);
        } else if (inner) {
            inner->set_priority(priority);
        }
    }

    bool is_ready() override {
        lock_.lock();
        const bool ready = !cancelled_ && stage_.index() == 2;
        lock_.unlock();
        return ready;
    }

    // Repeatable while the value can be copied; a value that can only be moved is taken once.
    value_type get() override {
        lock_.lock();
        if (stage_.index() != 2) {
            lock_.unlock();
            throw std::bad_variant_access();
        }
        slot_type& slot = std::get<2>(stage_);
        if (delivered_ || taken_ || !slot.is_ready()) {
            lock_.unlock();
            throw_request_already_handled();
        }
        if (slot.outcome.index() == 3) {
            std::exception_ptr error = std::get<3>(slot.outcome);
            lock_.unlock();
            std::rethrow_exception(error);
        }
        if constexpr (std::is_copy_constructible_v<value_type>) {
            value_type value = std::get<2>(slot.outcome);
            lock_.unlock();
            return value;
        } else {
            value_type value = std::get<2>(std::move(slot.outcome));
            taken_ = true;
            lock_.unlock();
            return value;
        }
    }

    void set_callback(continuation_t<B> continuation) override {
        lock_.lock();
        if (cancelled_) {
            lock_.unlock();
            return;
        }
        if (stage_.index() == 2 && !delivered_ && !taken_) {
            slot_type slot = std::move(std::get<2>(stage_));
            delivered_ = true;
            lock_.unlock();
            run_on_main_queue([continuation = std::move(continuation), slot = std::move(slot)]() mutable {
                continuation(std::move(slot));
            });
            return;
        }
        continuation_t<B> previous = std::exchange(continuation_, std::move(continuation));
        lock_.unlock();
    }

    void set_discard_handler(typename slot_type::discard_handler_type handler) override {
        lock_.lock();
        if (!cancelled_ && !delivered_) {
            if (stage_.index() == 2) {
                std::swap(std::get<2>(stage_).discard_handler, handler);
            } else {
                std::swap(own_discard_, handler);
            }
        }
        lock_.unlock();
    }

private:
    std::pair<std::shared_ptr<holder_<A>>, std::shared_ptr<holder_<B>>> upstream_() {
        std::pair<std::shared_ptr<holder_<A>>, std::shared_ptr<holder_<B>>> result;
        lock_.lock();
        if (stage_.index() == 0) {
            result.first = std::get<0>(stage_).holder();
        } else if (stage_.index() == 1) {
            result.second = std::get<1>(stage_).holder();
        }
        lock_.unlock();
        return result;
    }

    // The source's result arrives, on the main queue.
    void accept_(result_slot<A>&& incoming) {
        lock_.lock();
        const bool cancelled = cancelled_;
        lock_.unlock();
        if (cancelled) {
            incoming.discard();
            convert_.reset();
            return;
        }
        try {
            if constexpr (with_outcome) {
                deliver_call_([&] { return (*convert_)(outcome<A>(std::move(incoming))); });
            } else {
                if (incoming.outcome.index() == 3) {
                    convert_.reset();
                    fulfil_exception_(std::get<3>(std::move(incoming.outcome)));
                    return;
                }
                if constexpr (std::is_void_v<A>) {
                    deliver_call_([&] { return (*convert_)(); });
                } else {
                    deliver_call_([&] { return (*convert_)(std::get<2>(std::move(incoming.outcome))); });
                }
            }
        } catch (...) {
            fulfil_exception_(std::current_exception());
        }
        convert_.reset();
    }

    // Route what the conversion returned: a value, nothing, or a promise to wait for.
    template <class R>
    void deliver_(R&& result) {
        using D = std::decay_t<R>;
        if constexpr (promise_traits<D>::is_promise) {
            forward_to_inner_(std::forward<R>(result));
        } else {
            slot_type slot;
            slot.outcome.template emplace<2>(std::forward<R>(result));
            fulfil_(std::move(slot));
        }
    }
    void deliver_() {
        slot_type slot;
        slot.outcome.template emplace<2>();
        fulfil_(std::move(slot));
    }
    template <class Call>
    void deliver_call_(Call&& call) {
        if constexpr (std::is_void_v<std::invoke_result_t<Call>>) {
            call();
            deliver_();
        } else {
            deliver_(call());
        }
    }

    void fulfil_exception_(std::exception_ptr error) {
        slot_type slot;
        slot.outcome.template emplace<3>(std::move(error));
        fulfil_(std::move(slot));
    }

    void forward_to_inner_(promise<B> inner) {
        if (!inner.valid()) {
            fulfil_exception_(std::make_exception_ptr(std::invalid_argument("A chained step returned an empty promise.")));
            return;
        }
        std::shared_ptr<holder_<B>> holder = inner.holder();
        promise<A> old_source;
        lock_.lock();
        if (cancelled_) {
            lock_.unlock();
            holder->cancel();
            return;
        }
        old_source = std::move(std::get<0>(stage_));
        stage_.template emplace<1>(std::move(inner));
        lock_.unlock();
        holder->set_callback([self = this->shared_from_this()](slot_type&& result) { self->fulfil_(std::move(result)); });
    }

    // The chain's outcome is known, on the main queue.
    void fulfil_(slot_type&& result) {
        promise<A> old_source;
        promise<B> old_inner;
        lock_.lock();
        if (stage_.index() == 0) {
            old_source = std::move(std::get<0>(stage_));
        } else if (stage_.index() == 1) {
            old_inner = std::move(std::get<1>(stage_));
        }
        slot_type& slot = stage_.template emplace<2>(std::move(result));
        if (own_discard_) {
            slot.discard_handler = std::move(own_discard_);
        }
        if (cancelled_) {
            slot.discard();
            lock_.unlock();
            return;
        }
        if (continuation_) {
            continuation_t<B> continuation = std::move(continuation_);
            slot_type delivered = std::move(slot);
            delivered_ = true;
            lock_.unlock();
            continuation(std::move(delivered));
            return;
        }
        lock_.unlock();
    }

    spin_lock lock_;
    bool cancelled_ = false;
    bool delivered_ = false;
    bool taken_ = false;
    std::variant<promise<A>, promise<B>, slot_type> stage_;
    continuation_t<B> continuation_;
    typename slot_type::discard_handler_type own_discard_;
    std::optional<F> convert_;
};

template <class A, class B, class F>
using chained_promise = chained_state<A, B, F, false>;

}  // namespace impl

template <class T>
template <class F>
auto promise<T>::then(F f) && {
    using B = impl::chain_value_t<T, F, false>;
    auto state = std::make_shared<impl::chained_state<T, B, F, false>>(std::move(*this), std::move(f));
    state->start();
    return promise<B>(std::move(state));
}

template <class T>
template <class F>
auto promise<T>::then_outcome(F f) && {
    using B = impl::chain_value_t<T, F, true>;
    auto state = std::make_shared<impl::chained_state<T, B, F, true>>(std::move(*this), std::move(f));
    state->start();
    return promise<B>(std::move(state));
}

}  // namespace async
