// Joins: one promise that waits for several others. It completes after the last member succeeds
// (with their values in member order) or at the first member failure; later outcomes are dropped.
// Member results arrive as continuations on the main queue, one at a time, so the join counts
// them without a lock of its own.
#pragma once

#include "runtime/async/promise.hpp"

#include <optional>
#include <tuple>
#include <utility>
#include <vector>

namespace async {

namespace impl {

template <class T>
struct join_result {
    using type = std::vector<T>;
};
template <>
struct join_result<void> {
    using type = void;
};

template <class T>
struct multiple_extra {
    std::vector<promise<T>> members;
    std::vector<std::optional<stored_t<T>>> values;
    std::int32_t completed = 0;
    std::int32_t count = 0;
};

// Cancel, then destroy from the last to the first, members taken out of a join.
template <class Members>
void cancel_members(Members& members) {
    for (auto& member : members) {
        if (member.valid()) {
            member.cancel();
        }
    }
    while (!members.empty()) {
        members.pop_back();
    }
}

template <class T>
class multiple_promises final : public basic_state<typename join_result<T>::type, multiple_extra<T>> {
public:
    using result_type = typename join_result<T>::type;

    // Join a non-empty list; the list is taken and left empty.
    static promise<result_type> make(std::vector<promise<T>>& members) {
        auto state = std::make_shared<multiple_promises>();
        const auto count = static_cast<std::int32_t>(members.size());
        state->extra_.count = count;
        if constexpr (!std::is_void_v<T>) {
            state->extra_.values.resize(members.size());
        }
        for (std::int32_t i = 0; i < count; ++i) {
            members[static_cast<std::size_t>(i)].set_callback(
                [state, i](result_slot<T>&& result) { state->on_member_(i, std::move(result)); });
        }
        state->lock_.lock();
        state->extra_.members = std::move(members);
        state->lock_.unlock();
        members.clear();
        return promise<result_type>(std::move(state));
    }

    static promise<result_type> make(std::vector<promise<T>>&& members) { return make(members); }

    bool cancel() override {
        std::vector<promise<T>> members;
        continuation_t<result_type> dropped;
        this->lock_.lock();
        const bool engaged = this->slot_.has_value();
        if (engaged && !this->slot_->is_cancelled()) {
            this->slot_->discard();
            dropped = std::move(this->continuation_);
            members = std::move(this->extra_.members);
        }
        this->lock_.unlock();
        cancel_members(members);
        return engaged;
    }

    void set_priority(int priority) override {
        for (auto& holder : live_members_()) {
            holder->set_priority(priority);
        }
    }

    float progress() override {
        auto holders = live_members_();
        if (holders.empty()) {
            return basic_state<result_type, multiple_extra<T>>::progress();
        }
        float sum = 0.0F;
        for (auto& holder : holders) {
            sum += holder->progress();
        }
        return sum / static_cast<float>(holders.size());
    }

private:
    std::vector<std::shared_ptr<holder_<T>>> live_members_() {
        std::vector<std::shared_ptr<holder_<T>>> holders;
        this->lock_.lock();
        if (!this->slot_ || !this->slot_->is_cancelled()) {
            for (auto& member : this->extra_.members) {
                holders.push_back(member.holder());
            }
        }
        this->lock_.unlock();
        return holders;
    }

    void on_member_(std::int32_t i, result_slot<T>&& result) {
        if (!this->pending()) {
            return;  // cancelled, or completed by an earlier failure
        }
        if (result.outcome.index() == 3) {
            this->set_exception(std::get<3>(std::move(result.outcome)));
            return;
        }
        if constexpr (!std::is_void_v<T>) {
            this->extra_.values[static_cast<std::size_t>(i)].emplace(std::get<2>(std::move(result.outcome)));
        }
        if (++this->extra_.completed < this->extra_.count) {
            return;
        }
        if constexpr (std::is_void_v<T>) {
            this->lock_.lock();
            this->set_value_locked(unit{});
        } else {
            std::vector<T> values;
            values.reserve(this->extra_.values.size());
            for (auto& value : this->extra_.values) {
                values.push_back(std::move(*value));
            }
            this->extra_.values.clear();
            this->lock_.lock();
            this->set_value_locked(std::move(values));
        }
        this->dispatch_continuation_and_unlock();
    }
};

template <class... Ts>
struct variadic_extra {
    std::tuple<promise<Ts>...> members;
    std::tuple<std::optional<Ts>...> values;
    std::int32_t completed = 0;
    bool members_dropped = false;
};

template <class... Ts>
class variadic_promises final : public basic_state<std::tuple<Ts...>, variadic_extra<Ts...>> {
public:
    using result_type = std::tuple<Ts...>;

