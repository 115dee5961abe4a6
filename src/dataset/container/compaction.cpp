// The small-commit compaction body: a fresh container replays the commits before the branch's tail
// of small commits, the tail's data is downloaded, its operations are folded into the container,
// and the commit of the container's pending state yields the one transaction that replaces the
// tail. The container that started the compaction is not touched.
#include "dataset/container/compaction.hpp"
#include "log/names.hpp"
#include "runtime/async/chain.hpp"
#include "runtime/async/join.hpp"

namespace velari {

bool holds_merged_commit_of_client_zero(const tavrel::snapshot& snapshot) {
    for (const auto& record : snapshot.raw->commits) {
        if (!record->file) {
            continue;
        }
        if (tavrel::kind_of(record->file->path) == 'o' && tavrel::parse_client_id(*record->file) == 0) {
            return true;
        }
    }
    return false;
}

compaction_context make_compaction_context(const impl::data_container_base& container) {
    compaction_context context{container.log, container.indexing_mode};
    if (context.indexing_mode == velari::indexing_mode::Automatic && container.snapshot &&
        holds_merged_commit_of_client_zero(*container.snapshot)) {
        context.indexing_mode = velari::indexing_mode::Off;
    }
    return context;
}

tavrel::on_commit_callable compact_small_commits(compaction_context context) {
    return [context = std::move(context)](std::shared_ptr<tavrel::snapshot> snapshot) mutable {
        return run_small_commit_compaction(std::move(context), std::move(snapshot));
    };
}

async::promise<std::shared_ptr<tavrel::transaction>> run_small_commit_compaction(
    compaction_context context, std::shared_ptr<tavrel::snapshot> snapshot) {
    auto& raw = *snapshot->raw;
    auto branch = std::dynamic_pointer_cast<velari::branch>(raw.branch);
    VELARI_ASSERT(branch != nullptr, "a data branch");
    auto compactor = std::make_shared<impl::compactor>(std::move(context.log), snapshot);
    compactor->container = std::make_shared<data_container>(std::move(branch), compactor->log);
    auto& container = *compactor->container;
    container.indexing_mode = context.indexing_mode;
    container.auto_flush = false;

    const auto run = tavrel::trailing_meta_commits(raw);
    if (run.count < 2) {
        return async::make_fulfilled_promise(std::shared_ptr<tavrel::transaction>());
    }

    // The commits before the tail keep their blocks and data files.
    const auto& first_trailing = raw.commits[run.start];
    for (const auto& record : raw.effective) {
        if (record == first_trailing) {
            break;
        }
        for (const auto& op : record->operations) {
            if (const auto* data = dynamic_cast<const impl::data_container_operation*>(op.get())) {
                data->accept(container);
            }
        }
    }
    compactor->row_ids = container.row_ids;

    std::vector<const impl::data_container_operation*> folded;
    for (std::size_t i = run.start; i < run.start + run.count; ++i) {
        for (const auto& op : raw.commits[i]->operations) {
            if (const auto* data = dynamic_cast<const impl::data_container_operation*>(op.get())) {
                folded.push_back(data);
            }
        }
    }

    return impl::download_operation_data(compactor->container, folded)
        .then([compactor, folded](impl::operation_data data) -> async::promise<void> {
            compactor->block_data = std::move(std::get<0>(data));
            compactor->update_data = std::move(std::get<1>(data));
            for (const auto* op : folded) {
                op->accept(*compactor);
            }
            return compactor->updates_written();
        })
        .then([compactor]() -> async::promise<std::shared_ptr<tavrel::transaction>> {
            return compactor->container->commit_pending(std::make_shared<tavrel::transaction>());
        })
        .then_outcome([compactor](async::outcome<std::shared_ptr<tavrel::transaction>> outcome)
                          -> std::shared_ptr<tavrel::transaction> {
            // The compactor, and with it the fresh container, lives until here.
            return std::move(outcome).value();
        });
}

}  // namespace velari
