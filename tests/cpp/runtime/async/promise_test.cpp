#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "runtime_fixture.hpp"

namespace {

using namespace async_test;

void expect_already_handled(const std::function<void()>& take) {
    try {
        take();
        ADD_FAILURE() << "expected \"Request already handled\"";
    } catch (const std::domain_error& e) {
        EXPECT_STREQ(e.what(), "Request already handled");
    }
}

TEST(promise, result_is_taken_once) {
    the_runtime();
    auto p = async::make_fulfilled_promise(std::make_unique<int>(5));
    EXPECT_TRUE(p.is_ready());
    EXPECT_EQ(p.progress(), 1.0F);
    EXPECT_EQ(*p.get(), 5);
    EXPECT_TRUE(p.is_ready());  // a taken result still reads as ready
    expect_already_handled([&] { p.get(); });

    auto failed = async::make_error_promise<std::string>(std::make_exception_ptr(std::runtime_error("bad")));
    EXPECT_TRUE(failed.is_ready());
    EXPECT_EQ(failed.progress(), 1.0F);
    EXPECT_THROW(failed.get(), std::runtime_error);
    expect_already_handled([&] { failed.get(); });

    auto [pending, producer] = async::make_pending_promise<void>();
    EXPECT_FALSE(pending.is_ready());
    EXPECT_EQ(pending.progress(), 0.0F);
    expect_already_handled([&] { pending.get(); });  // not ready yet
    producer.set_value();
    EXPECT_NO_THROW(pending.get());
}

TEST(promise, continuations_run_on_the_main_queue_once) {
    the_runtime();
    // Installed before the result, completed from a background worker.
    std::promise<std::pair<bool, int>> seen;
    auto p = async::run_on(background(), [] { return 42; });
    p.set_callback([&](async::impl::result_slot<int>&& r) {
        seen.set_value({async::main_queue()->is_worker_thread(), std::get<2>(r.outcome)});
    });
    auto f = seen.get_future();
    ASSERT_EQ(f.wait_for(bound), std::future_status::ready);
    EXPECT_EQ(f.get(), std::make_pair(true, 42));

    // Installed on a finished promise from another thread: still on the main queue.
    std::promise<bool> on_main_thread;
    auto ready = async::make_fulfilled_promise(1);
    ready.set_callback([&](async::impl::result_slot<int>&&) {
        on_main_thread.set_value(async::main_queue()->is_worker_thread());
    });
    auto g = on_main_thread.get_future();
    ASSERT_EQ(g.wait_for(bound), std::future_status::ready);
    EXPECT_TRUE(g.get());
}

TEST(promise, a_second_continuation_replaces_the_first) {
    the_runtime();
    auto [p, producer] = async::make_pending_promise<int>();
    int first = 0;
    int second = 0;
    p.set_callback([&](async::impl::result_slot<int>&&) { ++first; });
    p.set_callback([&](async::impl::result_slot<int>&&) { ++second; });
    producer.set_value(1);
    drain_main();
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);

    // After the result was taken, a continuation is stored but never called.
    int late = 0;
    p.set_callback([&](async::impl::result_slot<int>&&) { ++late; });
    drain_main();
    EXPECT_EQ(late, 0);
}

TEST(promise, cancel_drops_the_continuation_and_hands_a_late_value_to_the_discard_handler) {
    the_runtime();
    auto [p, producer] = async::make_pending_promise<std::string>();
    std::string discarded;
    bool continued = false;
    p.set_discard_handler([&](std::string&& v) { discarded = v; });
    p.set_callback([&](async::impl::result_slot<std::string>&&) { continued = true; });
    EXPECT_TRUE(p.cancel());
    EXPECT_TRUE(producer.cancelled());
    EXPECT_FALSE(p.is_ready());
    producer.set_value("late");
    producer.set_exception(std::make_exception_ptr(std::runtime_error("later")));  // dropped
    drain_main();
    EXPECT_EQ(discarded, "late");
    EXPECT_FALSE(continued);
    EXPECT_TRUE(p.cancel());  // still engaged: cancel of a cancelled request reports it live
}

