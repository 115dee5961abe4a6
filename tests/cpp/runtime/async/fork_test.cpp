#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <string>
#include <thread>

#include "runtime/base/fork.hpp"
#include "runtime/base/system.hpp"
#include "runtime_fixture.hpp"

#if defined(__SANITIZE_THREAD__)
// Threads are started in the forked child (the rebuilt queues); the thread checker must allow it.
extern "C" const char* __tsan_default_options() {
    return "die_after_fork=0";
}
// An exception handed between threads is freed by whichever thread drops the last reference; the
// count lives in the uninstrumented C++ runtime, so the checker cannot see that ordering.
extern "C" const char* __tsan_default_suppressions() {
    return "race:std::__exception_ptr::exception_ptr::_M_release\n"
           "race:std::runtime_error::~runtime_error\n"
           "race:std::logic_error::~logic_error\n"
           "race:base::exception::~exception\n";
}
#endif

namespace {

using namespace async_test;

std::size_t thread_count() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        ++n;
    }
    return n;
}

// Wait for the child with a bound; its exit status, or -1 when it did not end in time.
int wait_child(pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(5ms);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
}

class recording_handler : public base::atfork_handler {
public:
    recording_handler(std::string name, std::string& log) : name_(std::move(name)), log_(log) {}
    std::any prepare() override {
        log_ += "prepare " + name_ + ";";
        return name_ + "-state";
    }
    void parent(std::any state) override { log_ += "parent " + name_ + " " + std::any_cast<std::string>(state) + ";"; }
    void child(std::any state) override { log_ += "child " + name_ + " " + std::any_cast<std::string>(state) + ";"; }

private:
    std::string name_;
    std::string& log_;
};

// What the module's host object does around a fork: stop the runtime, then rebuild it.
class runtime_host : public base::atfork_handler {
public:
    std::any prepare() override {
        async::prepare_fork(std::move(the_runtime().background));
        return {};
    }
    void parent(std::any) override {
        async::after_fork_in_parent();
        rebuild_();
    }
    void child(std::any) override {
        async::after_fork_in_child();
        rebuild_();
    }

private:
    static void rebuild_() {
        the_runtime().background = std::make_unique<async::queue>("B", 4);
        async::initialize_main_queue(the_runtime().background.get());
    }
};

TEST(fork_registry, hooks_run_in_order_with_their_own_state_in_parent_and_child) {
    std::string log;
    auto a = std::make_shared<recording_handler>("A", log);
    auto b = std::make_shared<recording_handler>("B", log);
    auto c = std::make_shared<recording_handler>("C", log);
    auto gone = std::make_shared<recording_handler>("gone", log);
    base::register_atfork_handler(a);
    base::register_atfork_handler(gone);
    base::register_atfork_handler(b);
    base::register_atfork_handler(c);
    const std::size_t registered = base::atfork_handler_count();
    gone.reset();  // released before the fork: never called

    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const auto parent_draw = base::random_engine();  // a copy: what an unreseeded child would draw
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(pipe_fds[0]);
        std::mt19937 copy = parent_draw;
        // A child that draws its parent's numbers would repeat its identifiers.
        const bool reseeded = base::random_engine()() != copy();
        // The registry's lock was re-initialised: registering works in the child.
        auto late = std::make_shared<recording_handler>("late", log);
        base::register_atfork_handler(late);
        log += reseeded ? "reseeded;" : "same engine;";
        (void)!::write(pipe_fds[1], log.data(), log.size());
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    std::string child_log;
    char buffer[512];
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) {
        child_log.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipe_fds[0]);
    EXPECT_EQ(wait_child(pid), 0);

    const std::string prepared = "prepare C;prepare B;prepare A;";
    EXPECT_EQ(log, prepared + "parent A A-state;parent B B-state;parent C C-state;");
    EXPECT_EQ(child_log, prepared + "child A A-state;child B B-state;child C C-state;reseeded;");

    // The expired entry goes at the next registration.
    auto d = std::make_shared<recording_handler>("D", log);
    base::register_atfork_handler(d);
    EXPECT_EQ(base::atfork_handler_count(), registered);
}

