#include "dataset/push.hpp"

#include "dataset/dataset.hpp"
#include "dataset/dataset_view.hpp"
#include "log/listing.hpp"
#include "log/names.hpp"
#include "log/ops/meta_ops.hpp"
#include "log/tavrel.hpp"
#include "runtime/async/chain.hpp"
#include "runtime/async/join.hpp"
#include "runtime/base/log.hpp"
#include "storage/copy.hpp"
#include "storage/errors.hpp"
#include "storage/provider.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <tuple>
#include <utility>

namespace velari {

namespace {

using listing = std::vector<storage::resource_meta>;

void sort_by_path(listing& entries) {
    std::sort(entries.begin(), entries.end(),
              [](const storage::resource_meta& a, const storage::resource_meta& b) { return a.path < b.path; });
}

// The entry of a listing sorted by path, or null.
const storage::resource_meta* find_path(const listing& sorted, std::string_view path) {
    const auto it = std::lower_bound(sorted.begin(), sorted.end(), path,
                                     [](const storage::resource_meta& e, std::string_view p) { return e.path < p; });
    return it != sorted.end() && it->path == path ? &*it : nullptr;
}

// The folder name and its separator: a data folder such as "_velari_log_old/" is not the log's.
bool in_log_folder(std::string_view path) {
    return path.size() > tavrel::log_root.size() && path.starts_with(tavrel::log_root) &&
           path[tavrel::log_root.size()] == '/';
}

// A commit file's name as the log's parsers read it: ten version digits, the kind 'c', 'm' or
// 'o', eight client digits and ".jsonl". Reservations ('r'), lock files and others are not.
bool is_commit_file_name(std::string_view name) {
    if (name.size() != tavrel::commit_name_length || !name.ends_with(".jsonl") ||
        name.find('/') != std::string_view::npos) {
        return false;
    }
    const char kind = tavrel::kind_of(name);
    if (kind != 'c' && kind != 'm' && kind != 'o') {
        return false;
    }
    try {
        (void)tavrel::parse_commit_version(name);
        (void)tavrel::parse_client_id(name);
    } catch (const std::invalid_argument&) {
        return false;
    }
    return true;
}

// The record of "_velari_log/<branch>/<commit file>"; none for every other entry.
std::optional<push_log_file> commit_record(const storage::resource_meta& entry) {
    if (!in_log_folder(entry.path)) {
        return std::nullopt;
    }
    const std::string_view rest = std::string_view(entry.path).substr(tavrel::log_root.size() + 1);
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos || slash == 0 || !is_commit_file_name(rest.substr(slash + 1))) {
        return std::nullopt;
    }
    return push_log_file{std::string(rest.substr(0, slash)), entry};
}

// The source entries whose path the target lacks, in path order; both lists sorted by path.
listing missing_entries(const listing& source, const listing& target) {
    listing missing;
    std::set_difference(source.begin(), source.end(), target.begin(), target.end(), std::back_inserter(missing),
                        [](const storage::resource_meta& a, const storage::resource_meta& b) { return a.path < b.path; });
    return missing;
}

// What the stages share, from the first listing to the last copy.
struct push_run {
    std::shared_ptr<storage::reader> source;
    std::string source_id;
    std::shared_ptr<storage::writer> target;
    std::shared_ptr<storage::reader> target_reader;
    listing source_listing;
    listing missing;
    std::shared_ptr<tavrel::tavrel> target_log;
    // The commit files the target lacks, by branch id, each branch's in version order.
    std::map<std::string, std::vector<push_log_file>> incoming;

