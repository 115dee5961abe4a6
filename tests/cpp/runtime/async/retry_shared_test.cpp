#include <gtest/gtest.h>

#include <climits>
#include <stdexcept>
#include <string>

#include "runtime_fixture.hpp"

namespace {

using namespace async_test;

TEST(retry, tries_until_a_success_or_the_last_allowed_failure) {
    the_runtime();
    struct retry_case {
        const char* name;
        int failures_before_success;
        int attempts;
        std::string expected;
        int expected_calls;
    };
    const retry_case cases[] = {
        {"first try succeeds", 0, 3, "ok 0", 1},
        {"succeeds on the last try", 2, 3, "ok 2", 3},
        {"every try fails: the last failure is the result", 5, 3, "failure 2", 3},
        {"a limit below one still tries once", 5, 0, "failure 0", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto calls = std::make_shared<std::atomic<int>>(0);
        auto attempt = [&c, calls](int n) {
            ++*calls;
            return async::run_on(background(), [n, fail = n < c.failures_before_success] {
                if (fail) {
                    throw std::runtime_error("failure " + std::to_string(n));
                }
                return "ok " + std::to_string(n);
            });
        };
        auto result = async::retry(attempt, c.attempts, background(), INT_MAX);
        const std::string outcome = failure_of([&] { throw std::runtime_error(wait_get(std::move(result))); });
        EXPECT_EQ(outcome, c.expected);
        EXPECT_EQ(calls->load(), c.expected_calls);
    }
}

TEST(retry, passes_the_last_error_and_lets_a_policy_stop_early) {
    the_runtime();
    std::vector<std::string> seen;
    auto attempt = [&](int n, const std::exception_ptr& last) {
        seen.push_back(failure_of([&] {
            if (last) {
                std::rethrow_exception(last);
            }
        }));
        return async::make_error_promise<int>(std::make_exception_ptr(std::runtime_error(n == 0 ? "transient" : "fatal")));
    };
    auto policy = [](int, const std::exception_ptr& e) { return failure_of([&] { std::rethrow_exception(e); }) == "transient"; };
    auto result = async::retry(attempt, 10, background(), 1, policy);
    EXPECT_EQ(failure_of([&] { wait_get(std::move(result)); }), "fatal");
    EXPECT_EQ(seen, (std::vector<std::string>{"no failure", "transient"}));
}

TEST(retry, cancel_stops_the_attempt_in_flight_and_starts_no_other) {
    the_runtime();
    gate release;
    async::queue q("B", 1);
    hold(q, release);
    int calls = 0;
    bool ran = false;
    auto result = async::retry(
        [&](int) {
            ++calls;
            return async::run_on(q, [&] {
                ran = true;
                return 1;
            }, 3);
        },
        5, q, 3);
    EXPECT_EQ(q.waiting_count(), 1U);
    EXPECT_TRUE(result.cancel());
    EXPECT_EQ(q.waiting_count(), 0U);
    release.open();
    EXPECT_EQ(wait_get(async::run_on(q, [] { return 0; }, INT_MIN)), 0);
    drain_main();
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(ran);
}

TEST(shared_promise, every_waiter_gets_a_copy_of_the_one_outcome) {
    the_runtime();
    auto [source, producer] = async::make_pending_promise<std::string>();
    int runs = 0;
    async::shared_promise<std::string> shared(std::move(source).then([&](std::string s) {
        ++runs;
        return s + "!";
    }));
    auto first = shared.get();
    auto second = shared.get();
    auto withdrawn = shared.get();
    EXPECT_TRUE(withdrawn.cancel());  // withdraws that waiter only
    producer.set_value("hi");
    EXPECT_EQ(wait_get(std::move(first)), "hi!");
    EXPECT_EQ(wait_get(std::move(second)), "hi!");
    EXPECT_TRUE(shared.is_ready());
    EXPECT_EQ(wait_get(shared.get()), "hi!");  // after completion: a ready copy
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(withdrawn.is_ready());

    async::shared_promise<void> failed(async::make_error_promise<void>(std::make_exception_ptr(std::runtime_error("gone"))));
    drain_main();
    EXPECT_EQ(failure_of([&] { wait_get(failed.get()); }), "gone");
    EXPECT_EQ(failure_of([&] { wait_get(failed.get()); }), "gone");
}

TEST(shared_promise, cancelled_shared_promise_refuses_new_waiters_and_fails_old_ones) {
    the_runtime();
    auto [source, producer] = async::make_pending_promise<int>();
    async::shared_promise<int> shared(std::move(source));
    auto waiter = shared.get();
    waiter.set_priority(4);  // forwarded to the source; a plain source ignores it
    EXPECT_TRUE(shared.cancel());
    EXPECT_TRUE(producer.cancelled());
    EXPECT_EQ(failure_of([&] { wait_get(std::move(waiter)); }), "The shared_promise has been already cancelled.");
    try {
        shared.get();
        ADD_FAILURE();
    } catch (const async::shared_promise_cancelled& e) {
        EXPECT_STREQ(e.what(), "The shared_promise has been already cancelled.");
    }
}

TEST(std_future, yields_values_and_rethrows_failures) {
    the_runtime();
    auto value = async::to_std_future(async::run_on(background(), [] { return 11; }));
    ASSERT_EQ(value.wait_for(bound), std::future_status::ready);
    EXPECT_EQ(value.get(), 11);
    auto failed = async::to_std_future(
        async::run_on(background(), []() -> std::string { throw std::invalid_argument("no"); }));
    ASSERT_EQ(failed.wait_for(bound), std::future_status::ready);
    EXPECT_THROW(failed.get(), std::invalid_argument);
}

TEST(std_future, a_blocked_waiter_needs_no_main_queue) {
    // The main queue's worker is busy: the waiter's future still completes from the worker that
    // produced the value, while a continuation chained with then waits for the main queue.
    the_runtime();
    gate release;
    hold(*async::main_queue(), release);
    auto direct = async::to_std_future(async::run_on(background(), [] { return 5; }));
    auto chained = async::to_std_future(async::run_on(background(), [] { return 6; }).then([](int v) { return v + 1; }));
    ASSERT_EQ(direct.wait_for(bound), std::future_status::ready);
    EXPECT_EQ(direct.get(), 5);
    EXPECT_EQ(chained.wait_for(50ms), std::future_status::timeout);
    release.open();
    ASSERT_EQ(chained.wait_for(bound), std::future_status::ready);
    EXPECT_EQ(chained.get(), 7);
}

TEST(std_future, block_on_runs_waiting_work_on_the_calling_thread) {
    the_runtime();
    // A queue without workers: its task can only run where the caller blocks.
    async::queue idle("I", 0);
    const auto caller = std::this_thread::get_id();
    EXPECT_TRUE(async::block_on(async::run_on(idle, [caller] { return std::this_thread::get_id() == caller; })));
    EXPECT_EQ(failure_of([&] { async::block_on(async::run_on(idle, []() -> int { throw std::invalid_argument("no"); })); }),
              "no");
    EXPECT_EQ(idle.waiting_count(), 0U);

    // A task a worker already runs is left to it: take_waiting hands over nothing.
    gate release;
    async::queue::id_type id;
    auto started = std::make_shared<gate>();
    background().submit([started, signal = release.signal()] {
        started->open();
        gate::wait(signal);
    }, INT_MAX, &id);
    ASSERT_TRUE(started->wait());
    EXPECT_FALSE(background().take_waiting(id));
    release.open();
    // A cancelled promise is not run here and leaves the waiter broken, not hanging.
    auto cancelled = async::run_on(idle, [] { return 1; });
    cancelled.cancel();
    EXPECT_THROW(async::block_on(std::move(cancelled)), std::future_error);
}

}  // namespace