TEST(fork_runtime, parent_and_child_keep_working_queues_without_waiting_for_busy_workers) {
    the_runtime();
    auto host = std::make_shared<runtime_host>();
    base::register_atfork_handler(host);
    auto& sink = log_records();
    sink.take();

    // A background worker busy at the fork: the fork must not wait for it (its task could be
    // waiting for a lock the forking thread holds).
    gate held_at_fork;
    std::atomic<bool> busy_started{false};
    auto busy = async::run_on(background(), [&] {
        busy_started = true;
        held_at_fork.wait();
        return 1;
    });
    ASSERT_TRUE(eventually([&] { return busy_started.load(); }));

    // Detached work queued behind three held workers: it is drained before the queues stop.
    // Shared with the tasks: nothing waits for them to return after the fork.
    auto held_during_drain = std::make_shared<gate>();
    for (int i = 0; i < 3; ++i) {
        background().submit([held_during_drain] { held_during_drain->wait(); }, INT_MAX);
    }
    std::atomic<bool> detached_ran{false};
    async::detach(async::run_on(background(), [&] { detached_ran = true; }, 1));
    ASSERT_EQ(async::detached_count(), 1U);
    const std::size_t threads_before = thread_count();
    // The drain takes the whole list at once; release the workers only then.
    auto opener = std::async(std::launch::async, [&] {
        eventually([] { return async::detached_count() == 0; });
        held_during_drain->open();
    });

    async::queue& stopped = background();
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Only the forking thread, one main worker and four background workers exist here.
        int code = 0;
        if (thread_count() != 6) {
            code = 1;
        } else {
            try {
                auto p = async::run_on(background(), [] { return 20; }).then([](int v) { return v + 1; });
                code = wait_get(std::move(p)) == 21 ? 0 : 2;
            } catch (...) {
                code = 3;
            }
        }
        ::_exit(code);
    }
    opener.wait();
    EXPECT_TRUE(detached_ran.load());
    EXPECT_EQ(sink.count("Detached promises did not complete within timeout."), 0U);
    EXPECT_EQ(wait_child(pid), 0);

    // The parent works, and the busy task of the old queue completes its promise on the new
    // main queue once released.
    EXPECT_EQ(wait_get(async::run_on(background(), [] { return 5; }).then([](int v) { return v * 2; })), 10);
    held_at_fork.open();
    EXPECT_EQ(wait_get(std::move(busy)), 1);
    // A task still holding the stopped queue submits into it: the new task fails, no memory is
    // freed under it.
    EXPECT_THROW(wait_get(async::run_on(stopped, [] { return 1; })), async::task_dropped_error);
    // The old busy worker ends after its task: no thread is leaked.
    EXPECT_TRUE(eventually([&] { return thread_count() == threads_before; })) << thread_count();
    for (const auto& r : sink.take()) {
        EXPECT_EQ(r.message.find("Exception on detached promise"), std::string::npos) << r.message;
    }
}

TEST(fork_runtime, continuations_between_the_hooks_wait_for_the_next_main_queue_in_order) {
    the_runtime();
    // The main worker is busy when the hooks stop it, and a continuation waits behind it.
    gate release_main;
    std::atomic<bool> old_started{false};
    std::atomic<bool> old_done{false};
    async::run_on_main_queue([&] {
        old_started = true;
        release_main.wait();
        old_done = true;
    });
    std::vector<int> order;
    std::atomic<bool> kept_saw_old_done{false};
    async::run_on_main_queue([&] {
        kept_saw_old_done = old_done.load();
        order.push_back(1);
    });
    ASSERT_TRUE(eventually([&] { return old_started.load(); }));

    runtime_host host;
    host.prepare();  // returns although the main worker is busy
    EXPECT_EQ(async::main_queue(), nullptr);
    EXPECT_EQ(async::background_queue(), nullptr);
    async::after_fork_in_parent();

    // Posted from another thread while no main queue exists: it waits, it does not run inline.
    std::thread poster([&] { async::run_on_main_queue([&] { order.push_back(2); }); });
    poster.join();
    EXPECT_TRUE(order.empty());

    the_runtime().background = std::make_unique<async::queue>("B", 4);
    async::initialize_main_queue(the_runtime().background.get());
    release_main.open();
    drain_main();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_TRUE(kept_saw_old_done.load());
}

TEST(detached, pruning_logs_failures_and_keeps_running_promises_in_order) {
    the_runtime();
    auto& sink = log_records();
    async::drain_detached_promises();
    sink.take();
    auto [running, producer] = async::make_pending_promise<void>();
    async::detach(async::make_error_promise<void>(std::make_exception_ptr(std::runtime_error("cleanup failed"))));
    async::detach(std::move(running));
    async::detach(async::make_fulfilled_promise());
    EXPECT_EQ(async::detached_count(), 1U);
    EXPECT_EQ(sink.take(), (std::vector<record>{{3, "velari.async", "Exception on detached promise: cleanup failed"}}));

    async::detached_list list;
    auto [a, pa] = async::make_pending_promise<void>();
    auto [b, pb] = async::make_pending_promise<void>();
    auto [c, pc] = async::make_pending_promise<void>();
    auto* a_holder = a.holder().get();
    auto* c_holder = c.holder().get();
    list.push_back(std::move(a));
    list.push_back(std::move(b));
    list.push_back(std::move(c));
    pb.set_value();
    async::prune_detached(list);
    ASSERT_EQ(list.size(), 2U);
    EXPECT_EQ(list[0].holder().get(), a_holder);
    EXPECT_EQ(list[1].holder().get(), c_holder);
    producer.set_value();
    pa.set_value();
    pc.set_value();
}

TEST(detached, drain_cancels_what_does_not_finish_in_time) {
    the_runtime();
    auto& sink = log_records();
    async::drain_detached_promises();
    sink.take();
    // Only finished promises: no wait, no message.
    async::detach(async::make_fulfilled_promise());
    async::drain_detached_promises();
    EXPECT_TRUE(sink.take().empty());

    auto [stuck, producer] = async::make_pending_promise<void>();
    async::detach(std::move(stuck));
    async::drain_detached_promises(std::chrono::milliseconds(50));
    EXPECT_TRUE(producer.cancelled());
    EXPECT_EQ(async::detached_count(), 0U);
    EXPECT_EQ(sink.take(), (std::vector<record>{{3, "velari.async", "Detached promises did not complete within timeout."}}));
}

}  // namespace