    std::string shown_target() const { return storage::redact_url(tavrel::original_url(*target)); }
    push_exception incompatible() const {
        return push_exception("Cannot push to {} because the transaction history is incompatible", shown_target());
    }
};

// A receiving branch of the target as its check saw it.
struct branch_state {
    std::string branch;
    std::vector<tavrel::commit_file> files;  // the target's commit files
    bool compatible = false;
};

// The target's commit files of one branch, through the log's listing (pending reservations resolved).
async::promise<std::vector<tavrel::commit_file>> target_commit_files(const push_run& run, const std::string& branch) {
    const auto& files = run.target_log->files();
    return tavrel::list_branch_commit_files(files->reader, branch, false, files->stale_reservation_age)
        .then([](std::vector<tavrel::commit_file> listed) {
            std::erase_if(listed, [](const tavrel::commit_file& file) {
                return !is_commit_file_name(tavrel::file_name_of(file.path));
            });
            return listed;
        });
}

// Whether the target holds the version of `record` under another name: two commits of one version
// would both be replayed. A merged file ('o') may join the small file of its version that the
// source itself holds under that name.
bool version_taken(const std::vector<tavrel::commit_file>& files, const push_log_file& record, const listing& source) {
    const std::uint32_t version = tavrel::parse_commit_version(record.entry.path);
    const bool merged = tavrel::kind_of(record.entry.path) == 'o';
    return std::any_of(files.begin(), files.end(), [&](const tavrel::commit_file& file) {
        if (file.path == record.entry.path || tavrel::parse_commit_version(file.path) != version) {
            return false;
        }
        return !(merged && tavrel::kind_of(file.path) == 'm' && find_path(source, file.path) != nullptr);
    });
}

// Names carry the version and kind, not the writer: the newest commit file that both sides hold
// under one name must be the same commit (equal listed size, equal bytes), or the target's
// history went its own way from there.
async::promise<branch_state> compare_shared_commit(std::shared_ptr<push_run> run, branch_state state) {
    const tavrel::commit_file* shared = nullptr;
    const storage::resource_meta* ours = nullptr;
    for (auto it = state.files.rbegin(); it != state.files.rend() && shared == nullptr; ++it) {
        if ((ours = find_path(run->source_listing, it->path)) != nullptr) {
            shared = &*it;
        }
    }
    if (shared == nullptr) {
        state.compatible = true;
        return async::make_fulfilled_promise(std::move(state));
    }
    if (!shared->size || *shared->size != static_cast<std::uint64_t>(ours->size)) {
        return async::make_fulfilled_promise(std::move(state));
    }
    const std::string path = shared->path;
    return async::combine(run->source->read(path, {0, 0}, storage::fetch_options{}),
                          run->target_reader->read(path, {0, 0}, storage::fetch_options{}))
        .then([state = std::move(state)](std::tuple<base::read_buffer, base::read_buffer> both) mutable {
            state.compatible = std::get<0>(both).string_view() == std::get<1>(both).string_view();
            return std::move(state);
        });
}

// Check one receiving branch: every incoming commit must lie above the branch's settled version,
// take no version the target holds under another name, and continue the target's own history.
async::promise<branch_state> check_branch(std::shared_ptr<push_run> run, std::string branch) {
    return target_commit_files(*run, branch)
        .then([run, branch](std::vector<tavrel::commit_file> files) {
            branch_state state{branch, std::move(files), false};
            const std::uint32_t settled = tavrel::settled_version(state.files);
            for (const auto& record : run->incoming.at(branch)) {
                if (tavrel::parse_commit_version(record.entry.path) <= settled ||
                    version_taken(state.files, record, run->source_listing)) {
                    return async::make_fulfilled_promise(std::move(state));
                }
            }
            return compare_shared_commit(run, std::move(state));
        });
}

// List the receiving branches again: a commit written at the target since the check refuses the push.
async::promise<void> recheck_branches(std::shared_ptr<push_run> run, std::vector<branch_state> checked) {
    std::vector<async::promise<bool>> gained;
    gained.reserve(checked.size());
    for (auto& state : checked) {
        gained.push_back(target_commit_files(*run, state.branch)
                             .then([seen = std::move(state.files)](std::vector<tavrel::commit_file> now) {
                                 // Both listings come sorted by path.
                                 const auto by_path = [](const tavrel::commit_file& a, const tavrel::commit_file& b) {
                                     return a.path < b.path;
                                 };
                                 return std::any_of(now.begin(), now.end(), [&](const tavrel::commit_file& file) {
                                     return !std::binary_search(seen.begin(), seen.end(), file, by_path);
                                 });
                             }));
    }
    return async::combine_all(std::move(gained)).then([run](std::vector<bool> results) {
        if (std::find(results.begin(), results.end(), true) != results.end()) {
            throw run->incompatible();
        }
    });
}

// Copies entries one after the other, each once the one before it is written: an interrupted
// copy leaves a prefix of the list.
class ordered_copy : public std::enable_shared_from_this<ordered_copy> {
public:
    ordered_copy(listing entries, std::shared_ptr<storage::reader> from, std::shared_ptr<storage::writer> to,
                 async::producer<void> producer)
        : entries_(std::move(entries)), from_(std::move(from)), to_(std::move(to)), producer_(std::move(producer)) {}

