// What the push tests share: a source dataset with a history of appends, updates, a second branch
// and a tag; a writer that watches (and, on demand, fails or interleaves) the writes of a push;
// and reading every branch and tag of a location back.
#pragma once

#include "container_fixture.hpp"

#include "dataset/dataset_view.hpp"
#include "dataset/push.hpp"
#include "log/ops/meta_ops.hpp"
#include "log/ops/tag_ops.hpp"
#include "runtime/async/chain.hpp"
#include "runtime/base/system.hpp"
#include "storage/copy.hpp"
#include "storage/errors.hpp"

#include <fmt/format.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>

namespace push_test {

using container_test::wait;
using container_test::wait_error;
using row_values = heimdall::dataset::row_values;

inline void append_ids(velari::data_container& container, std::initializer_list<std::int64_t> ids) {
    for (const auto id : ids) {
        wait(container.append_row(row_values{{"id", nd::array::scalar<std::int64_t>(id)}}));
    }
}

inline std::vector<std::int64_t> ids_of(heimdall::dataset_view& view) {
    std::vector<std::int64_t> out;
    for (std::int64_t r = 0; r < view.size(); ++r) {
        out.push_back(nd::eval(wait(view.column(0).request_sample(r))).value<std::int64_t>(0));
    }
    return out;
}

// A dataset whose main branch holds rows {1, 2} and {3} in two commits.
struct source_dataset {
    std::shared_ptr<storage::writer> writer;
    std::shared_ptr<velari::dataset> dataset;
    std::shared_ptr<velari::data_container> main;
};

inline source_dataset make_source(std::shared_ptr<storage::writer> writer) {
    source_dataset made{std::move(writer), {}, {}};
    made.dataset = wait(velari::create_dataset(made.writer));
    made.main = wait(velari::checkout_branch(made.dataset, "main"));
    made.main->add_column("id", velari_core::type::generic(nd::type::scalar(nd::dtype::int64)));
    append_ids(*made.main, {1, 2});
    wait(made.main->commit());
    append_ids(*made.main, {3});
    wait(made.main->commit());
    return made;
}

inline std::string main_id(const source_dataset& source) {
    return velari::branches::get(source.dataset, "main")->id;
}

// Commit one metadata entry to the dataset's meta branch.
inline void commit_metadata(const std::shared_ptr<velari::dataset>& dataset, const std::string& key,
                            const std::string& value) {
    velari::set_metadata(*dataset, key, qen::json(value));
    wait(dataset->owner->commit_meta_operation(*dataset, std::nullopt));
}

// Move the source on: two commits on main (rows {4, 5}, then row 0 set to 10), a branch "dev"
// forked after the first of them with row {6}, and a tag "v1" on main's newest commit.
inline void grow(source_dataset& source) {
    append_ids(*source.main, {4, 5});
    const auto fork_point = wait(source.main->commit());
    wait(source.main->set_value(0, "id", nd::array::scalar<std::int64_t>(10)));
    const auto newest = wait(source.main->commit());
    source.dataset->pending_operations.push_back(std::make_unique<velari::impl::create_branch_op>(
        base::generate_uuid(), "dev", velari::impl::create_branch_op::parent_point{main_id(source), fork_point}));
    wait(source.dataset->owner->commit_meta_operation(*source.dataset, std::nullopt));
    auto dev = wait(velari::checkout_branch(source.dataset, "dev"));
    append_ids(*dev, {6});
    wait(dev->commit());
    const auto tag_id = velari::branches::new_tag_id(source.dataset, "v1");
    wait(velari::branches::commit_create_tag(
        source.dataset, std::make_unique<velari::impl::create_tag_op>(tag_id, "v1", main_id(source), newest)));
}

// Copy every object of one location to another.
inline void copy_whole(const std::shared_ptr<storage::writer>& from, const std::shared_ptr<storage::writer>& to) {
    auto reader = from->reader();
    wait(storage::copy_listed(reader->list(""), reader, to));
}

inline std::vector<std::string> paths_of(const std::shared_ptr<storage::writer>& location) {
    std::vector<std::string> paths;
    for (const auto& entry : wait(location->reader()->list(""))) {
        paths.push_back(entry.path);
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

// The paths of the branch folders' commit files ('c', 'm', 'o'), by branch folder.
inline std::map<std::string, std::vector<std::string>> commit_files_of(const std::shared_ptr<storage::writer>& location) {
    std::map<std::string, std::vector<std::string>> out;
    for (const auto& path : paths_of(location)) {
        if (!path.starts_with("_velari_log/") || !path.ends_with(".jsonl") || path.size() < 25) {
            continue;
        }
        const char kind = tavrel::kind_of(path);
        if (kind == 'c' || kind == 'm' || kind == 'o') {
            out[path.substr(0, path.rfind('/'))].push_back(path);
        }
    }
    return out;
}

// Every branch's rows and every tag's rows, read through the location's dataset view.
struct dataset_rows {
    std::map<std::string, std::vector<std::int64_t>> branches;
    std::map<std::string, std::vector<std::int64_t>> tags;
    bool operator==(const dataset_rows&) const = default;
};

inline dataset_rows rows_of(std::shared_ptr<storage::reader> location) {
    auto view = wait(velari::open_dataset(std::move(location)));
    dataset_rows rows;
    for (const auto& name : view->branch_names()) {
        rows.branches[name] = ids_of(*wait(view->open_branch_view(name)));
    }
    for (const auto& name : view->tag_names()) {
        rows.tags[name] = ids_of(*wait(view->open_tag_view(*view->tag(name))));
    }
    return rows;
}

// What grow() leaves in the source.
inline dataset_rows grown_rows() {
    return {{{"main", {10, 2, 3, 4, 5}}, {"dev", {1, 2, 3, 4, 5, 6}}}, {{"v1", {10, 2, 3, 4, 5}}}};
}

// Passes everything on to the wrapped writer and counts the writes; on demand it fails the
// n-th write into the log folder, runs a step before the first write of a data file, or reports
// other options (as a cloud provider reports its settings).
class watching_writer final : public storage::writer {
public:
    explicit watching_writer(std::shared_ptr<storage::writer> inner) : inner_(std::move(inner)) {}

    std::atomic<int> writes{0};
    std::atomic<int> log_writes{0};
    int fail_log_write = 0;  // 1-based; 0: none
    std::function<async::promise<void>()> before_first_data_write;
    storage::options_map reported_options;

    std::shared_ptr<storage::reader> reader() override { return inner_->reader(); }
    async::promise<bool> write(const std::string& key, const base::read_buffer& data) override {
        ++writes;
        if (key.starts_with("_velari_log/")) {
            if (++log_writes == fail_log_write) {
                return async::make_error_promise<bool>(
                    std::make_exception_ptr(std::runtime_error("injected fault writing " + key)));
            }
            return inner_->write(key, data);
        }
        std::function<async::promise<void>()> step;
        {
            const std::lock_guard lock(mutex_);
            step = std::exchange(before_first_data_write, nullptr);
        }
        if (!step) {
            return inner_->write(key, data);
        }
        return step().then([inner = inner_, key, data]() { return inner->write(key, data); });
    }
    async::promise<bool> write_if_absent(const std::string& key, const base::read_buffer& data) override {
        ++writes;
        return inner_->write_if_absent(key, data);
    }
    std::shared_ptr<writer> sub_writer(const std::string& path) override { return inner_->sub_writer(path); }
    async::promise<bool> remove(const std::string& key) override {
        ++writes;
        return inner_->remove(key);
    }
    async::promise<bool> remove_prefix(const std::string& prefix) override {
        ++writes;
        return inner_->remove_prefix(prefix);
    }
    storage::options_map options() const override {
        return reported_options.empty() ? inner_->options() : reported_options;
    }
    std::string url() const override { return inner_->url(); }
    async::promise<void> refresh_credentials() override { return inner_->refresh_credentials(); }

private:
    std::mutex mutex_;
    std::shared_ptr<storage::writer> inner_;
};

// The refusal of an incompatible history at `target`.
inline std::string incompatible_message(const storage::writer& target) {
    return fmt::format("Cannot push to {} because the transaction history is incompatible",
                       storage::redact_url(tavrel::original_url(target)));
}

// A copy of a grown source pushed to `target` (which holds the source as it was before it grew)
// reads every branch and tag as the source does, and holds every object of the source.
inline void check_push_brings_target_up_to_date(source_dataset& source, std::shared_ptr<storage::writer> target) {
    copy_whole(source.writer, target);
    grow(source);
    ASSERT_EQ(rows_of(source.writer->reader()), grown_rows());
    wait(velari::push(*source.dataset, target));
    EXPECT_EQ(paths_of(target), paths_of(source.writer));
    EXPECT_EQ(rows_of(target->reader()), grown_rows());
    // The target is a dataset of its own again: its containers take the next commit.
    auto main = wait(velari::checkout_branch(wait(velari::open_dataset(target)), "main"));
    append_ids(*main, {7});
    wait(main->commit());
    EXPECT_EQ(ids_of(*wait(wait(velari::open_dataset(target->reader()))->open_branch_view("main"))),
              (std::vector<std::int64_t>{10, 2, 3, 4, 5, 7}));
}

}  // namespace push_test
