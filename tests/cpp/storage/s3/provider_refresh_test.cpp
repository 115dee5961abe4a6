// Credential refresh of the S3 reader and writer against moto: exchanges before expiry, one at a
// time, and recovery from a failed exchange.
#include <gtest/gtest.h>

#include <mutex>

#include "moto_peer.hpp"
#include "s3_test_support.hpp"
#include "storage/errors.hpp"
#include "storage/s3/s3_provider.hpp"
#include "storage/storage_runtime.hpp"

namespace velari_test {
namespace {

const bool runtime_ready = (use_storage_runtime(), true);

using storage::options_map;

std::string seconds_from_now(int seconds) {
    const auto now = std::chrono::system_clock::now() + std::chrono::seconds(seconds);
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count());
}

options_map keys_expiring_in(const moto_account& account, int seconds) {
    return {{"aws_access_key_id", account.user.access_key_id},
            {"aws_secret_access_key", account.user.secret_access_key},
            {"endpoint_url", account.endpoint},
            {"region_name", "us-east-1"},
            {"expiration", seconds_from_now(seconds)}};
}

// A credentials callback whose answers the test hands out one by one.
struct scripted_exchange {
    std::mutex mutex;
    std::vector<std::string> modes;
    std::vector<async::producer<options_map>> pending;

    storage::credentials_provider callback() {
        return [this](const options_map&, const std::string& mode) {
            auto [promise, producer] = async::make_pending_promise<options_map>();
            std::lock_guard lock(mutex);
            modes.push_back(mode);
            pending.push_back(producer);
            return std::move(promise);
        };
    }
    std::size_t calls() {
        std::lock_guard lock(mutex);
        return modes.size();
    }
    async::producer<options_map> last() {
        std::lock_guard lock(mutex);
        return pending.back();
    }
};

TEST(s3_refresh, credentials_expiring_within_301_seconds_are_exchanged_once) {
    VELARI_MOTO_ACCOUNT(account);
    moto()->create_bucket(account, "bkt");
    scripted_exchange exchange;

    const auto fresh = storage::s3_reader::create("bkt", keys_expiring_in(account, 400), exchange.callback());
    EXPECT_FALSE(wait(fresh->exists("k")));
    EXPECT_EQ(exchange.calls(), 0u);

    const auto reader = storage::s3_reader::create("bkt", keys_expiring_in(account, 200), exchange.callback());
    std::vector<async::promise<bool>> waiting;
    for (int i = 0; i < 3; ++i) waiting.push_back(reader->exists("k"));
    ASSERT_EQ(exchange.calls(), 1u);  // the later operations wait for the running exchange
    EXPECT_TRUE(reader->refreshing());
    auto renewed = keys_expiring_in(account, 3600);
    renewed["generation"] = "2";
    exchange.last().set_value(renewed);
    for (auto& p : waiting) EXPECT_FALSE(wait(std::move(p)));
    EXPECT_EQ(reader->options().at("generation"), "2");
    EXPECT_FALSE(reader->refreshing());
    EXPECT_FALSE(wait(reader->exists("k")));
    EXPECT_EQ(exchange.modes, std::vector<std::string>{"r"});

    const auto writer = storage::s3_writer::create("bkt", keys_expiring_in(account, 200), exchange.callback());
    auto written = writer->write("k", bytes("v"));
    ASSERT_EQ(exchange.calls(), 2u);
    exchange.last().set_value(keys_expiring_in(account, 3600));
    EXPECT_TRUE(wait(std::move(written)));
    EXPECT_EQ(exchange.modes.back(), "w");
}

TEST(s3_refresh, failed_exchange_fails_its_waiters_and_the_next_refresh_tries_again) {
    VELARI_MOTO_ACCOUNT(account);
    moto()->create_bucket(account, "bkt");
    scripted_exchange exchange;
    const auto reader = storage::s3_reader::create("bkt", keys_expiring_in(account, 100), exchange.callback());

    auto first = reader->exists("k");
    auto second = reader->length("k");
    ASSERT_EQ(exchange.calls(), 1u);
    exchange.last().set_exception(std::make_exception_ptr(storage::storage_access_denied("exchange refused")));
    EXPECT_EQ(wait_error<storage::storage_access_denied>(std::move(first)), "exchange refused");
    EXPECT_EQ(wait_error<storage::storage_access_denied>(std::move(second)), "exchange refused");
    EXPECT_FALSE(reader->refreshing());

    auto third = reader->exists("k");
    ASSERT_EQ(exchange.calls(), 2u);
    exchange.last().set_value(keys_expiring_in(account, 3600));
    EXPECT_FALSE(wait(std::move(third)));
}

}  // namespace
}  // namespace velari_test