    static async::promise<void> run(listing entries, std::shared_ptr<storage::reader> from,
                                    std::shared_ptr<storage::writer> to) {
        auto [result, producer] = async::make_pending_promise<void>();
        std::make_shared<ordered_copy>(std::move(entries), std::move(from), std::move(to), std::move(producer))
            ->next_();
        return std::move(result);
    }

private:
    void next_() {
        if (next_index_ == entries_.size() || producer_.cancelled()) {
            producer_.set_value();
            return;
        }
        listing one{entries_[next_index_++]};
        // The chain keeps itself alive until the copy settles; nobody waits on its handle.
        auto step = storage::copy_resources(one, from_, to_).then_outcome(
            [self = shared_from_this()](async::outcome<void> copied) {
                if (copied.has_value()) {
                    self->next_();
                } else {
                    self->producer_.set_exception(copied.exception());
                }
            });
        (void)step;
    }

    const listing entries_;
    const std::shared_ptr<storage::reader> from_;
    const std::shared_ptr<storage::writer> to_;
    async::producer<void> producer_;
    std::size_t next_index_ = 0;
};

listing entries_of(const std::vector<push_log_file>& records) {
    listing entries;
    entries.reserve(records.size());
    for (const auto& record : records) {
        entries.push_back(record.entry);
    }
    return entries;
}

// The commit files: the data branches side by side, each in version order, then the meta branch,
// whose commits name the branches and versions the others hold. A failed branch stops the meta
// branch; the push fails with the first failure once every branch has settled.
async::promise<void> copy_commit_files(std::shared_ptr<push_run> run) {
    const std::string& meta = run->target_log->meta_branch()->id;
    std::vector<async::promise<std::exception_ptr>> branches;
    for (const auto& [branch, records] : run->incoming) {
        if (branch == meta) {
            continue;
        }
        branches.push_back(ordered_copy::run(entries_of(records), run->source, run->target)
                               .then_outcome([](async::outcome<void> copied) -> std::exception_ptr {
                                   return copied.has_value() ? nullptr : copied.exception();
                               }));
    }
    return async::combine_all(std::move(branches)).then([run, meta](std::vector<std::exception_ptr> failures) {
        for (const auto& failure : failures) {
            if (failure) {
                std::rethrow_exception(failure);
            }
        }
        const auto found = run->incoming.find(meta);
        if (found == run->incoming.end()) {
            return async::make_fulfilled_promise();
        }
        return ordered_copy::run(entries_of(found->second), run->source, run->target);
    });
}

// The last set-id operation of the target's meta history.
std::optional<std::string> target_dataset_id(const tavrel::snapshot& snapshot) {
    std::optional<std::string> id;
    for (const auto& record : snapshot.raw->effective) {
        for (const auto& op : record->operations) {
            if (const auto* set_id = dynamic_cast<const impl::set_id_op*>(op.get())) {
                id = set_id->id;
            }
        }
    }
    return id;
}

// A promise's value or error, kept until the stage that owns it looks.
template <class T>
struct settled {
    std::optional<T> value;
    std::exception_ptr error;

