// Branch commit lists (listing → records with chained revision names) and the replay lists of
// raw snapshots (parent and merged branches first loaded). Everything that touches a branch's
// cached list or a raw snapshot runs on the main queue.
#include "log/listing.hpp"
#include "log/records.hpp"
#include "log/errors.hpp"
#include "runtime/async/chain.hpp"
#include "runtime/async/join.hpp"

#include <fmt/format.h>

#include <string_view>
#include <unordered_set>

namespace tavrel {

namespace {

std::shared_ptr<commit> creation_record(const branch& owner) {
    auto record = std::make_shared<commit>();
    record->id = std::string(initial_version);
    record->revision = std::string(initial_version);
    record->time = owner.created;
    record->client_timestamp = owner.created;
    record->message = owner.parent ? fmt::format("Branch created from {} at revision {}", owner.parent->branch->name,
                                                 owner.parent->version)
                                   : std::string("Dataset created");
    return record;
}

bool matches(const commit& record, const std::string& version) {
    return record.id == version || record.revision == version;
}

std::shared_ptr<raw_snapshot> make_raw(std::shared_ptr<branch> owner, std::vector<std::shared_ptr<commit>> commits) {
    auto raw = std::make_shared<raw_snapshot>();
    raw->branch = std::move(owner);
    raw->version = commits.back()->id;
    raw->superseded = superseded_ids(commits);
    raw->commits = std::move(commits);
    return raw;
}

std::shared_ptr<raw_snapshot> assemble(const std::shared_ptr<branch>& owner, std::vector<commit_file> files,
                                       const std::optional<std::string>& version) {
    std::vector<std::shared_ptr<commit>> list;
    list.reserve(files.size() + 1);
    list.push_back(creation_record(*owner));
    std::string digits = "0000000000";
    std::vector<std::string> parts;
    const auto& cache = owner->commits;
    std::size_t cursor = 0;
    for (auto& file : files) {
        if (version && matches(*list.back(), *version)) {
            break;
        }
        const std::string_view path = file.path;
        const std::string file_digits(path.substr(path.size() - 25, 10));
        const std::string client_part(path.substr(path.size() - 14, 8));
        if (digits == file_digits) {
            parts.push_back(client_part);
        } else {
            std::string previous = revision_name(digits, parts);
            digits = file_digits;
            parts.clear();
            if (owner->parent) {
                parts.push_back(owner->id);
            }
            parts.push_back(std::move(previous));
            parts.push_back(client_part);
        }
        std::shared_ptr<commit> found;
        for (; cursor < cache.size(); ++cursor) {
            const auto& cached = cache[cursor];
            if (cached->file && file_name_of(cached->file->path) == file_name_of(path)) {
                found = cached;
                ++cursor;
                break;
            }
        }
        if (found) {
            list.push_back(std::move(found));
            continue;
        }
        cursor = cache.size();
        auto record = std::make_shared<commit>();
        record->id = std::string(commit_id_of(path));
        record->time = file.modification_time.value();
        record->revision = revision_name(digits, parts);
        record->file = std::move(file);
        list.push_back(std::move(record));
    }
    if (version && !matches(*list.back(), *version)) {
        throw version_not_found_exception("The version {} does not exist", *version);
    }
    return make_raw(owner, std::move(list));
}

bool names_commit_file(const std::string& version) {
    if (version.size() != 19) {
        return false;
    }
    const char kind = version[10];
    return kind == 'c' || kind == 'm' || kind == 'o';
}

}  // namespace

std::unordered_set<std::string> superseded_ids(const std::vector<std::shared_ptr<commit>>& commits) {
    std::unordered_set<std::string> result;
    std::size_t i = commits.size();
    while (i > 0) {
        --i;
        const auto& record = commits[i];
        if (!record->file || kind_of(record->file->path) != 'o') {
            continue;
        }
        const std::uint32_t first = parse_client_id(*record->file);
        if (first == 0) {
            continue;
        }
        while (i > 0 && commits[i - 1]->file && parse_commit_version(*commits[i - 1]->file) >= first) {
            --i;
            result.insert(commits[i]->id);
        }
    }
    return result;
}

async::promise<std::shared_ptr<raw_snapshot>> list_commits(std::shared_ptr<commit_files_manager> manager,
                                                           std::shared_ptr<branch> owner,
                                                           std::optional<std::string> version, bool wait_for_pending) {
    // Hop to the main queue first: the branch's cached list is only touched there.
    return async::make_fulfilled_promise().then(
        [manager, owner, version, wait_for_pending]() -> async::promise<std::shared_ptr<raw_snapshot>> {
            if (version) {
                const auto& cache = owner->commits;
                for (std::size_t i = 0; i < cache.size(); ++i) {
                    if (matches(*cache[i], *version)) {
                        return async::make_fulfilled_promise(make_raw(
                            owner, std::vector<std::shared_ptr<commit>>(cache.begin(),
                                                                        cache.begin() + static_cast<long>(i) + 1)));
                    }
                }
            }
            async::promise<std::vector<commit_file>> listing;
            if (version && names_commit_file(*version)) {
                std::string folder = branch_folder(owner->id);
                if (manager->writer && wait_for_pending) {
                    listing = list_resolved_commit_files_until(manager->reader, std::move(folder), *version,
                                                               now_micros(), manager->stale_reservation_age);
                } else {
                    listing = list_folder_commit_files(manager->reader, std::move(folder))
                                  .then([version](std::vector<commit_file> files) {
                                      drop_reservation_files(files);
                                      drop_commit_files_after(files, *version);
                                      return files;
                                  });
                }
            } else {
                listing = list_branch_commit_files(manager->reader, owner->id, !manager->writer,
                                                   manager->stale_reservation_age);
            }
            return std::move(listing).then([owner, version](std::vector<commit_file> files) {
                return assemble(owner, std::move(files), version);
            });
        });
}

async::promise<std::shared_ptr<raw_snapshot>> list_settled_commits(std::shared_ptr<commit_files_manager> manager,
                                                                   std::shared_ptr<branch> owner, std::string version) {
    return list_resolved_commit_files_until(manager->reader, branch_folder(owner->id), version, now_micros(),
                                            manager->stale_reservation_age)
        .then([owner, version](std::vector<commit_file> files) { return assemble(owner, std::move(files), version); });
}

async::promise<std::string> commit_files_manager::latest_version(std::shared_ptr<tavrel::branch> owner) {
    return list_commits(shared_from_this(), std::move(owner), std::nullopt)
        .then([](std::shared_ptr<raw_snapshot> raw) { return raw->version; });
}

async::promise<std::shared_ptr<raw_snapshot>> commit_files_manager::load_raw_snapshot(
    std::shared_ptr<tavrel::branch> owner, std::optional<std::string> version) {
    auto self = shared_from_this();
    return list_commits(self, std::move(owner), std::move(version))
        .then([self](std::shared_ptr<raw_snapshot> raw) { return self->load_dependencies(std::move(raw)); });
}

void commit_files_manager::load_dependency_(std::vector<async::promise<void>>& loads,
                                            const std::shared_ptr<raw_snapshot>& dependency) {
    if (!dependency || !dependency->commits.empty()) {
        return;
    }
    loads.push_back(load_raw_snapshot(dependency->branch, dependency->version)
                        .then([dependency](std::shared_ptr<raw_snapshot> loaded) {
                            dependency->branch = loaded->branch;
                            dependency->version = std::move(loaded->version);
                            dependency->commits = std::move(loaded->commits);
                            dependency->superseded = std::move(loaded->superseded);
                            dependency->effective = std::move(loaded->effective);
                            dependency->trailing_run = loaded->trailing_run;
                        }));
}

async::promise<std::shared_ptr<raw_snapshot>> commit_files_manager::load_dependencies(std::shared_ptr<raw_snapshot> raw) {
    std::vector<async::promise<void>> loads;
    const auto& owner = raw->branch;
    load_dependency_(loads, owner->parent);
    for (const auto& record : raw->commits) {
        const auto merge = owner->merges.find(record->id);
        if (merge != owner->merges.end()) {
            load_dependency_(loads, merge->second);
        }
    }
    return async::combine_all(std::move(loads)).then([raw]() {
        build_effective(*raw);
        return raw;
    });
}

void build_effective(raw_snapshot& raw) {
    std::vector<std::shared_ptr<commit>> effective;
    std::unordered_set<std::string_view> seen;
    auto add = [&](const std::shared_ptr<commit>& record) {
        if (seen.insert(std::string_view(record->file->path)).second) {
            effective.push_back(record);
        }
    };
    const auto& owner = *raw.branch;
    if (owner.parent) {
        for (const auto& record : owner.parent->effective) {
            add(record);
        }
    }
    for (const auto& record : raw.commits) {
        if (record->file) {
            const bool marker = kind_of(record->file->path) == 'o' && parse_client_id(*record->file) == 0;
            if (!marker && !raw.superseded.contains(record->id)) {
                add(record);
            }
        }
        const auto merge = owner.merges.find(record->id);
        if (merge != owner.merges.end() && merge->second) {
            for (const auto& merged : merge->second->effective) {
                add(merged);
            }
        }
    }
    raw.effective = std::move(effective);
    raw.trailing_run = {};
    auto& cache = raw.branch->commits;
    if (!raw.commits.empty()) {
        const auto last_name = [](const std::vector<std::shared_ptr<commit>>& list) {
            return list.back()->file ? file_name_of(list.back()->file->path) : std::string_view();
        };
        if (cache.size() < 2 || (raw.commits.size() >= 2 && last_name(cache) < last_name(raw.commits))) {
            cache = raw.commits;
        }
    }
}

}  // namespace tavrel
