// The one operation the log benchmarks commit: a value with an optional filler that sets the
// commit's size, written as {"setValue":{"v":<value>,"p":"<filler>"}}.
#pragma once

#include "log/operation.hpp"
#include "log/records.hpp"

#include <cstdint>
#include <memory>
#include <string>

namespace velari_bench {

class value_op final : public tavrel::operation {
public:
    explicit value_op(std::int64_t value, std::size_t filler = 0) : value(value), filler(filler) {}
    void to_json(qen::json& target) const override {
        target["setValue"]["v"] = qen::json(static_cast<long long>(value));
        if (filler != 0) {
            target["setValue"]["p"] = qen::json(std::string(filler, 'x'));
        }
    }
    std::int64_t value;
    std::size_t filler;
};

// Teach the process-wide registry to read value_op back.
inline void register_value_op() {
    tavrel::operation_registry::instance()->add("setValue", [](const qen::const_json& value) {
        return std::make_unique<value_op>(value.at("v").as_int64());
    });
}

// The first meta commit of a benchmark dataset.
inline tavrel::transaction meta_content() {
    tavrel::transaction content;
    content.message = "Created dataset";
    content.operations.push_back(std::make_unique<value_op>(0));
    return content;
}

}  // namespace velari_bench
