// Filtered views: position i of a filtered column is row mapping[i] of its source column. A filter
// of a filter is one flat mapping; range reads fetch one covering source range when the rows lie
// close together and re-index it without copying. A mapped value equal to the source's row count
// when the view was made marks a missing row, read as None.
#pragma once

#include "views/chained.hpp"

namespace heimdall_common {

// Every column of source filtered by mapping, in the source's column order.
std::shared_ptr<heimdall::dataset_view> create_filtered_dataset(std::shared_ptr<heimdall::dataset_view> source,
                                                                const heimdall::row_mapping& mapping);

// A column whose position i shows row mapping[i] of column; column must be owned by a shared
// pointer (std::bad_weak_ptr otherwise). Filtering a group column selects whole groups and gives a
// group column of the same kind over the selected items; its mapping names groups (out of range:
// std::out_of_range).
std::shared_ptr<heimdall::column_view> make_filtered_column(heimdall::column_view& column,
                                                            const heimdall::row_mapping& mapping);

namespace impl {

// The rows of a fetched array that a mapping names: row k is fetched row mapping[k] - offset.
struct filtered_sample_array {
    nd::array source_;
    heimdall::row_mapping mapping_;
    std::int64_t offset_ = 0;
    qen::shape shape_;

    qen::shape shape() const { return shape_; }
    template <class U>
    U raw(std::int64_t i) const {
        return subscript(i).template value<U>(0);
    }
    nd::array subscript(std::int64_t i) const { return source_[mapping_[i] - offset_]; }
};

nd::array make_filtered_sample_array(nd::array source, std::int64_t offset, heimdall::row_mapping mapping);

class filtered_tensor : public chained_column_view, public velari_core::index_holder {
public:
    // missing_row defaults to the source's row count now.
    filtered_tensor(std::shared_ptr<heimdall::column_view> source, heimdall::row_mapping mapping,
                    std::optional<std::int64_t> missing_row = std::nullopt);

    std::shared_ptr<heimdall::column_view> source() override { return source_; }
    std::shared_ptr<heimdall::column_view> source() const override { return source_; }
    const heimdall::row_mapping& mapping() const noexcept { return mapping_; }
    // The mapped value that stands for a missing row: the source's row count at creation.
    std::int64_t missing_row() const noexcept { return missing_row_; }

    qen::shape min_shape() const override { return source_->min_shape(); }
    qen::shape max_shape() const override { return source_->max_shape(); }
    std::int64_t size() const override { return mapping_.size(); }
    bool is_sequence() const override { return source_->is_sequence(); }
    std::int64_t sequence_length(std::int64_t row) const override { return source_->sequence_length(mapping_[row]); }
    std::shared_ptr<heimdall::sample_info_holder> sample_info() const override { return {}; }
    std::shared_ptr<velari_core::index_holder> index_holder() const override;
    async::promise<nd::array> request_full(heimdall::fetch_options opts) override;
    async::promise<nd::array> request_full_shape(heimdall::fetch_options opts) override;
    bool bytes_supported() const override { return source_->bytes_supported(); }
    async::promise<nd::array> request_full_bytes(heimdall::fetch_options opts) override;

    async::promise<nd::array> request_sample_(std::int64_t row, heimdall::fetch_options opts) override;
    async::promise<nd::array> request_sample_(std::int64_t row, const nd::subscript_list& subscript,
                                              heimdall::fetch_options opts) override;
    async::promise<nd::array> request_sample_(std::int64_t row, std::span<std::int64_t> within,
                                              heimdall::fetch_options opts) override;
    async::promise<nd::array> request_sample_(std::int64_t row, std::int64_t a, std::int64_t b, std::int64_t c,
                                              heimdall::fetch_options opts) override;
    async::promise<nd::array> request_range_(std::int64_t begin, std::int64_t end, heimdall::fetch_options opts) override;
    async::promise<nd::array> request_sample_shape_(std::int64_t row, heimdall::fetch_options opts) override;
    async::promise<nd::array> request_range_shape_(std::int64_t begin, std::int64_t end,
                                                   heimdall::fetch_options opts) override;
    async::promise<nd::array> request_bytes_(std::int64_t row, heimdall::fetch_options opts) override;
    async::promise<nd::array> request_range_bytes_(std::int64_t begin, std::int64_t end,
                                                   heimdall::fetch_options opts) override;

    void clear() override;
    std::vector<velari_core::index_type> index_types() const override;
    bool can_serve(const velari_core::search_request& request) const override;
    bool can_search_text() const override { return false; }
    bool can_search_texts() const override { return false; }
    async::promise<std::vector<velari_core::query_result>> search(const velari_core::search_request& request,
                                                                  const velari_core::references_map& references,
                                                                  const heimdall::row_mapping& filter) override;
    async::promise<std::vector<velari_core::query_result>> search_text(const std::string& text,
                                                                       std::int64_t limit) override;
    async::promise<std::vector<velari_core::query_result>> search_texts(const std::vector<std::string>& texts,
                                                                        std::int64_t limit) override;

private:
    // The source row of position i, or nullopt for the missing-row marker.
    std::optional<std::int64_t> source_row_(std::int64_t i) const;
    template <class F>
    async::promise<nd::array> sample_or_none_(std::int64_t row, F request);
    nd::array none_() const;

    std::shared_ptr<heimdall::column_view> source_;
    heimdall::row_mapping mapping_;
    std::int64_t missing_row_;
};

class filtered_sample_info_holder final : public filtered_tensor, public heimdall::sample_info_holder {
public:
    filtered_sample_info_holder(std::shared_ptr<heimdall::column_view> source, heimdall::row_mapping mapping,
                                std::shared_ptr<heimdall::sample_info_holder> sample_info,
                                std::optional<std::int64_t> missing_row = std::nullopt);

    std::shared_ptr<heimdall::sample_info_holder> sample_info() const override;
    async::promise<qen::const_json> request_sample_info(std::int64_t row, heimdall::fetch_options opts) override;
    async::promise<std::vector<qen::const_json>> request_sample_info_range(std::int64_t begin, std::int64_t end,
                                                                           heimdall::fetch_options opts) override;
    async::promise<std::vector<qen::const_json>> request_full_sample_info(heimdall::fetch_options opts) override;

private:
    std::shared_ptr<heimdall::sample_info_holder> sample_info_;
};

}  // namespace impl

}  // namespace heimdall_common
