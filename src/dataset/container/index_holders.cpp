// The index holders of a container's columns: making them for an index type, attaching the
// blocks the log records, and building the blocks of the rows no block covers yet.
#include "dataset/column/column_view.hpp"
#include "dataset/container/data_container.hpp"
#include "dataset/container/errors.hpp"
#include "index/holder/block_plan.hpp"
#include "index/holder/index_holder.hpp"
#include "index/clustered/clustered_index_holder.hpp"
#include "index/flat/matrix_index_holder.hpp"
#include "index/text/inverted_index_holder.hpp"
#include "runtime/async/chain.hpp"
#include "runtime/async/join.hpp"

namespace velari::impl {

std::optional<velari_core::index_type> default_index_type(const velari_core::type& type) {
    switch (type.kind()) {
        case velari_core::type_kind::embedding:
            return velari_core::index_type(
                velari_core::embedding_index_type{type.as<velari_core::embedding_type>().index});
        case velari_core::type_kind::text: {
            const auto index = type.as<velari_core::text_type>().index;
            if (index == velari_core::text_index_type::none) {
                return std::nullopt;
            }
            return velari_core::index_type(velari_core::text_index_type{index});
        }
        default:
            return std::nullopt;
    }
}

std::shared_ptr<velari_core::index_holder> make_index_holder(const velari_core::index_type& index,
                                                             const std::shared_ptr<velari::column_view>& view) {
    const auto type = view->type();
    if (!index.is_valid_for(type)) {
        throw invalid_index_creation("Invalid index creation for column '{}'. Index '{}' cannot be created on type '{}'",
                                     view->name(), index.name(), type.to_string());
    }
    const auto parent = view->lock_parent();
    std::shared_ptr<velari_core::index_holder> holder;
    if (const auto* text = std::get_if<velari_core::text_index_type>(&index.value())) {
        holder = std::make_shared<inverted_index_holder>(parent->indexed_column_of(view->id()), text->kind);
    } else if (const auto* embedding = std::get_if<velari_core::embedding_index_type>(&index.value())) {
        holder = std::make_shared<clustered_index_holder>(parent->indexed_column_of(view->id()), embedding->kind);
    } else {
        holder = std::make_shared<embeddings_matrix_index_holder>(parent->indexed_column_of(view->id()));
    }
    view->set_index_holder(holder);
    return holder;
}

void attach_index_block(velari::column_view& view, const add_indexed_block_base& op) {
    // The holder checks the block's rows against the row-id map and skips compacted ones.
    if (auto* holder = dynamic_cast<index_holder*>(view.index_holder().get())) {
        holder->attach(op);
    }
}

async::promise<std::vector<block_op_list>> data_container_base::build_indexes() {
    std::vector<async::promise<block_op_list>> builds;
    for (const auto& [id, entry] : columns) {
        auto holder = std::dynamic_pointer_cast<index_holder>(column_view_of(id)->index_holder());
        if (!holder || indexing_mode == velari::indexing_mode::Off) {
            continue;
        }
        auto ranges = plan_build_ranges(*holder, indexing_mode == velari::indexing_mode::Automatic);
        if (ranges.empty()) {
            continue;
        }
        builds.push_back(holder->build_blocks(std::move(ranges)).then([holder](block_op_list ops) {
            return holder->attach_built_blocks(std::move(ops));
        }));
    }
    return async::combine_all(std::move(builds));
}

}  // namespace velari::impl
