#include "dataset/column/column_view.hpp"
#include "dataset/container/data_container.hpp"
#include "dataset/container/errors.hpp"
#include "index/holder/index_holder.hpp"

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

std::shared_ptr<velari_core::index_holder> make_index_holder(const velari_core::index_type&,
                                                             const std::shared_ptr<velari::column_view>& view) {
    return view->index_holder();
}

void attach_index_block(velari::column_view& view, const add_indexed_block_base& op) {
    // The holder checks the block's rows against the row-id map and skips compacted ones.
    if (auto* holder = dynamic_cast<index_holder*>(view.index_holder().get())) {
        holder->attach(op);
    }
}

}  // namespace velari::impl
