#include "log/records.hpp"

#include "runtime/base/fork.hpp"
#include "runtime/base/system.hpp"

#include <fmt/format.h>

#include <ctime>
#include <random>

namespace tavrel {

std::int64_t now_micros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

namespace {

std::uint32_t draw_client_id() {
    // Installs the process's fork hooks, which reseed the engine in a forked child: a worker made
    // by fork never draws its parent's client ids.
    static const bool hooks_installed = (base::atfork_handler_count(), true);
    (void)hooks_installed;
    std::uniform_int_distribution<std::uint32_t> distribution(0, 0xffffffffU);
    return distribution(base::random_engine());
}

}  // namespace

std::string commit::to_string() const {
    std::string time_text;
    if (time != 0) {
        std::int64_t seconds = time / 1'000'000;
        if (time % 1'000'000 < 0) {
            --seconds;
        }
        const auto t = static_cast<std::time_t>(seconds);
        std::tm parts{};
        gmtime_r(&t, &parts);
        time_text = fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}", parts.tm_year + 1900, parts.tm_mon + 1,
                                parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
    }
    return fmt::format("{:<{}} {} {}", id, 19, time_text, message ? *message : std::string("(no message)"));
}

branch::branch(std::string id_, std::string name_, std::int64_t created_, std::optional<parent_point> parent_)
    : id(std::move(id_)), name(std::move(name_)), created(created_) {
    if (parent_) {
        parent_->source->references.insert(parent_->version);
        parent = std::make_shared<raw_snapshot>();
        parent->branch = parent_->source;
        parent->version = parent_->version;
    }
}

std::shared_ptr<velari::tag> branch::find_tag(const std::string& tag_id) const {
    const auto it = tags.find(tag_id);
    return it == tags.end() ? nullptr : it->second;
}

bool branch::is_referenced(const std::string& commit_id) const {
    if (references.contains(commit_id) || merges.contains(commit_id)) {
        return true;
    }
    for (const auto& [id_, tag] : tags) {
        if (tag && tag->version == commit_id) {
            return true;
        }
    }
    return false;
}

commit_files_manager::commit_files_manager(std::shared_ptr<storage::writer> writer_)
    : writer(std::move(writer_)), reader(writer->reader()), client_id(draw_client_id()) {}

commit_files_manager::commit_files_manager(std::shared_ptr<storage::reader> reader_)
    : reader(std::move(reader_)), client_id(draw_client_id()) {}

}  // namespace tavrel
