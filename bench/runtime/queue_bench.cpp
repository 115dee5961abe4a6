// The task queue and promises against two baselines measured in the same run: a plain pool
// (mutex, condition variable, deque of std::function) and std::async with std::future.
// bench/ratios.py prints each as a ratio against the plain pool.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "runtime/async/async.hpp"

namespace {

class plain_pool {
public:
    explicit plain_pool(int workers) {
        for (int i = 0; i < workers; ++i) {
            threads_.emplace_back([this] { run_(); });
        }
    }
    ~plain_pool() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wakeup_.notify_all();
        for (auto& t : threads_) {
            t.join();
        }
    }
    void submit(std::function<void()> task) {
        {
            std::lock_guard lock(mutex_);
            tasks_.push_back(std::move(task));
        }
        wakeup_.notify_one();
    }

private:
    void run_() {
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock lock(mutex_);
                wakeup_.wait(lock, [this] { return stop_ || !tasks_.empty(); });
                if (tasks_.empty()) {
                    return;
                }
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            task();
        }
    }

    std::mutex mutex_;
    std::condition_variable wakeup_;
    std::deque<std::function<void()>> tasks_;
    std::vector<std::thread> threads_;
    bool stop_ = false;
};

// The process's runtime: a main queue and a background queue of four workers.
async::queue& runtime_background() {
    static async::queue* background = [] {
        auto* q = new async::queue("B", 4);
        async::initialize_main_queue(q);
        return q;
    }();
    return *background;
}

void spin_until(const std::atomic<bool>& flag) {
    while (!flag.load(std::memory_order_acquire)) {
    }
}

// The count of tasks left and the flag the submitter waits on, on separate cache lines so that
// the waiting submitter does not slow the workers that count down.
struct burst {
    alignas(64) std::atomic<int> left{0};
    alignas(64) std::atomic<bool> done{false};
    void finish_one() {
        if (left.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            done.store(true, std::memory_order_release);
        }
    }
};

void check(bool ok) {
    if (!ok) {
        throw std::logic_error("benchmark produced a wrong result");
    }
}

// One task at a time: the submitter waits until the task has run.
void latency_queue(benchmark::State& state) {
    async::queue q("B", static_cast<int>(state.range(0)));
    std::atomic<bool> done{false};
    for (auto _ : state) {
        done.store(false, std::memory_order_relaxed);
        q.submit([&done] { done.store(true, std::memory_order_release); }, 0);
        spin_until(done);
    }
}

void latency_pool(benchmark::State& state) {
    plain_pool pool(static_cast<int>(state.range(0)));
    std::atomic<bool> done{false};
    for (auto _ : state) {
        done.store(false, std::memory_order_relaxed);
        pool.submit([&done] { done.store(true, std::memory_order_release); });
        spin_until(done);
    }
}

void latency_std_async(benchmark::State& state) {
    for (auto _ : state) {
        std::atomic<bool> done{false};
        auto f = std::async(std::launch::async, [&done] { done.store(true, std::memory_order_release); });
        spin_until(done);
        f.wait();
    }
}

constexpr int throughput_tasks = 2000;

// A burst of tiny tasks from one submitter; the time is for the whole burst.
void throughput_queue(benchmark::State& state) {
    async::queue q("B", static_cast<int>(state.range(0)));
    for (auto _ : state) {
        burst b;
        b.left = throughput_tasks;
        for (int i = 0; i < throughput_tasks; ++i) {
            q.submit([&b] { b.finish_one(); }, i % 4);
        }
        spin_until(b.done);
    }
    state.SetItemsProcessed(state.iterations() * throughput_tasks);
}

void throughput_pool(benchmark::State& state) {
    plain_pool pool(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        burst b;
        b.left = throughput_tasks;
        for (int i = 0; i < throughput_tasks; ++i) {
            pool.submit([&b] { b.finish_one(); });
        }
        spin_until(b.done);
    }
    state.SetItemsProcessed(state.iterations() * throughput_tasks);
}

void throughput_std_async(benchmark::State& state) {
    const int batch = throughput_tasks;
    for (auto _ : state) {
        std::vector<std::future<void>> futures;
        futures.reserve(batch);
        std::atomic<int> count{0};
        for (int i = 0; i < batch; ++i) {
            futures.push_back(std::async(std::launch::async, [&count] { count.fetch_add(1); }));
        }
        for (auto& f : futures) {
            f.wait();
        }
        check(count.load() == batch);
    }
    state.SetItemsProcessed(state.iterations() * batch);
}

// A value computed on a worker, converted by a continuation, and waited for by the caller.
void round_trip_promise(benchmark::State& state) {
    async::queue& background = runtime_background();
    int expected = 0;
    for (auto _ : state) {
        auto p = async::run_on(background, [v = expected] { return v + 1; }).then([](int v) { return v * 2; });
        auto f = async::to_std_future(std::move(p));
        check(f.get() == (expected + 1) * 2);
        ++expected;
    }
}

void round_trip_pool(benchmark::State& state) {
    plain_pool background(4);
    plain_pool main(1);
    int expected = 0;
    for (auto _ : state) {
        auto result = std::make_shared<std::promise<int>>();
        auto f = result->get_future();
        background.submit([&main, result, v = expected] {
            const int value = v + 1;
            main.submit([result, value] { result->set_value(value * 2); });
        });
        check(f.get() == (expected + 1) * 2);
        ++expected;
    }
}

void round_trip_std_async(benchmark::State& state) {
    int expected = 0;
    for (auto _ : state) {
        auto first = std::async(std::launch::async, [v = expected] { return v + 1; });
        auto second = std::async(std::launch::async, [&first] { return first.get() * 2; });
        check(second.get() == (expected + 1) * 2);
        ++expected;
    }
}

}  // namespace

BENCHMARK(latency_pool)->Name("submit_run_latency/baseline:mutex_pool")->Arg(1)->Arg(4)->Arg(32)->UseRealTime();
BENCHMARK(latency_queue)->Name("submit_run_latency/async_queue")->Arg(1)->Arg(4)->Arg(32)->UseRealTime();
BENCHMARK(latency_std_async)->Name("submit_run_latency/std_async")->Arg(1)->Arg(4)->Arg(32)->UseRealTime();
BENCHMARK(throughput_pool)->Name("submit_throughput/baseline:mutex_pool")->Arg(1)->Arg(4)->Arg(32)->UseRealTime();
BENCHMARK(throughput_queue)->Name("submit_throughput/async_queue")->Arg(1)->Arg(4)->Arg(32)->UseRealTime();
BENCHMARK(throughput_std_async)->Name("submit_throughput/std_async")->Arg(1)->Arg(4)->Arg(32)->UseRealTime();
BENCHMARK(round_trip_pool)->Name("promise_round_trip/baseline:mutex_pool")->UseRealTime();
BENCHMARK(round_trip_promise)->Name("promise_round_trip/async_promise")->UseRealTime();
BENCHMARK(round_trip_std_async)->Name("promise_round_trip/std_async")->UseRealTime();

BENCHMARK_MAIN();