    static promise<result_type> make(promise<Ts>... members) {
        auto state = std::make_shared<variadic_promises>();
        state->start_(std::index_sequence_for<Ts...>{}, members...);
        state->lock_.lock();
        state->extra_.members = std::tuple<promise<Ts>...>(std::move(members)...);
        state->lock_.unlock();
        return promise<result_type>(std::move(state));
    }

    bool cancel() override {
        std::tuple<promise<Ts>...> members;
        continuation_t<result_type> dropped;
        this->lock_.lock();
        const bool engaged = this->slot_.has_value();
        const bool cancelling = engaged && !this->slot_->is_cancelled();
        if (cancelling) {
            this->slot_->discard();
            dropped = std::move(this->continuation_);
            members = std::move(this->extra_.members);
            this->extra_.members_dropped = true;
        }
        this->lock_.unlock();
        if (cancelling) {
            std::apply([](auto&... m) { ((m.valid() ? (void)m.cancel() : void()), ...); }, members);
        }
        return engaged;
    }

    void set_priority(int priority) override {
        for_members_([priority](auto& holder) { holder->set_priority(priority); });
    }

    float progress() override {
        float sum = 0.0F;
        int n = 0;
        for_members_([&](auto& holder) {
            sum += holder->progress();
            ++n;
        });
        return n == 0 ? basic_state<result_type, variadic_extra<Ts...>>::progress() : sum / static_cast<float>(n);
    }

private:
    template <class F>
    void for_members_(F f) {
        std::tuple<std::shared_ptr<holder_<Ts>>...> holders;
        this->lock_.lock();
        const bool live = !this->extra_.members_dropped;
        if (live) {
            holders = std::apply([](auto&... m) { return std::make_tuple(m.holder()...); }, this->extra_.members);
        }
        this->lock_.unlock();
        if (live) {
            std::apply([&](auto&... h) { ((h ? f(h) : void()), ...); }, holders);
        }
    }

    template <std::size_t... I>
    void start_(std::index_sequence<I...>, promise<Ts>&... members) {
        auto self = std::static_pointer_cast<variadic_promises>(this->shared_from_this());
        (members.set_callback(
             [self](result_slot<Ts>&& result) { self->template on_member_<I>(std::move(result)); }),
         ...);
    }

    template <std::size_t I, class R>
    void on_member_(R&& result) {
        if (!this->pending()) {
            return;  // cancelled, or completed by an earlier failure
        }
        if (result.outcome.index() == 3) {
            this->set_exception(std::get<3>(std::move(result.outcome)));
            return;
        }
        std::get<I>(this->extra_.values).emplace(std::get<2>(std::move(result.outcome)));
        if (++this->extra_.completed < static_cast<std::int32_t>(sizeof...(Ts))) {
            return;
        }
        result_type values = std::apply([](auto&... v) { return result_type(std::move(*v)...); }, this->extra_.values);
        this->lock_.lock();
        this->set_value_locked(std::move(values));
        this->dispatch_continuation_and_unlock();
    }
};

}  // namespace impl

// Join a list: a promise of the members' values in list order (void for void members). An empty
// list gives an already fulfilled promise.
template <class T>
promise<typename impl::join_result<T>::type> combine_all(std::vector<promise<T>> members) {
    if (members.empty()) {
        if constexpr (std::is_void_v<T>) {
            return make_fulfilled_promise();
        } else {
            return make_fulfilled_promise(std::vector<T>{});
        }
    }
    return impl::multiple_promises<T>::make(members);
}

// Join a fixed set of promises of values into a promise of the tuple of their values.
template <class... Ts>
promise<std::tuple<Ts...>> combine(promise<Ts>... members) {
    return impl::variadic_promises<Ts...>::make(std::move(members)...);
}

}  // namespace async
