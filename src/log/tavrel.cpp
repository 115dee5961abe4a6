#include "log/tavrel.hpp"

#include "log/errors.hpp"
#include "log/listing.hpp"
#include "log/reservation.hpp"
#include "runtime/async/chain.hpp"
#include "runtime/async/detached.hpp"
#include "runtime/async/join.hpp"
#include "runtime/base/exception.hpp"
#include "runtime/base/log.hpp"
#include "storage/errors.hpp"

#include <stdexcept>

namespace tavrel {

namespace {

const std::string logger = "velari";

std::shared_ptr<branch> make_meta_branch() {
    return std::make_shared<branch>("_meta", "Meta Branch", 0);
}


}  // namespace

std::string original_url(const storage::provider_base& provider) {
    const auto options = provider.options();
    const auto it = options.find("original_url");
    return storage::redact_url(it != options.end() ? it->second : provider.url());
}

tavrel::tavrel(std::shared_ptr<storage::writer> writer)
    : files_(std::make_shared<commit_files_manager>(std::move(writer))), meta_branch_(make_meta_branch()) {
    commit_requests_.max_load_factor(1.0F);
}

tavrel::tavrel(std::shared_ptr<storage::reader> reader)
    : files_(std::make_shared<commit_files_manager>(std::move(reader))), meta_branch_(make_meta_branch()) {
    commit_requests_.max_load_factor(1.0F);
}

async::promise<bool> tavrel::exists(std::shared_ptr<storage::reader> reader) {
    return reader->exists(first_meta_commit().path);
}

async::promise<std::shared_ptr<tavrel>> tavrel::create(std::shared_ptr<storage::writer> writer, transaction content) {
    std::string buffer = commit_content(content);
    // Create-if-absent: of two creations racing at one location exactly one wins.
    return create_commit_bytes(std::move(buffer), first_meta_commit(), *writer)
        .then([writer](std::optional<commit_file> created) {
            if (!created) {
                throw log_exists_exception("Dataset already exists at path '{}'", original_url(*writer));
            }
            return std::make_shared<tavrel>(writer);
        });
}

async::promise<std::shared_ptr<tavrel>> tavrel::open(std::shared_ptr<storage::reader> reader) {
    return exists(reader).then([reader](bool found) {
        if (!found) {
            throw log_notexists_exception("Dataset does not exist at path '{}'", original_url(*reader));
        }
        return std::make_shared<tavrel>(reader);
    });
}

async::promise<std::shared_ptr<tavrel>> tavrel::open(std::shared_ptr<storage::writer> writer) {
    return exists(writer->reader()).then([writer](bool found) {
        if (!found) {
            throw log_notexists_exception("Dataset does not exist at path '{}'", original_url(*writer));
        }
        return std::make_shared<tavrel>(writer);
    });
}

async::promise<std::shared_ptr<::tavrel::snapshot>> tavrel::snapshot(std::shared_ptr<branch> owner,
                                                           std::optional<std::string> version) {
    auto self = shared_from_this();
    auto manager = files_;
    return manager->load_raw_snapshot(std::move(owner), std::move(version))
        .then([manager, self](std::shared_ptr<raw_snapshot> raw) { return build_snapshot(manager, std::move(raw)); });
}

std::shared_ptr<transaction> tavrel::begin_transaction(std::shared_ptr<branch> owner, on_commit_callable on_commit,
                                                       bool force) {
    auto content = std::make_shared<transaction>();
    std::lock_guard guard(queue_mutex_);
    pending_transactions_.push_back(pending_transaction{content, std::move(owner), std::move(on_commit), nullptr, force});
    return content;
}

async::promise<std::shared_ptr<transaction>> tavrel::begin_locked_transaction(std::shared_ptr<branch> owner,
                                                                              const std::string& name,
                                                                              on_commit_callable on_commit) {
    if (!files_->writer) {
        return async::make_error_promise<std::shared_ptr<transaction>>(std::make_exception_ptr(
            read_only_log_exception("The log at '{}' is open for reading only", original_url(*files_->reader))));
    }
    auto self = shared_from_this();
    auto callback = std::make_shared<on_commit_callable>(std::move(on_commit));
    return lock::acquire(files_->writer, files_->client_id, branch_folder(owner->id), name)
        .then([self, owner, callback](lock acquired) -> std::shared_ptr<transaction> {
            if (!acquired.held()) {
                return nullptr;
            }
            auto content = std::make_shared<transaction>();
            std::lock_guard guard(self->queue_mutex_);
            self->pending_transactions_.push_back(pending_transaction{
                content, owner, std::move(*callback), std::make_shared<lock>(std::move(acquired)), false});
            return content;
        });
}

async::promise<std::string> tavrel::commit(std::shared_ptr<transaction> content) {
    std::lock_guard guard(queue_mutex_);
    const bool queued = std::any_of(pending_transactions_.begin(), pending_transactions_.end(),
                                    [&](const pending_transaction& entry) { return entry.transaction == content; });
    if (!queued || commit_requests_.contains(content)) {
        return async::make_error_promise<std::string>(std::make_exception_ptr(std::invalid_argument(
            "The transaction was not begun on this log, or its commit was already requested")));
    }
    auto [result, producer] = async::make_pending_promise<std::string>();
    commit_requests_.emplace(content, request{std::move(producer)});
    if (!committing_ && pending_transactions_.front().transaction == content) {
        process_front_();
    }
    return std::move(result);
}

void tavrel::process_front_() {
    committing_ = true;
    pending_transaction& entry = pending_transactions_.front();
    async::promise<std::string> result;
    if (entry.force || !entry.transaction->operations.empty()) {
        if (!files_->writer) {
            result = async::make_error_promise<std::string>(std::make_exception_ptr(
                read_only_log_exception("The log at '{}' is open for reading only", original_url(*files_->reader))));
        } else {
            result = write_transaction(entry.transaction, entry.branch,
                                       std::make_shared<on_commit_callable>(std::move(entry.on_commit)));
        }
    } else {
        result = async::make_fulfilled_promise(std::string());
    }
    if (entry.lock) {
        auto held = std::move(entry.lock);
        result = std::move(result).then_outcome([held](async::outcome<std::string> outcome) {
            return held->release().then([outcome = std::move(outcome)]() mutable { return std::move(outcome).value(); });
        });
    }
    auto self = shared_from_this();
    async::detach(std::move(result).then_outcome(
        [self](async::outcome<std::string> outcome) { self->finish_front_(std::move(outcome)); }));
}

void tavrel::finish_front_(async::outcome<std::string> result) {
    std::lock_guard guard(queue_mutex_);
    auto content = pending_transactions_.front().transaction;
    pending_transactions_.pop_front();
    const auto it = commit_requests_.find(content);
    auto producer = std::move(it->second.producer);
    commit_requests_.erase(it);
    committing_ = false;
    if (result.has_value()) {
        producer.set_value(std::move(result).value());
    } else {
        producer.set_exception(result.exception());
    }
    if (!pending_transactions_.empty() && commit_requests_.contains(pending_transactions_.front().transaction)) {
        process_front_();
    }
}

async::promise<std::string> tavrel::write_transaction(std::shared_ptr<transaction> content,
                                                      std::shared_ptr<branch> owner,
                                                      std::shared_ptr<on_commit_callable> on_commit) {
    std::string bytes;
    try {
        // Before any file is touched: an operation that cannot be written leaves nothing behind.
        bytes = commit_content(*content);
    } catch (...) {
        return async::make_error_promise<std::string>(std::current_exception());
    }
    auto request = std::make_shared<reservation_request>(
        reservation_request{files_->writer, owner->id, files_->client_id, files_->stale_reservation_age});
    auto self = shared_from_this();
    auto shared_bytes = std::make_shared<const std::string>(std::move(bytes));
    struct attempt_fn {
        static async::promise<commit_file> run(std::shared_ptr<tavrel> self,
                                               std::shared_ptr<const reservation_request> request,
                                               std::shared_ptr<const std::string> bytes, std::shared_ptr<branch> owner,
                                               std::shared_ptr<on_commit_callable> on_commit) {
            return reserve_version(request).then([=](held_reservation held) -> async::promise<commit_file> {
                auto manager = self->files_;
                auto retry = [=]() {
                    return release_reservation(request->writer, held).then([=]() {
                        return run(self, request, bytes, owner, on_commit);
                    });
                };
                // Readers stop waiting for a reservation not rewritten for the stale age: with
                // renewals missed for half of it, writing the version now could land behind
                // their back. Claim a new version instead.
                if (now_micros() - held.renewal->renewed_at() > request->stale_age.count() / 2) {
                    return retry();
                }
                commit_file file = held.file;
                set_kind(file.path, 'c');
                replace_client_id(file.path, 0);
                file = with_final_kind(std::move(file), bytes->size());
                return create_commit_bytes(*bytes, file, *request->writer)
                    .then_outcome([=](async::outcome<std::optional<commit_file>> written) -> async::promise<commit_file> {
                        if (!written.has_value()) {
                            // Never leave the reservation behind a failed write: readers would wait for it.
                            auto error = written.exception();
                            return release_reservation(request->writer, held)
                                .then_outcome([error](async::outcome<void>) -> commit_file {
                                    std::rethrow_exception(error);
                                });
                        }
                        std::optional<commit_file> stored = std::move(written).value();
                        if (!stored) {
                            return retry();  // another writer's commit holds this name
                        }
                        return self->finish_commit(std::move(*stored), owner, on_commit, held.renewal);
                    });
            });
        }
    };
    return attempt_fn::run(self, request, shared_bytes, owner, on_commit).then([](commit_file file) {
        return std::string(commit_id_of(file.path));
    });
}

async::promise<void> commit_files_manager::remove_reservation(std::string name) {
    if (kind_of(name) != 'o') {
        set_kind(name, 'r');
        replace_client_id(name, client_id);
    }
    return remove_file(*writer, name);
}

async::promise<commit_file> tavrel::finish_commit(commit_file written, std::shared_ptr<branch> owner,
                                                  std::shared_ptr<on_commit_callable> on_commit,
                                                  std::shared_ptr<reservation_renewal> renewal) {
    auto self = shared_from_this();
    auto manager = files_;
    auto reservation_removed = std::make_shared<bool>(false);
    // The renewal stops first: a rewrite after the removal would bring the reservation back.
    auto remove_reservation = [manager, written, renewal, reservation_removed]() {
        return renewal->stop()
            .then([manager, written]() { return manager->remove_reservation(written.path); })
            .then([reservation_removed]() { *reservation_removed = true; });
    };
    const std::string id(commit_id_of(written.path));
    async::promise<commit_file> steps;
    if (kind_of(written.path) == 'm') {
        steps = list_commits(manager, owner, id, false)
                    .then([manager](std::shared_ptr<raw_snapshot> raw) { return manager->load_dependencies(raw); })
                    .then([manager, owner, id](std::shared_ptr<raw_snapshot> raw) -> async::promise<std::shared_ptr<raw_snapshot>> {
                        if (!due_but_for_a_gap(*raw)) {
                            return async::make_fulfilled_promise(std::move(raw));
                        }
                        // Other writers' earlier versions are still being written. With many
                        // writers on a slow store one nearly always is, and a fold that never
                        // waits for them would hardly ever run: wait for them, then look again.
                        return list_settled_commits(manager, owner, id).then(
                            [manager](std::shared_ptr<raw_snapshot> settled) { return manager->load_dependencies(settled); });
                    })
                    .then([=](std::shared_ptr<raw_snapshot> raw) -> async::promise<commit_file> {
                        if (!compaction_due(*raw)) {
                            return remove_reservation().then([written]() { return written; });
                        }
                        commit_file marker = written;
                        set_kind(marker.path, 'o');
                        return write_commit_bytes(std::string(), marker, *manager->writer)
                            .then([=](commit_file) { return remove_reservation(); })
                            .then([=]() { return self->compact_small_commits(std::move(*on_commit), raw); })
                            .then([=](commit_file merged) {
                                return manager->remove_reservation(marker.path).then([merged]() { return merged; });
                            });
                    });
    } else {
        steps = remove_reservation()
                    .then([=]() { return list_commits(manager, owner, id, false); })
                    .then([manager](std::shared_ptr<raw_snapshot> raw) { return manager->load_dependencies(raw); })
                    .then([written](std::shared_ptr<raw_snapshot>) { return written; });
    }
    // The commit file is stored: the commit is durable whatever happens next. A later failure
    // is logged, never reported as a failed commit (a retry would write the changes twice).
    return std::move(steps).then_outcome([=](async::outcome<commit_file> outcome) {
        if (outcome.has_value()) {
            return std::move(outcome).value();
        }
        base::log_message(base::log_level::error, logger, "Commit {} is stored, but finishing it failed: {}",
                          written.path, base::error_message(outcome.exception()));
        if (!*reservation_removed) {
            async::detach(renewal->stop().then([manager, written]() { return manager->remove_reservation(written.path); }));
        }
        return written;
    });
}

raw_snapshot::run trailing_meta_commits(raw_snapshot& raw) {
    if (raw.trailing_run.count != 0) {
        return raw.trailing_run;
    }
    const auto& commits = raw.commits;
    std::size_t start = commits.size();
    std::optional<std::uint32_t> next_version;
    while (start > 0) {
        const auto& record = commits[start - 1];
        if (!record->file || kind_of(record->file->path) != 'm' || raw.branch->is_referenced(record->id)) {
            break;
        }
        // A missing version may still be written by a slow writer: never merge across it.
        const std::uint32_t version = parse_commit_version(*record->file);
        if (next_version && version + 1 != *next_version) {
            break;
        }
        next_version = version;
        --start;
    }
    raw.trailing_run = {start, commits.size() - start};
    return raw.trailing_run;
}

namespace {

// Whether the small commits raw.commits[start, end) reach the folding threshold.
bool reaches_threshold(const raw_snapshot& raw, std::size_t start, std::size_t end) {
    if (end - start < 2) {
        return false;
    }
    std::uint64_t total = 0;
    for (std::size_t i = start; i < end; ++i) {
        total += raw.commits[i]->file->size.value_or(0);
    }
    return total >= compaction_threshold;
}

}  // namespace

bool compaction_due(raw_snapshot& raw) {
    const auto run = trailing_meta_commits(raw);
    return reaches_threshold(raw, run.start, run.start + run.count);
}

bool due_but_for_a_gap(raw_snapshot& raw) {
    const auto run = trailing_meta_commits(raw);
    std::size_t start = run.start;
    while (start > 0) {
        const auto& record = raw.commits[start - 1];
        if (!record->file || kind_of(record->file->path) != 'm' || raw.branch->is_referenced(record->id)) {
            break;
        }
        --start;
    }
    return start < run.start && !reaches_threshold(raw, run.start, raw.commits.size()) &&
           reaches_threshold(raw, start, raw.commits.size());
}

commit_file merged_file_name(const commit_file& last, std::uint32_t first_version) {
    commit_file merged = last;
    set_kind(merged.path, 'o');
    replace_client_id(merged.path, first_version);
    return merged;
}

async::promise<commit_file> tavrel::compact_small_commits(on_commit_callable on_commit,
                                                          std::shared_ptr<raw_snapshot> raw) {
    auto manager = files_;
    auto self = shared_from_this();
    const commit_file last = raw->commits.back()->file.value();
    auto callback = std::make_shared<on_commit_callable>(std::move(on_commit));
    return build_snapshot(manager, raw).then([=](std::shared_ptr<::tavrel::snapshot> made) -> async::promise<commit_file> {
        const auto run = trailing_meta_commits(*raw);
        if (*callback) {
            return (*callback)(made).then([=](std::shared_ptr<transaction> folded) -> async::promise<commit_file> {
                if (!folded || run.count == 0) {
                    return async::make_fulfilled_promise(last);
                }
                const auto first = parse_commit_version(*raw->commits[run.start]->file);
                return write_commit(*folded, merged_file_name(last, first), manager->writer);
            });
        }
        if (run.count == 0) {
            return async::make_fulfilled_promise(last);
        }
        std::size_t start = run.start;
        const std::size_t end = run.start + run.count;
        const std::string& release = raw->commits[end - 1]->release;
        for (std::size_t i = end; i > run.start; --i) {
            if (raw->commits[i - 1]->release != release) {
                start = i;
                break;
            }
        }
        if (end - start < 2) {
            return async::make_fulfilled_promise(last);
        }
        std::vector<async::promise<std::vector<qen::const_json>>> reads;
        for (std::size_t i = start; i < end; ++i) {
            reads.push_back(read_commit_lines(manager->reader, *raw->commits[i]->file));
        }
        const commit_file merged = merged_file_name(last, parse_commit_version(*raw->commits[start]->file));
        return async::combine_all(std::move(reads))
            .then([manager, merged](std::vector<std::vector<qen::const_json>> files) {
                std::string buffer;
                commit_header_to_json(std::string("Small commit compaction"), buffer);
                for (const auto& lines : files) {
                    for (std::size_t i = 1; i < lines.size(); ++i) {
                        buffer += lines[i].to_string();
                        buffer += '\n';
                    }
                }
                return write_commit_bytes(std::move(buffer), merged, *manager->writer);
            });
    });
}

}  // namespace tavrel
