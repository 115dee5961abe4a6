// The read-only dataset-level object: what the meta branch of the log says about a dataset (id,
// name, description, creation time, metadata, format versions, branches and their tags) and the
// entry to its rows: a data container view of a branch head, of a tag or of a version. Holds no
// column data of its own.
#pragma once

#include "dataset/container/data_container_view.hpp"
#include "log/ops/dataset.hpp"
#include "log/tag.hpp"
#include "log/tavrel.hpp"
#include "runtime/async/promise.hpp"

#include <memory>
#include <string>
#include <vector>

namespace storage {
class reader;
}  // namespace storage

namespace velari {

class dataset_view {
public:
    // Over a dataset object already replayed from its log.
    explicit dataset_view(std::shared_ptr<velari::dataset> state);

    // Open the log at the reader's location and replay its meta branch;
    // tavrel::log_notexists_exception "Dataset does not exist at path '<url>'" where there is none.
    static async::promise<std::shared_ptr<dataset_view>> open(std::shared_ptr<storage::reader> reader);
    // The same after a reader still being made: its failure fails the view.
    static async::promise<std::shared_ptr<dataset_view>> open(async::promise<std::shared_ptr<storage::reader>> reader);
    // The view over an open log (a failed log promise fails the view).
    static async::promise<std::shared_ptr<dataset_view>> from_log(std::shared_ptr<tavrel::tavrel> log);
    static async::promise<std::shared_ptr<dataset_view>> from_log(async::promise<std::shared_ptr<tavrel::tavrel>> log);

    // The dataset-level fields: id, name, description, created_time, version, metadata,
    // min_reader, min_writer and the branch table keyed by branch id.
    const velari::dataset& state() const noexcept { return *state_; }
    const std::shared_ptr<tavrel::tavrel>& log() const noexcept { return log_; }
    // The handle the branch and tag operations take; their writes are refused with
    // read_only_dataset_modification_exception when the log has no writer.
    std::weak_ptr<velari::dataset> handle() const noexcept { return state_; }

    // The names of the branches, in branch id order.
    std::vector<std::string> branch_names() const;
    // The names of all tags, sorted.
    std::vector<std::string> tag_names() const;
    // The tag with this id or name; tag_not_found_exception otherwise.
    std::shared_ptr<velari::tag> tag(const std::string& text) const;

    // A view of the head of the branch with this id (or else this name); an id wins over an
    // equal name of another branch. branch_not_found_exception "The branch <text> does not
    // exist", thrown at once.
    async::promise<std::shared_ptr<data_container_view>> open_branch_view(const std::string& text) const;
    async::promise<std::shared_ptr<data_container_view>> open_branch_view(std::shared_ptr<velari::branch> branch) const;
    // A view of the tag's branch at the tag's version, however far the branch has moved on.
    async::promise<std::shared_ptr<data_container_view>> open_tag_view(const velari::tag& tag) const;
    // A view of the branch (id or name) at one of its versions.
    async::promise<std::shared_ptr<data_container_view>> open_version_view(const std::string& text,
                                                                           std::string version) const;

private:
    std::shared_ptr<velari::dataset> state_;
    std::shared_ptr<tavrel::tavrel> log_;
};

}  // namespace velari
