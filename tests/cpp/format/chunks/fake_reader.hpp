// A storage reader for the chunk tests: one object in memory, reads counted, or every read failed.
#pragma once

#include <algorithm>
#include <atomic>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/async/async.hpp"
#include "storage/provider.hpp"

namespace test_readers {

// A reader that serves one object from memory, counts its reads, or fails them.
class counting_reader final : public storage::reader {
public:
    explicit counting_reader(std::vector<std::uint8_t> bytes, bool fail = false)
        : bytes_(base::read_buffer(std::make_shared<std::vector<std::uint8_t>>(std::move(bytes)))), fail_(fail) {}
    std::atomic<int> reads{0};

    std::pair<std::int64_t, std::int64_t> last_range{-1, -1};

    async::promise<base::read_buffer> read(const std::string& key, std::pair<std::int64_t, std::int64_t> range,
                                           storage::fetch_options) override {
        ++reads;
        last_range = range;
        if (fail_) {
            return async::promise<base::read_buffer>(async::impl::make_failed_state<base::read_buffer>(
                std::make_exception_ptr(std::runtime_error("no such key: " + key))));
        }
        if (range.first > 0 || range.second > 0) {
            // Like the providers: a range reaching past the object is cut to it.
            const auto end = std::min(static_cast<std::size_t>(range.second), bytes_.size());
            const auto begin = std::min(static_cast<std::size_t>(range.first), end);
            return async::make_fulfilled_promise(bytes_.subrange(begin, end));
        }
        return async::make_fulfilled_promise(bytes_);
    }
    async::promise<std::int64_t> length(const std::string&) override { return async::make_fulfilled_promise<std::int64_t>(0); }
    async::promise<std::vector<storage::resource_meta>> list(const std::string&) override {
        return async::make_fulfilled_promise(std::vector<storage::resource_meta>{});
    }
    async::promise<std::optional<storage::resource_meta>> metadata(const std::string&) override {
        return async::make_fulfilled_promise(std::optional<storage::resource_meta>{});
    }
    std::shared_ptr<reader> sub_reader(const std::string&) override { return nullptr; }
    std::shared_ptr<storage::writer> writer() override { return nullptr; }
    storage::options_map options() const override { return {}; }
    std::string url() const override { return "test://"; }
    async::promise<void> refresh_credentials() override { return async::make_fulfilled_promise(); }

private:
    base::read_buffer bytes_;
    bool fail_;
};

}  // namespace test_readers
