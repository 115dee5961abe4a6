// What the log tests share: the engine's queues, a one-field test operation registered under
// "setValue", and helpers that commit values and read them back from a snapshot.
#pragma once

#include "log/tavrel.hpp"
#include "runtime/base/log.hpp"
#include "runtime/async/chain.hpp"
#include "storage/storage_runtime.hpp"
#include "support/recording_sink.hpp"

#include <memory>
#include <mutex>
#include <utility>
#include <string>
#include <vector>

namespace log_test {

// {"setValue":{"v":<n>}}
class set_value_op final : public tavrel::operation {
public:
    explicit set_value_op(std::int64_t value) : value(value) {}
    void to_json(qen::json& target) const override { target["setValue"]["v"] = qen::json(static_cast<long long>(value)); }
    std::int64_t value;
};

// {"payload":{"p":"xxx…"}}: filler that makes a commit large.
class payload_op final : public tavrel::operation {
public:
    explicit payload_op(std::size_t bytes) : text(bytes, 'x') {}
    void to_json(qen::json& target) const override { target["payload"]["p"] = qen::json(text); }
    std::string text;
};

// The log records of warning level and above, kept for the tests to inspect.
using recording_sink = test_support::recording_sink<2>;

inline void register_test_operations() {
    recording_sink::instance();
    tavrel::operation_registry::instance()->add("payload", [](const qen::const_json& value) {
        return std::make_unique<payload_op>(value.at("p").as_string().size());
    });
    tavrel::operation_registry::instance()->add("setValue", [](const qen::const_json& value) {
        return std::make_unique<set_value_op>(value.at("v").as_int64());
    });
}

// The values of the snapshot's replay list, in replay order.
inline std::vector<std::int64_t> replayed_values(const tavrel::snapshot& made) {
    std::vector<std::int64_t> values;
    for (const auto& record : made.raw->effective) {
        for (const auto& op : record->operations) {
            if (const auto* set = dynamic_cast<const set_value_op*>(op.get())) {
                values.push_back(set->value);
            }
        }
    }
    return values;
}

// Begin, fill and commit one transaction with `values`; the commit id.
inline std::string commit_values(tavrel::tavrel& log, const std::shared_ptr<tavrel::branch>& branch,
                                 const std::vector<std::int64_t>& values, std::optional<std::string> message = {}) {
    auto transaction = log.begin_transaction(branch);
    for (const auto value : values) {
        transaction->operations.push_back(std::make_unique<set_value_op>(value));
    }
    transaction->message = std::move(message);
    return velari_test::wait(log.commit(transaction));
}

// Acquire a branch lock and wait for the outcome (a lock moves; the shared waits copy).
inline std::shared_ptr<tavrel::lock> acquire_lock(std::shared_ptr<storage::writer> writer, std::uint32_t client_id,
                                                  const std::string& branch_id, std::chrono::milliseconds interval =
                                                                                    tavrel::lock::default_refresh_interval) {
    return velari_test::wait(tavrel::lock::acquire(std::move(writer), client_id, tavrel::branch_folder(branch_id),
                                                   "index", interval)
                                 .then([](tavrel::lock made) { return std::make_shared<tavrel::lock>(std::move(made)); }));
}

inline tavrel::transaction first_meta_content() {
    tavrel::transaction content;
    content.message = "Created dataset";
    content.operations.push_back(std::make_unique<set_value_op>(0));
    return content;
}

}  // namespace log_test