    T take() {
        if (error) {
            std::rethrow_exception(error);
        }
        return std::move(*value);
    }
};

template <class T>
async::promise<settled<T>> settle(async::promise<T> pending) {
    return std::move(pending).then_outcome([](async::outcome<T> done) {
        settled<T> result;
        if (done.has_value()) {
            result.value = std::move(done).value();
        } else {
            result.error = done.exception();
        }
        return result;
    });
}

async::promise<std::shared_ptr<tavrel::snapshot>> open_target_meta(std::shared_ptr<push_run> run) {
    return tavrel::tavrel::open(run->target_reader).then([run](std::shared_ptr<tavrel::tavrel> opened) {
        base::log_message(base::log_level::debug, base::loggers::velari, "opened tavrel at {}", run->shown_target());
        run->target_log = std::move(opened);
        return run->target_log->snapshot(run->target_log->meta_branch());
    });
}

// Stage the source's objects the target lacks and check the target: not empty, the same dataset,
// a compatible history on every receiving branch. The two listings and the target's meta history
// are read side by side; their failures count in that order.
async::promise<std::vector<branch_state>> check_target(std::shared_ptr<push_run> run) {
    return async::combine(settle(run->target_reader->list("")), settle(run->source->list("")),
                          settle(open_target_meta(run)))
        .then([run](std::tuple<settled<listing>, settled<listing>, settled<std::shared_ptr<tavrel::snapshot>>> read) {
            auto target_listing = std::get<0>(read).take();
            if (target_listing.empty()) {
                throw push_exception("Can only push to an existing dataset");
            }
            auto source_listing = std::get<1>(read).take();
            const auto snapshot = std::get<2>(read).take();
            sort_by_path(target_listing);
            sort_by_path(source_listing);
            run->source_listing = std::move(source_listing);
            run->missing = missing_entries(run->source_listing, target_listing);

            const auto target_id = target_dataset_id(*snapshot);
            if (!target_id) {
                throw push_exception("Could not determine target dataset id");
            }
            if (*target_id != run->source_id) {
                base::log_message(base::log_level::debug, base::loggers::velari, "cannot push from dataset {} to {}",
                                  run->source_id, *target_id);
                throw push_exception("Cannot push to a unique dataset");
            }
            for (const auto& entry : run->missing) {
                if (auto record = commit_record(entry)) {
                    run->incoming[record->branch].push_back(std::move(*record));
                }
            }
            std::vector<async::promise<branch_state>> checks;
            checks.reserve(run->incoming.size());
            for (const auto& [branch, records] : run->incoming) {
                checks.push_back(check_branch(run, branch));
            }
            return async::combine_all(std::move(checks));
        });
}

async::promise<void> push_log(std::shared_ptr<tavrel::tavrel> log, std::string source_id,
                              std::shared_ptr<storage::writer> target) {
    auto run = std::make_shared<push_run>();
    run->source = log->files()->reader;
    run->source_id = std::move(source_id);
    run->target = std::move(target);
    run->target_reader = run->target->reader();
    return check_target(run)
        .then([run](std::vector<branch_state> checked) {
            for (const auto& state : checked) {
                if (!state.compatible) {
                    throw run->incompatible();
                }
            }
            listing data;
            for (const auto& entry : run->missing) {
                if (!in_log_folder(entry.path)) {
                    data.push_back(entry);
                }
            }
            return storage::copy_resources(data, run->source, run->target)
                .then([run, checked = std::move(checked)]() mutable {
                    return recheck_branches(run, std::move(checked));
                });
        })
        .then([run]() { return copy_commit_files(run); });
}

}  // namespace

async::promise<void> push(const dataset& source, std::shared_ptr<storage::writer> target) {
    try {
        return push_log(dataset_log(source), source.id, std::move(target));
    } catch (...) {
        return async::make_error_promise<void>(std::current_exception());
    }
}

async::promise<void> push(const dataset_view& source, std::shared_ptr<storage::writer> target) {
    try {
        return push_log(source.log(), source.state().id, std::move(target));
    } catch (...) {
        return async::make_error_promise<void>(std::current_exception());
    }
}

}  // namespace velari
