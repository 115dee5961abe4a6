#include "views/group.hpp"

#include "nd/impl/dynamic_array.hpp"
#include "nd/impl/empty_array.hpp"
#include "runtime/async/chain.hpp"
#include "views/exception.hpp"

#include <algorithm>
#include <limits>

namespace heimdall_common::impl {

namespace {

constexpr std::int64_t int64_max = std::numeric_limits<std::int64_t>::max();

qen::shape prepend(std::int64_t first, const qen::shape& rest) {
    std::vector<std::int64_t> extents{first};
    for (std::size_t k = 0; k < rest.size(); ++k) {
        extents.push_back(rest[k]);
    }
    return qen::shape(std::span<const std::int64_t>(extents));
}

nd::metadata view_metadata(const nd::array& fetched, std::uint8_t ndim) {
    nd::metadata meta;
    meta.ndim = ndim;
    meta.dtype = fetched.dtype();
    meta.is_dynamic = true;
    return meta;
}

// The source's items of a range of groups, cut back into one entry per group.
async::promise<nd::array> cut_into_groups(async::promise<nd::array> items, std::vector<std::int64_t> lengths) {
    return std::move(items).then([lengths = std::move(lengths)](nd::array fetched) {
        return make_group_sample_array(std::move(fetched), lengths);
    });
}

}  // namespace

nd::array group_sample_array::subscript(std::int64_t i) const {
    const auto& group = groups_[static_cast<std::size_t>(i)];
    return nd::array::from_impl(group, view_metadata(*data_, data_->ndim()));
}

nd::array make_group_sample_array(nd::array fetched, std::span<const std::int64_t> lengths) {
    const std::uint8_t ndim = fetched.ndim() == std::numeric_limits<std::uint8_t>::max()
                                  ? fetched.ndim()
                                  : static_cast<std::uint8_t>(fetched.ndim() + 1);
    const nd::metadata meta = view_metadata(fetched, ndim);
    auto data = std::make_shared<nd::array>(std::move(fetched));
    std::vector<subgroup_sample_array> groups;
    groups.reserve(lengths.size());
    std::int64_t offset = 0;
    for (const std::int64_t length : lengths) {
        groups.push_back({data, offset, length});
        offset += length;
    }
    const qen::shape shape{static_cast<std::int64_t>(groups.size())};
    return nd::array::from_impl(group_sample_array{std::move(data), std::move(groups), shape}, meta);
}

group_tensor::group_tensor(std::shared_ptr<heimdall::column_view> source, std::vector<std::int64_t> lengths)
    : lengths_(std::move(lengths)), source_(std::move(source)) {
    offsets_.reserve(lengths_.size());
    std::int64_t total = 0;
    std::int64_t longest = 0;
    std::int64_t shortest = int64_max;
    for (const std::int64_t length : lengths_) {
        if (length < 0) {
            throw exception("A group can't have the negative length {}.", length);
        }
        offsets_.push_back(total);
        total += length;
        longest = std::max(longest, length);
        shortest = std::min(shortest, length);
    }
    max_shape_ = prepend(longest, source_->max_shape());
    min_shape_ = prepend(shortest, source_->min_shape());
}

std::pair<std::int64_t, std::int64_t> group_tensor::group_rows_(std::int64_t group) const {
    const auto g = static_cast<std::size_t>(group);
    return heimdall::normalize_range(offsets_[g], offsets_[g] + lengths_[g], source_->size());
}

std::pair<std::int64_t, std::int64_t> group_tensor::covered_rows_(std::int64_t first, std::int64_t last) const {
    if (first == last) {
        const std::int64_t start =
            first < size() ? offsets_[static_cast<std::size_t>(first)]
                           : (lengths_.empty() ? 0 : offsets_.back() + lengths_.back());
        return heimdall::normalize_range(start, start, source_->size());
    }
    const auto end = static_cast<std::size_t>(last - 1);
    return heimdall::normalize_range(offsets_[static_cast<std::size_t>(first)], offsets_[end] + lengths_[end],
                                     source_->size());
}

async::promise<nd::array> group_tensor::request_full(heimdall::fetch_options opts) {
    const auto [b, e] = heimdall::normalize_range(0, size(), size());
    return request_range_(b, e, opts);
}

async::promise<nd::array> group_tensor::request_full_shape(heimdall::fetch_options opts) {
    const auto [b, e] = heimdall::normalize_range(0, size(), size());
    return request_range_shape_(b, e, opts);
}

async::promise<nd::array> group_tensor::request_full_bytes(heimdall::fetch_options opts) {
    const auto [b, e] = heimdall::normalize_range(0, size(), size());
    return request_range_bytes_(b, e, opts);
}

async::promise<nd::array> group_tensor::request_sample_(std::int64_t group, heimdall::fetch_options opts) {
    const auto [lo, hi] = group_rows_(group);
    return source_->request_range_(lo, hi, opts);
}

async::promise<nd::array> group_tensor::request_sample_(std::int64_t group, const nd::subscript_list& subscript,
                                                        heimdall::fetch_options opts) {
    if (subscript.empty()) {
        return request_sample_(group, opts);
    }
    const auto g = static_cast<std::size_t>(group);
    const heimdall::row_mapping items = subscript.front().resolve(lengths_[g]);
    if (items.size() != 1) {
        throw exception("Requesting sequence subrange is not supported");
    }
    // The item is counted within its group (negative from the group's end), so an index past the
    // group's end is refused rather than read from the next group.
    const std::int64_t item = heimdall::normalize_index(items[0], lengths_[g]);
    const std::int64_t row = heimdall::normalize_index(offsets_[g] + item, source_->size());
    const nd::subscript_list rest(subscript.begin() + 1, subscript.end());
    return source_->request_sample_(row, rest, opts);
}

async::promise<nd::array> group_tensor::request_sample_(std::int64_t, std::span<std::int64_t>,
                                                        heimdall::fetch_options) {
    throw exception("Not implemented");
}

async::promise<nd::array> group_tensor::request_sample_(std::int64_t, std::int64_t, std::int64_t, std::int64_t,
                                                        heimdall::fetch_options) {
    throw exception("Not implemented");
}

async::promise<nd::array> group_tensor::request_range_(std::int64_t first, std::int64_t last,
                                                       heimdall::fetch_options opts) {
    if (first == last) {
        return async::make_fulfilled_promise(nd::array());
    }
    const auto [lo, hi] = covered_rows_(first, last);
    return cut_into_groups(source_->request_range_(lo, hi, opts), lengths_of_(first, last));
}

async::promise<nd::array> group_tensor::request_sample_shape_(std::int64_t group, heimdall::fetch_options opts) {
    const auto [lo, hi] = group_rows_(group);
    return source_->request_range_shape_(lo, hi, opts);
}

async::promise<nd::array> group_tensor::request_range_shape_(std::int64_t first, std::int64_t last,
                                                             heimdall::fetch_options opts) {
    const auto [lo, hi] = covered_rows_(first, last);
    return cut_into_groups(source_->request_range_shape_(lo, hi, opts), lengths_of_(first, last));
}

async::promise<nd::array> group_tensor::request_bytes_(std::int64_t group, heimdall::fetch_options opts) {
    const auto [lo, hi] = group_rows_(group);
    return source_->request_range_bytes_(lo, hi, opts);
}

async::promise<nd::array> group_tensor::request_range_bytes_(std::int64_t first, std::int64_t last,
                                                             heimdall::fetch_options opts) {
    const auto [lo, hi] = covered_rows_(first, last);
    return source_->request_range_bytes_(lo, hi, opts)
        .then([lengths = lengths_of_(first, last)](nd::array fetched) {
            std::vector<nd::array> slices;
            slices.reserve(lengths.size());
            std::int64_t offset = 0;
            for (const std::int64_t length : lengths) {
                // An empty range of rows may arrive as the null array, which has no rows to slice.
                slices.push_back(fetched.is_null() ? nd::make_empty_dynamic_array(0, fetched.dtype())
                                                   : nd::slice(fetched, nd::slice_spec{offset, offset + length, 1}));
                offset += length;
            }
            return nd::make_dynamic_array(std::move(slices));
        });
}

velari_core::type sequence_tensor::type() const {
    return velari_core::type::sequence(source()->type());
}

velari_core::type spatial_tensor::type() const {
    const nd::type data = source()->type().data_type();
    if (data.shape().is_unknown()) {
        return velari_core::type::generic(nd::type(data.element()));
    }
    const std::size_t ndim = std::min<std::size_t>(data.shape().size() + 1, 255);
    return velari_core::type::generic(nd::type::array(data.element(), static_cast<std::uint8_t>(ndim)));
}

std::shared_ptr<heimdall::column_view> make_sequence_tensor(const heimdall::column_view& source,
                                                            const std::vector<std::int64_t>& lengths) {
    return std::make_shared<sequence_tensor>(std::const_pointer_cast<heimdall::column_view>(source.shared_from_this()),
                                             lengths);
}

std::shared_ptr<heimdall::column_view> make_spatial_tensor(const heimdall::column_view& source,
                                                           const std::vector<std::int64_t>& lengths) {
    return std::make_shared<spatial_tensor>(std::const_pointer_cast<heimdall::column_view>(source.shared_from_this()),
                                            lengths);
}

}  // namespace heimdall_common::impl