TEST(promise, a_value_ready_at_cancel_goes_to_the_discard_handler) {
    auto [p, producer] = async::make_pending_promise<int>();
    int discarded = 0;
    p.set_discard_handler([&](int&& v) { discarded = v; });
    producer.set_value(9);
    EXPECT_TRUE(p.cancel());
    EXPECT_EQ(discarded, 9);
}

TEST(promise, void_discard_handler_sees_success_only) {
    the_runtime();
    for (bool succeed : {true, false}) {
        SCOPED_TRACE(succeed);
        auto [p, producer] = async::make_pending_promise<void>();
        int discarded = 0;
        p.set_discard_handler([&] { ++discarded; });
        p.cancel();
        if (succeed) {
            producer.set_value();
        } else {
            producer.set_exception(std::make_exception_ptr(std::runtime_error("no")));
        }
        EXPECT_EQ(discarded, succeed ? 1 : 0);
    }
}

TEST(promise, cancel_after_the_continuation_took_the_result_returns_false) {
    the_runtime();
    auto [p, producer] = async::make_pending_promise<int>();
    int got = 0;
    p.set_callback([&](async::impl::result_slot<int>&& r) { got = std::get<2>(r.outcome); });
    producer.set_value(3);
    drain_main();
    EXPECT_EQ(got, 3);
    EXPECT_FALSE(p.cancel());
}

TEST(promise, queue_backed_cancel_before_start_removes_the_task) {
    the_runtime();
    gate release;
    async::queue q("B", 1);
    hold(q, release);
    bool ran = false;
    auto p = async::run_on(q, [&] {
        ran = true;
        return 1;
    }, 5);
    EXPECT_EQ(q.waiting_count(), 1U);
    EXPECT_TRUE(p.cancel());
    EXPECT_EQ(q.waiting_count(), 0U);
    release.open();
    EXPECT_EQ(wait_get(async::run_on(q, [] { return 2; }, INT_MIN)), 2);
    EXPECT_FALSE(ran);
    EXPECT_FALSE(p.is_ready());
}

TEST(promise, queue_backed_cancel_while_running_discards_the_value) {
    the_runtime();
    gate started;
    gate release;
    async::queue q("B", 1);
    auto p = async::run_on(q, [&] {
        started.open();
        release.wait();
        return std::string("value");
    }, 5);
    std::promise<std::string> discarded;
    bool continued = false;
    p.set_discard_handler([&](std::string&& v) { discarded.set_value(v); });
    p.set_callback([&](async::impl::result_slot<std::string>&&) { continued = true; });
    ASSERT_TRUE(started.wait());
    p.set_priority(100);  // running: changes nothing
    EXPECT_TRUE(p.cancel());
    release.open();
    auto f = discarded.get_future();
    ASSERT_EQ(f.wait_for(bound), std::future_status::ready);
    EXPECT_EQ(f.get(), "value");
    drain_main();
    EXPECT_FALSE(continued);
}

TEST(promise, queue_backed_results_and_errors) {
    the_runtime();
    EXPECT_EQ(wait_get(async::run_on(background(), [] { return std::string("done"); })), "done");
    try {
        wait_get(async::run_on(background(), []() -> int { throw std::out_of_range("range"); }));
        ADD_FAILURE();
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "range");
    }
    std::atomic<int> side{0};
    wait_get(async::run_on(background(), [&] { side = 1; }));
    EXPECT_EQ(side.load(), 1);
}

TEST(promise, queue_backed_priority_moves_a_waiting_task) {
    the_runtime();
    gate release;
    async::queue q("B", 1);
    hold(q, release);
    std::vector<int> order;
    auto a = async::run_on(q, [&] { order.push_back(1); }, 1);
    auto b = async::run_on(q, [&] { order.push_back(2); }, 5);
    a.set_priority(10);
    release.open();
    wait_get(std::move(b));
    wait_get(std::move(a));
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(promise, many_producers_complete_many_promises_concurrently) {
    the_runtime();
    constexpr int n = 2000;
    std::vector<async::promise<int>> promises;
    promises.reserve(n);
    for (int i = 0; i < n; ++i) {
        promises.push_back(async::run_on(background(), [i] { return i; }, i % 7));
    }
    auto all = async::combine_all(std::move(promises));
    auto values = wait_get(std::move(all));
    ASSERT_EQ(values.size(), static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(values[static_cast<std::size_t>(i)], i);
    }
}

}  // namespace
