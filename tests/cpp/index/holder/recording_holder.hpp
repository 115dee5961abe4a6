// A test holder over any indexed column: its block build records the first value of each row it
// was given and fails for a row whose first value is negative.
#pragma once

#include "index/holder/index_holder.hpp"

#include <stdexcept>
#include <vector>

namespace velari_test {

using velari::impl::add_clustered_block_op;
using velari::impl::add_indexed_block_base;
using velari::impl::block_range_t;
using velari::impl::index_holder;
using velari::impl::index_holder_exception;

class recording_holder final : public index_holder {
public:
    using index_holder::index_holder;

    std::vector<velari_core::index_type> index_types() const override { return {}; }
    bool can_serve(const velari_core::order_request&) const override { return false; }
    bool can_search_text() const override { return false; }
    bool can_search_texts() const override { return false; }
    async::promise<std::vector<velari_core::query_result>> search(const velari_core::order_request&,
                                                                  const velari_core::references_map&,
                                                                  const qen::index_mapping_t<long long>&) override {
        return async::make_fulfilled_promise(std::vector<velari_core::query_result>{});
    }
    async::promise<std::vector<velari_core::query_result>> search_text(const std::string&, std::int64_t) override {
        return async::make_fulfilled_promise(std::vector<velari_core::query_result>{});
    }
    async::promise<std::vector<velari_core::query_result>> search_texts(const std::vector<std::string>&,
                                                                        std::int64_t) override {
        return async::make_fulfilled_promise(std::vector<velari_core::query_result>{});
    }
    std::uint64_t rows_per_block() const override { return 3; }

    async::promise<std::unique_ptr<add_indexed_block_base>> build_block(const block_range_t& range,
                                                                        nd::array rows) override {
        std::vector<float> firsts;
        for (std::int64_t r = 0; r < rows.size(); ++r) {
            firsts.push_back(rows[r].value<float>(0));
        }
        if (!firsts.empty() && firsts.front() < 0) {
            throw std::runtime_error("negative row");
        }
        seen.push_back(firsts);
        std::unique_ptr<add_indexed_block_base> op = std::make_unique<add_clustered_block_op>(
            7, range, std::make_shared<const add_clustered_block_op::clustered_block_t>());
        return async::make_fulfilled_promise(std::move(op));
    }

    std::vector<std::vector<float>> seen;

protected:
    std::shared_ptr<const void> block_payload(const add_indexed_block_base& operation) const override {
        const auto* clustered = dynamic_cast<const add_clustered_block_op*>(&operation);
        if (clustered == nullptr) {
            throw index_holder_exception("Not a clustered block");
        }
        return clustered->payload;
    }
};

}  // namespace velari_test
