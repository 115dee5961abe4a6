// Bases of derived views: a column derived from one source column answers its descriptive
// operations from the source; a dataset view derived from one source view carries the query text
// that produced it. chained_dataset holds an explicit list of columns.
#pragma once

#include "views/dataset_view.hpp"

namespace heimdall_common {

class chained_column_view : public heimdall::column_view {
public:
    virtual std::shared_ptr<heimdall::column_view> source() = 0;
    virtual std::shared_ptr<heimdall::column_view> source() const = 0;

    const std::string& name() const override;
    velari_core::type type() const override;
    std::uint8_t sample_compression() const override;
    const qen::json& metadata() const override;
    base::htype htype() const override;
    std::shared_ptr<heimdall::links_info_holder> links_info() const override;
    bool is_chunked() const override { return false; }
    // Throw invalid_operation "The tensor is not chunked.".
    std::int64_t chunk_size() const override;
    std::vector<std::int64_t> chunk_ends() const override;
};

class chained_dataset_view : public heimdall::dataset_view {
public:
    explicit chained_dataset_view(std::shared_ptr<heimdall::dataset_view> source) : source(std::move(source)) {}

    // The source's records (flattened, empty ones dropped), then this view's query record;
    // an empty object when there is none.
    qen::json serialize() const override;

    std::shared_ptr<heimdall::dataset_view> source;  // may be empty
    std::string query_string;                        // set by the query layer before hand-out
};

class chained_dataset final : public chained_dataset_view {
public:
    chained_dataset(std::shared_ptr<heimdall::dataset_view> source,
                    std::vector<std::shared_ptr<heimdall::column_view>> columns)
        : chained_dataset_view(std::move(source)), columns(std::move(columns)) {}

    int columns_count() const override { return static_cast<int>(columns.size()); }
    heimdall::column_view& column(int position) override { return *columns[static_cast<std::size_t>(position)]; }
    const heimdall::column_view& column(int position) const override {
        return *columns[static_cast<std::size_t>(position)];
    }

    std::vector<std::shared_ptr<heimdall::column_view>> columns;
};

// A view over several source views with explicitly given columns (merges, joins, set operations).
class multiple_chained_dataset final : public heimdall::dataset_view {
public:
    multiple_chained_dataset(std::vector<std::shared_ptr<heimdall::dataset_view>> sources,
                             std::vector<std::shared_ptr<heimdall::column_view>> columns)
        : sources(std::move(sources)), columns(std::move(columns)) {}

    // Its query record when it has query text, else the sources' records, one element each.
    qen::json serialize() const override;
    int columns_count() const override { return static_cast<int>(columns.size()); }
    heimdall::column_view& column(int position) override { return *columns[static_cast<std::size_t>(position)]; }
    const heimdall::column_view& column(int position) const override {
        return *columns[static_cast<std::size_t>(position)];
    }

    std::vector<std::shared_ptr<heimdall::dataset_view>> sources;
    std::vector<std::shared_ptr<heimdall::column_view>> columns;
    std::string query_string;
};

// The views a chain of derived views started from: chained views are followed to their source,
// multiple chained datasets are expanded into their sources, in visiting order.
std::vector<std::shared_ptr<heimdall::dataset_view>> original_dataset_view_over_chain(
    std::shared_ptr<heimdall::dataset_view> view);

std::shared_ptr<chained_dataset> make_chained_dataset_view(std::shared_ptr<heimdall::dataset_view> source,
                                                           std::vector<std::shared_ptr<heimdall::column_view>> columns);

// A view over a plain list of columns; serialises as an empty object.
std::shared_ptr<heimdall::dataset_view> create_dataset(const std::vector<std::shared_ptr<heimdall::column_view>>& columns);

}  // namespace heimdall_common
