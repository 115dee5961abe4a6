#include "storage/errors.hpp"
#include "storage/memory/memory.hpp"
#include "storage/platform.hpp"

#include "runtime/async/exception.hpp"
#include "storage_runtime.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <sstream>
#include <thread>

namespace {

using velari_test::wait;

const bool runtime_ready = (velari_test::use_storage_runtime(), true);

TEST(storage_platform, asks_for_the_dataset_name_to_accept_terms) {
    struct prompt_case {
        std::string typed;
        bool accepted;
    };
    const prompt_case cases[] = {{"ds\n", true}, {"  ds  ", true}, {"DS\n", false}, {"dsx\n", false}, {"", false}};
    for (const auto& c : cases) {
        std::istringstream in(c.typed);
        std::ostringstream out;
        EXPECT_EQ(storage::platform::console_agreement_prompt(in, out, "owner", "ds", {"t1", "t2"}), c.accepted)
            << c.typed;
        EXPECT_EQ(out.str(),
                  "\n\nThe owner of the dataset you are trying to access requires that you agree to the following "
                  "terms first:\n\n"
                  "----------------\nDataset Owner: owner\nDataset Name: ds\n----------------\nTerms:\nt1\nt2\n"
                  "----------------\n"
                  "In order to accept, please type the dataset's name (ds) and press enter: \n");
    }
}

TEST(storage_platform, reads_the_s3_log_level) {
    struct level_case {
        const char* value;
        int level;
    };
    const level_case cases[] = {{"DEBUG", 5}, {"debug", 5}, {"Warning", 0}, {"warn", 3}, {"trace", 6},
                                {"fatal", 1}, {"error", 2}, {"info", 4},    {"", 0}};
    for (const auto& c : cases) {
        ::setenv("SARVIK_AWS_S3_LOG_LEVEL", c.value, 1);
        EXPECT_EQ(storage::platform::s3_log_level(), c.level) << c.value;
    }
    ::unsetenv("SARVIK_AWS_S3_LOG_LEVEL");
    EXPECT_EQ(storage::platform::s3_log_level(), 0);
}

TEST(storage_platform, starts_once_and_fails_waiting_requests_at_teardown) {
    const int workers = 3 * static_cast<int>(std::max(1U, std::thread::hardware_concurrency()));
    async::queue* first = storage::platform::state().queue.load();
    storage::platform::initialize();  // already started: nothing changes
    EXPECT_EQ(storage::platform::state().queue.load(), first);
    EXPECT_EQ(storage::platform::concurrency(), workers);
    EXPECT_TRUE(static_cast<bool>(storage::platform::state().agreement_prompt));

    // With no worker, a read waits in the queue; the teardown must fail it, not lose it.
    auto writer = storage::memory_writer::scratch();
    wait(writer->write("k", base::read_buffer::from_string("v")));
    storage::platform::set_concurrency(0);
    auto waiting = writer->reader()->read("k", {0, 0}, {});
    storage::platform::teardown();
    EXPECT_THROW(wait(std::move(waiting)), async::task_dropped_error);
    EXPECT_EQ(storage::platform::concurrency(), 0);
    EXPECT_FALSE(static_cast<bool>(storage::platform::state().agreement_prompt));
    EXPECT_THROW(wait(writer->reader()->read("k", {0, 0}, {})), storage::storage_other_error);

    storage::platform::initialize();
    EXPECT_EQ(storage::platform::concurrency(), workers);
    EXPECT_EQ(wait(writer->reader()->read("k", {0, 0}, {})).string_view(), "v");
}

}  // namespace
