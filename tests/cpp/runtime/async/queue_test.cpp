#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <fstream>
#include <set>
#include <system_error>
#include <thread>

#include "runtime_fixture.hpp"

namespace {

using namespace async_test;

// A queue with one worker held by a gate, so that tasks submitted meanwhile all wait.
struct held_queue {
    explicit held_queue(int workers = 1) : q("B", workers) {
        for (int i = 0; i < workers; ++i) {
            hold(q, held);
        }
    }
    // Release the worker and wait until every task submitted so far has run.
    void run_all() {
        held.open();
        std::promise<void> done;
        auto future = done.get_future();
        q.submit([&] { done.set_value(); }, INT_MIN);
        ASSERT_EQ(future.wait_for(bound), std::future_status::ready);
    }
    gate held;
    async::queue q;
};

struct order_case {
    const char* name;
    std::vector<int> priorities;
    std::vector<int> expected;  // submission indices in run order
};

TEST(queue, runs_by_priority_then_submission_order) {
    const order_case cases[] = {
        {"highest first, ties in arrival order", {5, 9, 7, 9}, {1, 3, 2, 0}},
        {"INT_MAX before everything, first in first out", {3, INT_MAX, 1, INT_MAX, 3}, {1, 3, 0, 4, 2}},
        {"equal priorities keep submission order", {0, 0, 0}, {0, 1, 2}},
        {"zero and negative priorities", {-5, 0, -1, INT_MIN + 1}, {1, 2, 0, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        held_queue h;
        std::vector<int> ran;
        for (std::size_t i = 0; i < c.priorities.size(); ++i) {
            h.q.submit([&ran, i] { ran.push_back(static_cast<int>(i)); }, c.priorities[i]);
        }
        h.run_all();
        EXPECT_EQ(ran, c.expected);
    }
}

TEST(queue, cancel_of_a_waiting_task_drops_it_and_frees_its_slot) {
    held_queue h;
    bool ran = false;
    async::queue::id_type id;
    h.q.submit([&] { ran = true; }, 4, &id);
    EXPECT_EQ(id.queue.load(), &h.q);
    const std::int32_t slot = id.slot;
    EXPECT_GE(slot, 0);
    EXPECT_EQ(id.worker, -1);

    h.q.cancel(id);
    EXPECT_EQ(id.queue.load(), nullptr);
    EXPECT_EQ(id.slot, -1);
    EXPECT_EQ(h.q.waiting_count(), 0U);

    async::queue::id_type next;
    h.q.submit([] {}, 4, &next);
    EXPECT_EQ(next.slot, slot);  // the freed slot is reused
    h.q.cancel(id);              // an id that names no task is ignored
    h.run_all();
    EXPECT_FALSE(ran);
    EXPECT_EQ(next.slot, -1);
}

TEST(queue, cancel_of_a_running_task_detaches_the_id_and_lets_it_finish) {
    gate started;
    gate release;
    async::queue q("B", 1);
    std::promise<void> finished;
    auto finished_future = finished.get_future();
    async::queue::id_type id;
    q.submit(
        [&] {
            started.open();
            release.wait();
            finished.set_value();
        },
        1, &id);
    ASSERT_TRUE(started.wait());
    EXPECT_EQ(id.worker, 0);
    q.cancel(id);
    EXPECT_EQ(id.queue.load(), nullptr);
    EXPECT_EQ(id.slot, -1);
    EXPECT_EQ(id.worker, -1);
    release.open();
    EXPECT_EQ(finished_future.wait_for(bound), std::future_status::ready);
}

TEST(queue, set_priority_moves_only_waiting_tasks_with_a_positive_priority) {
    struct priority_case {
        const char* name;
        int initial;
        int updated;
        std::vector<int> expected;  // run order of: 0 the moved task, 1 a task at 5, 2 a task at 9
    };
    const priority_case cases[] = {
        {"raised past others, behind those already at the new priority", 2, 9, {2, 0, 1}},
        {"lowered", 7, 1, {2, 1, 0}},
        {"to INT_MAX", 1, INT_MAX, {0, 2, 1}},
        {"priority zero never moves", 0, INT_MAX, {2, 1, 0}},
        {"negative never moves", -3, 9, {2, 1, 0}},
        {"same priority keeps its place", 5, 5, {2, 0, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        held_queue h;
        std::vector<int> ran;
        async::queue::id_type id;
        h.q.submit([&] { ran.push_back(0); }, c.initial, &id);
        h.q.submit([&] { ran.push_back(1); }, 5);
        h.q.submit([&] { ran.push_back(2); }, 9);
        h.q.set_priority(id, c.updated);
        h.run_all();
        EXPECT_EQ(ran, c.expected);
    }
}

TEST(queue, set_priority_of_a_running_task_changes_nothing) {
    gate started;
    gate release;
    async::queue q("B", 1);
    async::queue::id_type id;
    q.submit(
        [&] {
            started.open();
            release.wait();
        },
        3, &id);
    ASSERT_TRUE(started.wait());
    q.set_priority(id, 100);
    EXPECT_EQ(id.worker, 0);
    EXPECT_EQ(q.waiting_count(), 0U);
    release.open();
}

TEST(queue, shrinking_lets_busy_workers_finish_and_leaves_waiting_tasks_to_the_rest) {
    gate release;
    gate all_started;
    std::atomic<int> started{0};
    std::mutex mutex;
    std::set<std::thread::id> threads;
    std::atomic<int> waiting_done{0};
    std::promise<void> all_done;
    async::queue q("B", 4);
    for (int i = 0; i < 4; ++i) {
        q.submit(
            [&] {
                if (++started == 4) {
                    all_started.open();
                }
                release.wait();
            },
            1);
    }
    ASSERT_TRUE(all_started.wait());
    for (int i = 0; i < 8; ++i) {
        q.submit(
            [&] {
                {
                    std::lock_guard lock(mutex);
                    threads.insert(std::this_thread::get_id());
                }
                if (++waiting_done == 8) {
                    all_done.set_value();
                }
            },
            1);
    }
    auto shrink = std::async(std::launch::async, [&] { q.set_num_threads(2); });
    // Workers 2 and 3 are told to stop before their tasks end.
    ASSERT_TRUE(eventually([&] { return q.thread_count() == 2; }));
    release.open();
    ASSERT_EQ(shrink.wait_for(bound), std::future_status::ready);
    ASSERT_EQ(all_done.get_future().wait_for(bound), std::future_status::ready);
    EXPECT_EQ(q.thread_count(), 2);
    EXPECT_LE(threads.size(), 2U);

    q.set_num_threads(3);
    EXPECT_EQ(q.thread_count(), 3);
    EXPECT_EQ(wait_get(async::run_on(q, [] { return 7; })), 7);
}

TEST(queue, dropped_tasks_fail_their_promises_and_detach_their_ids) {
    the_runtime();
    struct drop_case {
        const char* name;
        void (*drop)(std::unique_ptr<async::queue>&);
    };
    const drop_case cases[] = {
        {"clear", [](std::unique_ptr<async::queue>& q) { q->clear(); }},
        {"destroyed without workers", [](std::unique_ptr<async::queue>& q) { q.reset(); }},
        {"stopped", [](std::unique_ptr<async::queue>& q) { q->stop_without_waiting(false); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto q = std::make_unique<async::queue>("B");  // no worker: tasks wait
        bool ran = false;
        auto p = async::run_on(*q, [&] {
            ran = true;
            return 1;
        }, 3);
        async::promise<int> kept = async::run_on(*q, [] { return 2; }, 3);
        c.drop(q);
        // The ids were detached: no dangling queue behind the promise (checked under ASan).
        kept.set_priority(9);
        EXPECT_THROW(wait_get(std::move(kept)), async::task_dropped_error);
        try {
            wait_get(std::move(p));
            ADD_FAILURE() << "a dropped task's promise succeeded";
        } catch (const async::task_dropped_error& e) {
            EXPECT_STREQ(e.what(), "The task was dropped before it ran: its queue was cleared or stopped.");
        }
        EXPECT_FALSE(ran);
    }
}

TEST(queue, a_stopped_queue_drops_late_submissions_instead_of_keeping_them_forever) {
    the_runtime();
    async::queue q("B", 2);
    q.stop_without_waiting(false);
    EXPECT_EQ(q.thread_count(), 0);
    EXPECT_THROW(wait_get(async::run_on(q, [] { return 1; })), async::task_dropped_error);
}

TEST(queue, a_thread_that_cannot_start_fails_the_call_and_is_not_counted) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers reserve address space that the limit below would break";
#else
    // In a child process, limit the address space so that one more thread stack fits, not two.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::size_t pages = 0;
        std::ifstream("/proc/self/statm") >> pages;
        const rlim_t limit = pages * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (12U << 20U);
        const rlimit r{limit, limit};
        ::setrlimit(RLIMIT_AS, &r);
        async::queue q("B");
        int code = 1;
        try {
            q.add_threads(3);
        } catch (const std::system_error& e) {
            const bool text = std::string(e.what()).rfind("thread constructor failed", 0) == 0;
            code = !text ? 2 : q.thread_count() != 1 ? 3 : 0;
        }
        ::_exit(code);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
#endif
}

TEST(queue, escaping_exceptions_go_to_the_error_handler_or_the_log) {
    auto& sink = log_records();
    {
        async::queue q("B", 1);
        std::promise<std::string> seen;
        q.set_error_handler([&](const std::exception_ptr& e) {
            try {
                std::rethrow_exception(e);
            } catch (const std::exception& x) {
                seen.set_value(x.what());
            }
        });
        q.submit([] { throw std::runtime_error("boom"); }, 1);
        auto f = seen.get_future();
        ASSERT_EQ(f.wait_for(bound), std::future_status::ready);
        EXPECT_EQ(f.get(), "boom");
    }
    sink.take();
    {
        async::queue q("Q", 1);
        q.submit([] { throw std::runtime_error("lost"); }, 1);
        EXPECT_EQ(wait_get(async::run_on(q, [] { return 1; }, INT_MIN)), 1);
    }
    const auto records = sink.take();
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0], (record{3, "velari.async", "Unexpected error on queue 'Q': lost"}));
}

TEST(queue, main_and_background_queues_report_escaping_errors) {
    auto& sink = log_records();
    the_runtime();
    sink.take();
    async::run_on_main_queue([] { throw std::runtime_error("main failed"); });
    background().submit([] { throw std::runtime_error("background failed"); }, INT_MAX);
    // The background error is logged from a task posted to the main queue; wait for both.
    for (int i = 0; i < 1000 && sink.count("Unexpected error on background queue: background failed") == 0; ++i) {
        drain_main();
        std::this_thread::yield();
    }
    drain_main();
    auto records = sink.take();
    EXPECT_NE(std::find(records.begin(), records.end(), record{3, "velari", "Unexpected error on main queue: main failed"}),
              records.end());
    EXPECT_NE(std::find(records.begin(), records.end(),
                        record{3, "velari.async", "Unexpected error on background queue: background failed"}),
              records.end());
}

TEST(queue, run_on_main_queue_is_inline_on_the_main_queue_and_queued_elsewhere) {
    the_runtime();
    on_main([] {
        bool ran = false;
        async::run_on_main_queue([&] { ran = true; });
        EXPECT_TRUE(ran);
    });
    gate release;
    std::atomic<bool> ran{false};
    async::run_on_main_queue([&] { release.wait(); });
    async::run_on_main_queue([&] { ran = true; });
    EXPECT_FALSE(ran.load());  // returned at once; the task waits behind the held one
    release.open();
    drain_main();
    EXPECT_TRUE(ran.load());

    async::queue* main = async::main_queue();
    async::initialize_main_queue(nullptr);  // a second call changes nothing
    EXPECT_EQ(async::main_queue(), main);
    EXPECT_EQ(async::background_queue(), the_runtime().background.get());
    EXPECT_EQ(main->name(), "M");
    EXPECT_EQ(main->thread_count(), 1);
}

}  // namespace
