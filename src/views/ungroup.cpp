#include "views/ungroup.hpp"

#include "views/exception.hpp"
#include "views/filtered.hpp"
#include "views/group.hpp"
#include "views/scalar_column.hpp"

namespace heimdall_common {

namespace {

using column_list = std::vector<std::shared_ptr<heimdall::column_view>>;

// The flattened view: item columns, then the repeated columns, then "frame_number". Keeps the
// repeated columns and the position column alive with itself.
class ungroup_dataset_t final : public chained_dataset_view {
public:
    ungroup_dataset_t(std::shared_ptr<heimdall::dataset_view> source, column_list flat, column_list repeated,
                      std::shared_ptr<impl::scalar_column<long long>> positions)
        : chained_dataset_view(std::move(source)), repeated_(std::move(repeated)), positions_(std::move(positions)) {
        columns_ = std::move(flat);
        columns_.insert(columns_.end(), repeated_.begin(), repeated_.end());
        columns_.push_back(positions_);
    }

    int columns_count() const override { return static_cast<int>(columns_.size()); }
    heimdall::column_view& column(int position) override { return *columns_[static_cast<std::size_t>(position)]; }
    const heimdall::column_view& column(int position) const override {
        return *columns_[static_cast<std::size_t>(position)];
    }

private:
    column_list columns_;
    column_list repeated_;
    std::shared_ptr<impl::scalar_column<long long>> positions_;
};

const impl::group_tensor* first_group_column(const heimdall::dataset_view& view) {
    for (int c = 0; c < view.columns_count(); ++c) {
        if (const auto* grouped = dynamic_cast<const impl::group_tensor*>(&view.column(c))) {
            return grouped;
        }
    }
    return nullptr;
}

const impl::group_tensor& require_group_column(const heimdall::dataset_view& view) {
    const auto* grouped = first_group_column(view);
    if (grouped == nullptr) {
        throw exception("The source dataset is not a group.");
    }
    return *grouped;
}

// Every group column regrouped over its own items with the new lengths; other columns dropped.
std::shared_ptr<heimdall::dataset_view> regroup(std::shared_ptr<heimdall::dataset_view> source,
                                                const std::vector<std::int64_t>& lengths) {
    column_list columns;
    for (int c = 0; c < source->columns_count(); ++c) {
        const auto* grouped = dynamic_cast<const impl::group_tensor*>(&source->column(c));
        if (grouped == nullptr) {
            continue;
        }
        const auto items = grouped->source();
        columns.push_back(grouped->is_sequence() ? impl::make_sequence_tensor(*items, lengths)
                                                 : impl::make_spatial_tensor(*items, lengths));
    }
    return make_chained_dataset_view(std::move(source), std::move(columns));
}

}  // namespace

std::shared_ptr<heimdall::dataset_view> ungroup_by_axis(std::shared_ptr<heimdall::dataset_view> source) {
    std::vector<long long> groups;
    std::vector<long long> positions;
    if (const auto* grouped = first_group_column(*source)) {
        for (std::int64_t g = 0; g < grouped->size(); ++g) {
            const std::int64_t length = grouped->sequence_length(g);
            for (std::int64_t k = 0; k < length; ++k) {
                groups.push_back(g);
                positions.push_back(k);
            }
        }
    }
    const auto rows = groups.empty() ? heimdall::row_mapping() : heimdall::row_mapping::make_list(std::move(groups));
    column_list flat;
    column_list repeated;
    for (int c = 0; c < source->columns_count(); ++c) {
        auto& column = source->column(c);
        if (const auto* grouped = dynamic_cast<const impl::group_tensor*>(&column)) {
            flat.push_back(grouped->source());
        } else {
            repeated.push_back(make_filtered_column(column, rows));
        }
    }
    auto frame = impl::scalar_column<long long>::make("frame_number", std::move(positions));
    return std::make_shared<ungroup_dataset_t>(std::move(source), std::move(flat), std::move(repeated),
                                               std::move(frame));
}

std::shared_ptr<heimdall::dataset_view> split_by_number(std::shared_ptr<heimdall::dataset_view> source,
                                                        std::int64_t count) {
    if (count < 1) {
        throw exception("Split should be positive number.");
    }
    if (count == 1 || source->columns_count() == 0) {
        return source;
    }
    std::vector<std::int64_t> lengths;
    for (const std::int64_t length : require_group_column(*source).lengths()) {
        lengths.insert(lengths.end(), static_cast<std::size_t>(count), length / count);
        lengths.back() += length % count;
    }
    return regroup(std::move(source), lengths);
}

std::shared_ptr<heimdall::dataset_view> split_by_lengths(std::shared_ptr<heimdall::dataset_view> source,
                                                         const std::vector<long long>& parts) {
    if (parts.empty()) {
        throw exception("Lengths array should not be empty.");
    }
    for (const long long part : parts) {
        if (part < 0) {
            throw exception("Lengths array should not hold the negative length {}.", part);
        }
    }
    if (source->columns_count() == 0) {
        return source;
    }
    std::vector<std::int64_t> lengths;
    for (const std::int64_t length : require_group_column(*source).lengths()) {
        std::int64_t sum = 0;
        for (const long long part : parts) {
            if (sum + part >= length) {
                break;
            }
            lengths.push_back(part);
            sum += part;
        }
        if (length != sum) {
            lengths.push_back(length - sum);
        }
    }
    return regroup(std::move(source), lengths);
}

}  // namespace heimdall_common
