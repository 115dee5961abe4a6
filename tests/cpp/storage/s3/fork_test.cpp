// A forked child keeps a working S3 reader: the reader's client is rebuilt by its fork hooks and
// the child's requests run on the child's own storage queue.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "moto_peer.hpp"
#include "runtime/async/main_queue.hpp"
#include "runtime/base/fork.hpp"
#include "storage/platform.hpp"
#include "storage/s3/s3_provider.hpp"
#include "storage/storage_runtime.hpp"

namespace velari_test {
namespace {

const bool runtime_ready = (use_storage_runtime(), true);

// What the module's fork hooks do for the engine's queues: stop them before the fork and start
// new ones after it, in the parent and in the child. Registered before any provider, so that the
// providers' hooks run inside these (prepare last to first, after-fork first to last).
class engine_fork_hooks final : public base::atfork_handler {
public:
    std::any prepare() override {
        storage::platform::teardown();
        // The test runtime keeps owning its background queue, which these tests leave idle; the
        // queues made after the fork take its place.
        async::prepare_fork(nullptr);
        return {};
    }
    void parent(std::any) override {
        async::after_fork_in_parent();
        restart();
    }
    void child(std::any) override {
        async::after_fork_in_child();
        restart();
    }

private:
    void restart() {
        background_.push_back(std::make_unique<async::queue>("B", 2));
        async::initialize_main_queue(background_.back().get());
        storage::platform::initialize();
    }
    std::vector<std::unique_ptr<async::queue>> background_;  // kept: the main queue refers to them
};

void install_engine_fork_hooks() {
    static const auto hooks = [] {
        auto made = std::make_shared<engine_fork_hooks>();
        base::register_atfork_handler(made);
        return made;
    }();
    (void)hooks;
}

TEST(s3_fork, child_keeps_a_working_reader) {
    install_engine_fork_hooks();
    VELARI_MOTO_ACCOUNT(account);
    moto()->create_bucket(account, "bkt");
    const storage::options_map options{{"aws_access_key_id", account.user.access_key_id},
                                       {"aws_secret_access_key", account.user.secret_access_key},
                                       {"endpoint_url", account.endpoint}};
    const auto writer = storage::s3_writer::create("bkt/ds", options, nullptr);
    ASSERT_TRUE(wait(writer->write("k", base::read_buffer::from_string("before fork"))));
    const auto reader = writer->reader();
    ASSERT_EQ(wait(reader->length("k")), 11);

    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        int status = 1;
        try {
            const auto bytes = wait(reader->read("k", {0, 6}, {}));
            const bool written = wait(writer->write("from-child", base::read_buffer::from_string("child")));
            status = (std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()) == "before" && written)
                         ? 0
                         : 2;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "child: %s\n", e.what());
            status = 3;
        }
        std::_Exit(status);
    }
    // The parent's reader works on as well, while the child runs.
    EXPECT_EQ(wait(reader->length("k")), 11);
    // A child that hangs is killed after a minute, and the test fails.
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::thread watchdog([&] {
        std::unique_lock lock(mutex);
        if (!finished.wait_for(lock, std::chrono::minutes(1), [&] { return done; })) ::kill(child, SIGKILL);
    });
    int status = 0;
    ::waitpid(child, &status, 0);
    {
        std::lock_guard lock(mutex);
        done = true;
    }
    finished.notify_one();
    watchdog.join();
    ASSERT_TRUE(WIFEXITED(status)) << "the child was killed: it hung";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(wait(reader->length("from-child")), 5);
}

}  // namespace
}  // namespace velari_test
