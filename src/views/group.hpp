// Group columns: row g of a group column is the run of lengths[g] consecutive rows of its source
// column that starts where group g - 1 ends. Sequence columns carry the sequence type of their
// source; spatial columns a generic type of one more dimension. Range reads fetch one source
// range for all groups and hand out views into it; no sample data is copied.
#pragma once

#include "views/chained.hpp"

namespace heimdall_common::impl {

// One group inside a fetched array: its rows [offset_, offset_ + length_).
struct subgroup_sample_array {
    std::shared_ptr<nd::array> data_;
    std::int64_t offset_ = 0;
    std::int64_t length_ = 0;

    qen::shape shape() const { return qen::shape{length_}; }
    // The first element of the group's row i.
    template <class U>
    U raw(std::int64_t i) const {
        return (*data_)[offset_ + i].template value<U>(0);
    }
    nd::array subscript(std::int64_t i) const { return (*data_)[offset_ + i]; }
};

// The groups of one range read: element g is a subgroup_sample_array over the shared fetched rows.
struct group_sample_array {
    std::shared_ptr<nd::array> data_;
    std::vector<subgroup_sample_array> groups_;
    qen::shape shape_;

    qen::shape shape() const { return shape_; }
    // Flat element i of the one-extent shape: the first element of group i's first row.
    template <class U>
    U raw(std::int64_t i) const {
        const std::int64_t u = shape_.row_volume();
        return groups_[static_cast<std::size_t>(i / u)].template raw<U>(i % u);
    }
    nd::array subscript(std::int64_t i) const;
};

// The groups of the given lengths, one after the other, over fetched (first axis: source rows).
nd::array make_group_sample_array(nd::array fetched, std::span<const std::int64_t> lengths);

class group_tensor : public chained_column_view {
public:
    group_tensor(std::shared_ptr<heimdall::column_view> source, std::vector<std::int64_t> lengths);

    std::shared_ptr<heimdall::column_view> source() override { return source_; }
    std::shared_ptr<heimdall::column_view> source() const override { return source_; }
    // Rows of the source per group, and the first source row of each group.
    const std::vector<std::int64_t>& lengths() const noexcept { return lengths_; }
    const std::vector<std::int64_t>& offsets() const noexcept { return offsets_; }

    // The longest (shortest) group's length, then the source's largest (smallest) sample shape.
    qen::shape min_shape() const override { return min_shape_; }
    qen::shape max_shape() const override { return max_shape_; }
    std::int64_t size() const override { return static_cast<std::int64_t>(lengths_.size()); }
    std::int64_t sequence_length(std::int64_t group) const override {
        return lengths_[static_cast<std::size_t>(group)];
    }
    bool bytes_supported() const override { return source_->bytes_supported(); }
    async::promise<nd::array> request_full(heimdall::fetch_options opts) override;
    async::promise<nd::array> request_full_shape(heimdall::fetch_options opts) override;
    async::promise<nd::array> request_full_bytes(heimdall::fetch_options opts) override;

    // The group's source rows as one array.
    async::promise<nd::array> request_sample_(std::int64_t group, heimdall::fetch_options opts) override;
    // One item of the group chosen by the first subscript, further subscripted by the rest;
    // selecting zero or several items throws heimdall_common::exception.
    async::promise<nd::array> request_sample_(std::int64_t group, const nd::subscript_list& subscript,
                                              heimdall::fetch_options opts) override;
    // Throw heimdall_common::exception "Not implemented".
    async::promise<nd::array> request_sample_(std::int64_t group, std::span<std::int64_t> within,
                                              heimdall::fetch_options opts) override;
    async::promise<nd::array> request_sample_(std::int64_t group, std::int64_t a, std::int64_t b, std::int64_t c,
                                              heimdall::fetch_options opts) override;
    // Groups [first, last) as a group sample array; an empty range is the null array.
    async::promise<nd::array> request_range_(std::int64_t first, std::int64_t last,
                                             heimdall::fetch_options opts) override;
    async::promise<nd::array> request_sample_shape_(std::int64_t group, heimdall::fetch_options opts) override;
    async::promise<nd::array> request_range_shape_(std::int64_t first, std::int64_t last,
                                                   heimdall::fetch_options opts) override;
    async::promise<nd::array> request_bytes_(std::int64_t group, heimdall::fetch_options opts) override;
    // One row per group: the slice of the source's bytes that the group covers.
    async::promise<nd::array> request_range_bytes_(std::int64_t first, std::int64_t last,
                                                   heimdall::fetch_options opts) override;

private:
    // The source rows of group g, checked against the source's rows.
    std::pair<std::int64_t, std::int64_t> group_rows_(std::int64_t group) const;
    // The source rows of groups [first, last); for first == last the empty range where group
    // first starts.
    std::pair<std::int64_t, std::int64_t> covered_rows_(std::int64_t first, std::int64_t last) const;
    // A copy of the lengths of groups [first, last), for reads that complete later.
    std::vector<std::int64_t> lengths_of_(std::int64_t first, std::int64_t last) const {
        return {lengths_.begin() + first, lengths_.begin() + last};
    }

    std::vector<std::int64_t> lengths_;
    std::vector<std::int64_t> offsets_;
    qen::shape max_shape_;
    qen::shape min_shape_;
    std::shared_ptr<heimdall::column_view> source_;
};

// The sequence column: its type is the sequence of its source's type.
class sequence_tensor final : public group_tensor {
public:
    using group_tensor::group_tensor;

    // Throws velari_core::invalid_sequence_of_sequence when the source is itself a sequence.
    velari_core::type type() const override;
    bool is_sequence() const override { return true; }
};

// The spatial column: a generic column of the source's element type with one more dimension,
// every extent open.
class spatial_tensor final : public group_tensor {
public:
    using group_tensor::group_tensor;

    velari_core::type type() const override;
    bool is_sequence() const override { return false; }
};

// A group column over source (owned by a shared pointer, else std::bad_weak_ptr) with the given
// group lengths; the lengths must not be negative and must not sum past the source's rows.
std::shared_ptr<heimdall::column_view> make_sequence_tensor(const heimdall::column_view& source,
                                                            const std::vector<std::int64_t>& lengths);
std::shared_ptr<heimdall::column_view> make_spatial_tensor(const heimdall::column_view& source,
                                                           const std::vector<std::int64_t>& lengths);

}  // namespace heimdall_common::impl
