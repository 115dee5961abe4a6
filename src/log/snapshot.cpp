#include "log/snapshot.hpp"

#include "log/commit_content.hpp"
#include "runtime/async/bg_queue.hpp"
#include "runtime/async/chain.hpp"
#include "runtime/async/join.hpp"
#include "runtime/async/main_queue.hpp"

#include <algorithm>
#include <atomic>

namespace tavrel {

async::promise<std::shared_ptr<snapshot>> snapshot_builder::build(std::shared_ptr<raw_snapshot> raw_) {
    try {
        auto self = shared_from_this();
        raw = std::move(raw_);
        for (const auto& record : raw->effective) {
            if (!record->loaded()) {
                pending.push_back(record);
            }
        }
        std::vector<async::promise<std::vector<qen::const_json>>> reads;
        reads.reserve(pending.size());
        for (const auto& record : pending) {
            reads.push_back(read_commit_lines(manager->reader, *record->file));
        }
        return async::combine_all(std::move(reads))
            .then([self](std::vector<std::vector<qen::const_json>> read) {
                self->lines = std::move(read);
                async::queue* background = async::background_queue();
                const int workers = background != nullptr ? std::max(1, background->thread_count()) : 1;
                auto counter = std::make_shared<std::atomic<long long>>(0);
                std::vector<async::promise<void>> tasks;
                for (int w = 0; w < workers; ++w) {
                    auto task = [self, counter] {
                        for (;;) {
                            const auto i = static_cast<std::size_t>(counter->fetch_add(1));
                            if (i >= self->pending.size()) {
                                return;
                            }
                            load_commit_content(*self->pending[i], self->lines[i], *self->registry);
                        }
                    };
                    if (background != nullptr) {
                        tasks.push_back(async::run_on(*background, std::move(task)));
                    } else {
                        task();
                    }
                }
                return async::combine_all(std::move(tasks));
            })
            .then([self]() { return std::make_shared<snapshot>(std::move(self->raw)); });
    } catch (...) {
        return async::make_error_promise<std::shared_ptr<snapshot>>(std::current_exception());
    }
}

async::promise<std::shared_ptr<snapshot>> build_snapshot(std::shared_ptr<commit_files_manager> manager,
                                                         std::shared_ptr<raw_snapshot> raw) {
    auto builder = std::make_shared<snapshot_builder>(std::move(manager), operation_registry::instance());
    return builder->build(std::move(raw)).then([builder](std::shared_ptr<snapshot> made) { return made; });
}

}  // namespace tavrel
