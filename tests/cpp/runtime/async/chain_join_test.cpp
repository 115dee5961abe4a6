#include <gtest/gtest.h>

#include <climits>
#include <stdexcept>
#include <string>
#include <tuple>
#include <variant>

#include "runtime_fixture.hpp"

namespace {

using namespace async_test;

std::exception_ptr error(const char* text) {
    return std::make_exception_ptr(std::runtime_error(text));
}

TEST(chain, converts_values_on_the_main_queue_and_flattens_promises) {
    the_runtime();
    auto p = async::run_on(background(), [] { return 20; })
                 .then([](int v) {
                     EXPECT_TRUE(async::main_queue()->is_worker_thread());
                     return v + 1;
                 })
                 .then([](int v) { return async::run_on(background(), [v] { return std::to_string(v * 2); }); })
                 .then([](std::string s) { return s + "!"; });
    EXPECT_EQ(wait_get(std::move(p)), "42!");

    int seen = 0;
    auto v = async::make_fulfilled_promise().then([] { return 5; }).then([&](int x) { seen = x; });
    wait_get(std::move(v));
    EXPECT_EQ(seen, 5);
}

TEST(chain, failures_pass_on_unchanged_and_a_throwing_step_fails_the_chain) {
    the_runtime();
    bool called = false;
    auto skipped = async::make_error_promise<void>(error("source failed")).then([&] { called = true; });
    EXPECT_EQ(failure_of([&] { wait_get(std::move(skipped)); }), "source failed");
    EXPECT_FALSE(called);

    auto thrown = async::make_fulfilled_promise(1).then([](int) -> int { throw std::logic_error("step failed"); });
    EXPECT_EQ(failure_of([&] { wait_get(std::move(thrown)); }), "step failed");

    auto inner = async::make_fulfilled_promise(1).then(
        [](int) { return async::make_error_promise<int>(error("inner failed")); });
    EXPECT_EQ(failure_of([&] { wait_get(std::move(inner)); }), "inner failed");

    auto recovered = async::make_error_promise<int>(error("lost")).then_outcome([](async::outcome<int> o) {
        return o.has_value() ? std::move(o).value() : -1;
    });
    EXPECT_EQ(wait_get(std::move(recovered)), -1);
}

TEST(chain, cancel_before_the_source_completes_cancels_the_source) {
    the_runtime();
    auto [source, producer] = async::make_pending_promise<int>();
    int source_discarded = 0;
    source.set_discard_handler([&](int&& v) { source_discarded = v; });
    bool converted = false;
    auto chained = std::move(source).then([&](int v) {
        converted = true;
        return v;
    });
    EXPECT_FALSE(chained.is_ready());
    EXPECT_TRUE(chained.cancel());
    EXPECT_TRUE(producer.cancelled());
    EXPECT_TRUE(chained.cancel());  // already cancelled
    producer.set_value(8);
    drain_main();
    EXPECT_FALSE(converted);
    EXPECT_EQ(source_discarded, 8);
    EXPECT_FALSE(chained.is_ready());
}

TEST(chain, cancel_passes_to_a_flattened_inner_promise) {
    the_runtime();
    auto [inner, producer] = async::make_pending_promise<int>();
    auto holder = std::make_shared<async::promise<int>>(std::move(inner));
    auto chained = async::make_fulfilled_promise(1).then([holder](int) { return std::move(*holder); });
    drain_main();  // the step has run; the chain now waits for the inner promise
    EXPECT_TRUE(chained.cancel());
    EXPECT_TRUE(producer.cancelled());
}

TEST(chain, get_is_repeatable_and_reports_a_missing_result) {
    the_runtime();
    auto [source, producer] = async::make_pending_promise<int>();
    auto chained = std::move(source).then([](int v) { return std::to_string(v); });
    EXPECT_THROW(chained.get(), std::bad_variant_access);
    producer.set_value(7);
    drain_main();
    ASSERT_TRUE(chained.is_ready());
    EXPECT_EQ(chained.get(), "7");
    EXPECT_EQ(chained.get(), "7");
    EXPECT_EQ(chained.progress(), 1.0F);
}

TEST(chain, cancel_after_delivery_returns_false) {
    the_runtime();
    auto chained = async::make_fulfilled_promise(3).then([](int v) { return v; });
    std::promise<int> got;
    chained.set_callback([&](async::impl::result_slot<int>&& r) { got.set_value(std::get<2>(r.outcome)); });
    auto f = got.get_future();
    ASSERT_EQ(f.wait_for(bound), std::future_status::ready);
    EXPECT_EQ(f.get(), 3);
    EXPECT_FALSE(chained.cancel());
}

TEST(join, values_arrive_in_member_order_whatever_the_completion_order) {
    the_runtime();
    std::vector<async::producer<int>> producers;
    std::vector<async::promise<int>> members;
    for (int i = 0; i < 4; ++i) {
        auto [p, producer] = async::make_pending_promise<int>();
        members.push_back(std::move(p));
        producers.push_back(producer);
    }
    auto joined = async::combine_all(std::move(members));
    for (int i : {2, 0, 3}) {
        producers[static_cast<std::size_t>(i)].set_value(i * 10);
    }
    drain_main();
    EXPECT_FALSE(joined.is_ready());
    producers[1].set_value(10);
    EXPECT_EQ(wait_get(std::move(joined)), (std::vector<int>{0, 10, 20, 30}));
}

TEST(join, the_first_failure_completes_the_join_at_once) {
    the_runtime();
    std::vector<async::producer<void>> producers;
    std::vector<async::promise<void>> members;
    for (int i = 0; i < 3; ++i) {
        auto [p, producer] = async::make_pending_promise<void>();
        members.push_back(std::move(p));
        producers.push_back(producer);
    }
    auto joined = async::combine_all(std::move(members));
    producers[1].set_exception(error("second failed"));
    EXPECT_EQ(failure_of([&] { wait_get(std::move(joined)); }), "second failed");
    producers[0].set_value();  // changes nothing
    producers[2].set_exception(error("third failed"));
    drain_main();
}

TEST(join, an_empty_list_is_already_fulfilled) {
    the_runtime();
    auto none = async::combine_all(std::vector<async::promise<int>>{});
    EXPECT_TRUE(none.is_ready());
    EXPECT_TRUE(none.get().empty());
    auto nothing = async::combine_all(std::vector<async::promise<void>>{});
    EXPECT_TRUE(nothing.is_ready());
}

TEST(join, a_member_cancelled_alone_leaves_the_join_pending_until_it_is_cancelled) {
    the_runtime();
    auto [a, pa] = async::make_pending_promise<int>();
    auto [b, pb] = async::make_pending_promise<int>();
    auto* b_holder = b.holder().get();
    std::vector<async::promise<int>> members;
    members.push_back(std::move(a));
    members.push_back(std::move(b));
    auto joined = async::combine_all(std::move(members));
    b_holder->cancel();
    pa.set_value(1);
    pb.set_value(2);
    drain_main();
    EXPECT_FALSE(joined.is_ready());
    EXPECT_EQ(joined.progress(), 0.5F);
    EXPECT_TRUE(joined.cancel());
    EXPECT_FALSE(joined.is_ready());
}

TEST(join, cancel_and_priority_reach_every_member) {
    the_runtime();
    gate release;
    async::queue q("B", 1);
    hold(q, release);
    std::vector<int> order;
    std::vector<async::promise<void>> members;
    members.push_back(async::run_on(q, [&] { order.push_back(1); }, 1));
    members.push_back(async::run_on(q, [&] { order.push_back(2); }, 1));
    auto first_join = async::combine_all(std::move(members));
    auto last = async::run_on(q, [&] { order.push_back(3); }, 5);
    first_join.set_priority(9);
    std::vector<async::promise<void>> doomed;
    bool doomed_ran = false;
    doomed.push_back(async::run_on(q, [&] { doomed_ran = true; }, 2));
    auto second_join = async::combine_all(std::move(doomed));
    EXPECT_TRUE(second_join.cancel());
    release.open();
    wait_get(std::move(first_join));
    wait_get(std::move(last));
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_FALSE(doomed_ran);
}

TEST(join, tuples_of_different_types) {
    the_runtime();
    auto joined = async::combine(async::run_on(background(), [] { return 1; }),
                                 async::run_on(background(), [] { return std::string("two"); }));
    EXPECT_EQ(wait_get(std::move(joined)), std::make_tuple(1, std::string("two")));

    auto failed = async::combine(async::make_fulfilled_promise(1), async::make_error_promise<double>(error("half")));
    EXPECT_EQ(failure_of([&] { wait_get(std::move(failed)); }), "half");
}

}  // namespace
