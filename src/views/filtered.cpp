#include "views/filtered.hpp"

#include "nd/impl/dynamic_array.hpp"
#include "runtime/async/chain.hpp"
#include "runtime/async/join.hpp"
#include "views/exception.hpp"
#include "views/group.hpp"

#include <algorithm>
#include <unordered_map>

namespace heimdall_common {

namespace impl {

nd::array make_filtered_sample_array(nd::array source, std::int64_t offset, heimdall::row_mapping mapping) {
    nd::metadata meta;
    meta.ndim = source.ndim();
    meta.dtype = source.dtype();
    meta.is_dynamic = true;
    const auto count = static_cast<std::int64_t>(mapping.size());
    return nd::array::from_impl(filtered_sample_array{std::move(source), std::move(mapping), offset, qen::shape{count}},
                                meta);
}

namespace {

async::promise<nd::array> null_array_promise() { return async::make_fulfilled_promise(nd::array()); }

// The rows of positions [begin, end) and their smallest and largest values.
struct collected_rows {
    std::vector<long long> rows;
    long long lo = 0;
    long long hi = 0;
};

collected_rows collect(const heimdall::row_mapping& mapping, std::int64_t begin, std::int64_t end) {
    collected_rows c;
    c.rows.reserve(static_cast<std::size_t>(end - begin));
    for (auto k = begin; k < end; ++k) {
        c.rows.push_back(mapping[k]);
    }
    const auto [lo, hi] = std::ranges::minmax(c.rows);
    c.lo = lo;
    c.hi = hi;
    return c;
}

bool is_sparse(const collected_rows& c) {
    return c.hi - c.lo > 2 * static_cast<long long>(c.rows.size());
}

async::promise<nd::array> join_rows(std::vector<async::promise<nd::array>> parts) {
    return async::combine_all(std::move(parts)).then([](std::vector<nd::array> rows) {
        return nd::make_dynamic_array(std::move(rows));
    });
}

}  // namespace

filtered_tensor::filtered_tensor(std::shared_ptr<heimdall::column_view> source, heimdall::row_mapping mapping,
                                 std::optional<std::int64_t> missing_row)
    : source_(std::move(source)),
      mapping_(std::move(mapping)),
      missing_row_(missing_row ? *missing_row : source_->size()) {}

std::optional<std::int64_t> filtered_tensor::source_row_(std::int64_t i) const {
    const std::int64_t r = mapping_[i];
    if (r == missing_row_) {
        return std::nullopt;
    }
    return heimdall::normalize_index(r, source_->size());
}

// The source row of position i for operations that do not read the missing-row marker: the
// marker is refused as out of range even when the source has grown past it.
static std::int64_t known_row(const heimdall::row_mapping& mapping, std::int64_t i, std::int64_t missing_row,
                              std::int64_t source_size) {
    const std::int64_t r = mapping[i];
    if (r == missing_row) {
        heimdall::normalize_index(r, missing_row);
    }
    return heimdall::normalize_index(r, source_size);
}

nd::array filtered_tensor::none_() const { return nd::make_none_array(dtype_code(*this), 0); }

template <class F>
async::promise<nd::array> filtered_tensor::sample_or_none_(std::int64_t i, F request) {
    const auto row = source_row_(i);
    if (!row) {
        return async::make_fulfilled_promise(none_());
    }
    return request(*row);
}

std::shared_ptr<velari_core::index_holder> filtered_tensor::index_holder() const {
    if (!source_->index_holder()) {
        return {};
    }
    auto self = std::const_pointer_cast<heimdall::column_view>(shared_from_this());
    return std::shared_ptr<velari_core::index_holder>(self, const_cast<filtered_tensor*>(this));
}

async::promise<nd::array> filtered_tensor::request_full(heimdall::fetch_options opts) {
    const auto [b, e] = heimdall::normalize_range(0, size(), size());
    return request_range_(b, e, opts);
}

async::promise<nd::array> filtered_tensor::request_full_shape(heimdall::fetch_options opts) {
    const auto [b, e] = heimdall::normalize_range(0, size(), size());
    return request_range_shape_(b, e, opts);
}

async::promise<nd::array> filtered_tensor::request_full_bytes(heimdall::fetch_options opts) {
    return request_range_bytes_(0, size(), opts);
}

async::promise<nd::array> filtered_tensor::request_sample_(std::int64_t i, heimdall::fetch_options opts) {
    return sample_or_none_(i, [&](std::int64_t r) { return source_->request_sample_(r, opts); });
}

async::promise<nd::array> filtered_tensor::request_sample_(std::int64_t i, const nd::subscript_list& subscript,
                                                           heimdall::fetch_options opts) {
    return sample_or_none_(i, [&](std::int64_t r) { return source_->request_sample_(r, subscript, opts); });
}

async::promise<nd::array> filtered_tensor::request_sample_(std::int64_t i, std::span<std::int64_t> within,
                                                           heimdall::fetch_options opts) {
    return sample_or_none_(i, [&](std::int64_t r) { return source_->request_sample_(r, within, opts); });
}

async::promise<nd::array> filtered_tensor::request_sample_(std::int64_t i, std::int64_t a, std::int64_t b,
                                                           std::int64_t c, heimdall::fetch_options opts) {
    return sample_or_none_(i, [&](std::int64_t r) { return source_->request_sample_(r, a, b, c, opts); });
}

async::promise<nd::array> filtered_tensor::request_sample_shape_(std::int64_t i, heimdall::fetch_options opts) {
    return sample_or_none_(i, [&](std::int64_t r) { return source_->request_sample_shape_(r, opts); });
}

async::promise<nd::array> filtered_tensor::request_range_(std::int64_t begin, std::int64_t end,
                                                          heimdall::fetch_options opts) {
    if (begin == end) {
        return null_array_promise();
    }
    collected_rows c = collect(mapping_, begin, end);
    const std::int64_t n = source_->size();
    if (is_sparse(c)) {
        std::vector<async::promise<nd::array>> parts;
        parts.reserve(c.rows.size());
        for (const auto r : c.rows) {
            parts.push_back(r == missing_row_ ? async::make_fulfilled_promise(none_())
                                              : source_->request_sample_(heimdall::normalize_index(r, n), opts));
        }
        return join_rows(std::move(parts));
    }
    const bool has_missing = c.hi == missing_row_;
    const auto [lo, top] = heimdall::normalize_range(c.lo, has_missing ? c.hi : c.hi + 1, n);
    auto mapping = heimdall::row_mapping::make_list(std::move(c.rows));
    auto wrap = [mapping, lo = c.lo, has_missing, none = none_()](nd::array fetched) mutable {
        if (has_missing) {
            std::vector<nd::array> rows;
            const std::int64_t count = fetched.is_null() ? 0 : fetched.size();
            rows.reserve(static_cast<std::size_t>(count) + 1);
            for (std::int64_t k = 0; k < count; ++k) {
                rows.push_back(fetched[k]);
            }
            rows.push_back(std::move(none));
            fetched = nd::make_dynamic_array(std::move(rows));
        }
        return make_filtered_sample_array(std::move(fetched), lo, std::move(mapping));
    };
    if (lo == top) {
        return async::make_fulfilled_promise(wrap(nd::array()));
    }
    return source_->request_range_(lo, top, opts).then(std::move(wrap));
}

async::promise<nd::array> filtered_tensor::request_range_shape_(std::int64_t begin, std::int64_t end,
                                                                heimdall::fetch_options opts) {
    if (begin == end) {
        return null_array_promise();
    }
    collected_rows c = collect(mapping_, begin, end);
    const std::int64_t n = source_->size();
    if (c.hi == missing_row_) {
        heimdall::normalize_index(c.hi, missing_row_);
    }
    if (is_sparse(c)) {
        std::vector<async::promise<nd::array>> parts;
        parts.reserve(c.rows.size());
        for (const auto r : c.rows) {
            parts.push_back(source_->request_sample_shape_(heimdall::normalize_index(r, n), opts));
        }
        return join_rows(std::move(parts));
    }
    const auto [lo, top] = heimdall::normalize_range(c.lo, c.hi + 1, n);
    auto mapping = heimdall::row_mapping::make_list(std::move(c.rows));
    return source_->request_range_shape_(lo, top, opts)
        .then([mapping = std::move(mapping), lo = c.lo](nd::array fetched) mutable {
            return make_filtered_sample_array(std::move(fetched), lo, std::move(mapping));
        });
}

async::promise<nd::array> filtered_tensor::request_bytes_(std::int64_t i, heimdall::fetch_options opts) {
    return source_->request_bytes_(known_row(mapping_, i, missing_row_, source_->size()), opts);
}

async::promise<nd::array> filtered_tensor::request_range_bytes_(std::int64_t begin, std::int64_t end,
                                                                heimdall::fetch_options opts) {
    std::vector<long long> rows;
    rows.reserve(static_cast<std::size_t>(end - begin));
    const std::int64_t n = source_->size();
    for (auto k = begin; k < end; ++k) {
        rows.push_back(known_row(mapping_, k, missing_row_, n));
    }
    return heimdall::column_view::request_rows_bytes(*source_, heimdall::row_mapping::make_list(std::move(rows)), opts);
}

void filtered_tensor::clear() {
    if (auto holder = source_->index_holder()) {
        holder->clear();
    }
}

std::vector<velari_core::index_type> filtered_tensor::index_types() const {
    auto holder = source_->index_holder();
    return holder ? holder->index_types() : std::vector<velari_core::index_type>{};
}

bool filtered_tensor::can_serve(const velari_core::search_request& request) const {
    if (request.filter || !request.order) {
        return false;
    }
    auto holder = source_->index_holder();
    return holder && holder->can_serve(request);
}

async::promise<std::vector<velari_core::query_result>> filtered_tensor::search(
    const velari_core::search_request& request, const velari_core::references_map& references,
    const heimdall::row_mapping& filter) {
    auto holder = source_->index_holder();
    if (!holder) {
        throw invalid_operation("The column has no index.");
    }
    heimdall::row_mapping restriction;
    if (filter.is_empty_kind()) {
        restriction = mapping_;
    } else if (filter.kind() == qen::index_mapping_kind::single_index) {
        restriction = heimdall::row_mapping::make_single_index(mapping_[filter[0]]);
    } else {
        restriction = heimdall::row_mapping::make_chain(mapping_, filter);
    }
    return holder->search(request, references, restriction)
        .then([mapping = mapping_](std::vector<velari_core::query_result> results) {
            // First position of every source row, built once per answer.
            std::unordered_map<long long, long long> positions;
            positions.reserve(static_cast<std::size_t>(mapping.size()));
            long long p = 0;
            for (const long long row : mapping) {
                positions.try_emplace(row, p++);
            }
            for (auto& result : results) {
                std::vector<long long> translated;
                translated.reserve(static_cast<std::size_t>(result.indices.size()));
                for (const long long row : result.indices) {
                    const auto it = positions.find(row);
                    translated.push_back(it == positions.end() ? mapping.size() : it->second);
                }
                result.indices = heimdall::row_mapping::make_list(std::move(translated));
            }
            return results;
        });
}

async::promise<std::vector<velari_core::query_result>> filtered_tensor::search_text(const std::string&, std::int64_t) {
    throw heimdall::invalid_operation("Text search is not supported for virtual columns.");
}

async::promise<std::vector<velari_core::query_result>> filtered_tensor::search_texts(const std::vector<std::string>&,
                                                                                    std::int64_t) {
    throw heimdall::invalid_operation("Multiple texts search is not supported for virtual columns.");
}

filtered_sample_info_holder::filtered_sample_info_holder(std::shared_ptr<heimdall::column_view> source,
                                                         heimdall::row_mapping mapping,
                                                         std::shared_ptr<heimdall::sample_info_holder> sample_info,
                                                         std::optional<std::int64_t> missing_row)
    : filtered_tensor(std::move(source), std::move(mapping), missing_row), sample_info_(std::move(sample_info)) {}

std::shared_ptr<heimdall::sample_info_holder> filtered_sample_info_holder::sample_info() const {
    auto self = std::const_pointer_cast<heimdall::column_view>(shared_from_this());
    return std::shared_ptr<heimdall::sample_info_holder>(self, const_cast<filtered_sample_info_holder*>(this));
}

async::promise<qen::const_json> filtered_sample_info_holder::request_sample_info(std::int64_t i,
                                                                                 heimdall::fetch_options opts) {
    return sample_info_->request_sample_info(mapping()[i], opts);
}

async::promise<std::vector<qen::const_json>> filtered_sample_info_holder::request_sample_info_range(
    std::int64_t begin, std::int64_t end, heimdall::fetch_options opts) {
    std::vector<async::promise<qen::const_json>> parts;
    for (auto k = begin; k < end; ++k) {
        parts.push_back(sample_info_->request_sample_info(mapping()[k], opts));
    }
    return async::combine_all(std::move(parts));
}

async::promise<std::vector<qen::const_json>> filtered_sample_info_holder::request_full_sample_info(
    heimdall::fetch_options opts) {
    return request_sample_info_range(0, size(), opts);
}

}  // namespace impl

namespace {

bool contains(const heimdall::row_mapping& mapping, long long value) {
    for (const long long v : mapping) {
        if (v == value) {
            return true;
        }
    }
    return false;
}

std::shared_ptr<heimdall::column_view> make_filtered(std::shared_ptr<heimdall::column_view> column,
                                                     heimdall::row_mapping mapping,
                                                     std::optional<std::int64_t> missing_row) {
    if (auto info = column->sample_info()) {
        return std::make_shared<impl::filtered_sample_info_holder>(std::move(column), std::move(mapping),
                                                                   std::move(info), missing_row);
    }
    return std::make_shared<impl::filtered_tensor>(std::move(column), std::move(mapping), missing_row);
}

}  // namespace

std::shared_ptr<heimdall::column_view> make_filtered_column(heimdall::column_view& column,
                                                            const heimdall::row_mapping& mapping) {
    if (auto* filtered = dynamic_cast<impl::filtered_tensor*>(&column)) {
        // Compose instead of nesting; the outer marker (the inner view's size) becomes the inner
        // view's own marker.
        const auto& inner = filtered->mapping();
        const long long outer_missing = inner.size();
        const long long missing = filtered->missing_row();
        auto compose_one = [&](long long v) { return v == outer_missing ? missing : inner[v]; };
        heimdall::row_mapping composed;
        if (mapping.kind() == qen::index_mapping_kind::single_index) {
            composed = heimdall::row_mapping::make_single_index(compose_one(mapping[0]));
        } else if (contains(mapping, outer_missing)) {
            std::vector<long long> rows;
            rows.reserve(static_cast<std::size_t>(mapping.size()));
            for (const long long v : mapping) {
                rows.push_back(compose_one(v));
            }
            composed = heimdall::row_mapping::make_list(std::move(rows));
        } else {
            composed = heimdall::row_mapping::make_chain(inner, mapping);
        }
        return make_filtered(filtered->source(), std::move(composed), missing);
    }
    if (const auto* grouped = dynamic_cast<const impl::group_tensor*>(&column)) {
        // Select whole groups: filter the items by the selected groups' rows and group them again.
        const auto& lengths = grouped->lengths();
        const auto& offsets = grouped->offsets();
        const std::int64_t groups = grouped->size();
        std::vector<long long> rows;
        std::vector<std::int64_t> selected;
        selected.reserve(static_cast<std::size_t>(mapping.size()));
        for (const long long value : mapping) {
            const auto g = static_cast<std::size_t>(heimdall::normalize_index(value, groups));
            for (std::int64_t k = 0; k < lengths[g]; ++k) {
                rows.push_back(offsets[g] + k);
            }
            selected.push_back(lengths[g]);
        }
        const auto items = rows.empty() ? heimdall::row_mapping() : heimdall::row_mapping::make_list(std::move(rows));
        const auto source = grouped->source();
        const auto filtered = make_filtered_column(*source, items);
        return grouped->is_sequence() ? impl::make_sequence_tensor(*filtered, selected)
                                      : impl::make_spatial_tensor(*filtered, selected);
    }
    return make_filtered(column.shared_from_this(), mapping, std::nullopt);
}

std::shared_ptr<heimdall::dataset_view> create_filtered_dataset(std::shared_ptr<heimdall::dataset_view> source,
                                                                const heimdall::row_mapping& mapping) {
    std::vector<std::shared_ptr<heimdall::column_view>> columns;
    const int count = source->columns_count();
    columns.reserve(static_cast<std::size_t>(count));
    for (int c = 0; c < count; ++c) {
        columns.push_back(make_filtered_column(source->column(c), mapping));
    }
    return make_chained_dataset_view(std::move(source), std::move(columns));
}

}  // namespace heimdall_common
