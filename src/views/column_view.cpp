#include "views/column_view.hpp"

#include "nd/impl/dynamic_array.hpp"
#include "runtime/async/chain.hpp"
#include "runtime/async/join.hpp"

#include <fmt/format.h>

#include <limits>
#include <stdexcept>

namespace heimdall {

std::int64_t normalize_index(std::int64_t i, std::int64_t n) {
    if (i < -n || i >= n) {
        throw std::out_of_range(fmt::format("Index {} is out of range. Allowed range is from {} to {}.", i, -n, n - 1));
    }
    return i < 0 ? i + n : i;
}

std::pair<std::int64_t, std::int64_t> normalize_range(std::int64_t begin, std::int64_t end, std::int64_t n) {
    const std::int64_t m = n == std::numeric_limits<std::int64_t>::max() ? n : n + 1;
    const std::int64_t b = normalize_index(begin, m);
    const std::int64_t e = normalize_index(end, m);
    return {std::min(b, e), std::max(b, e)};
}

base::htype column_view::htype() const { return type().htype(); }

std::int64_t column_view::nbytes() const {
    if (is_chunked()) {
        return chunk_size() * chunks_count();
    }
    auto product = [](const qen::shape& s) {
        std::int32_t p = 1;
        for (std::size_t k = 0; k < s.size(); ++k) {
            p = static_cast<std::int32_t>(static_cast<std::uint32_t>(p) * static_cast<std::uint32_t>(s[k]));
        }
        return p;
    };
    const std::int32_t a = product(min_shape());
    const std::int32_t c = product(max_shape());
    const nd::dtype d = dtype_code(*this);
    const std::int64_t f = nd::is_non_numeric(d) || nd::code(d) >= nd::code(nd::dtype::unknown) ? 1 : nd::dtype_size(d);
    if (a == 0 || c == 0) {
        return f * size();
    }
    const auto ratio = static_cast<std::uint64_t>(static_cast<float>(c) / static_cast<float>(a));
    const auto per_row = static_cast<std::int64_t>(static_cast<std::uint64_t>(f) * static_cast<std::uint64_t>(a) * ratio);
    return per_row * size();
}

async::promise<std::string> column_view::creds_key_() const {
    throw std::runtime_error("creds_key is not implemented.");
}

async::promise<nd::array> column_view::request_links_info_(std::int64_t, fetch_options) const {
    throw std::runtime_error("request_links_info is not implemented.");
}

async::promise<nd::array> column_view::request_links_info_range_(std::int64_t, std::int64_t, fetch_options) const {
    throw std::runtime_error("request_links_info_range is not implemented.");
}

async::promise<nd::array> column_view::request_sample(std::int64_t row, fetch_options opts) {
    return request_sample_(normalize_index(row, size()), opts);
}

async::promise<nd::array> column_view::request_range(std::int64_t begin, std::int64_t end, fetch_options opts) {
    const auto [b, e] = normalize_range(begin, end, size());
    return request_range_(b, e, opts);
}

async::promise<nd::array> column_view::request_sample_shape(std::int64_t row, fetch_options opts) {
    return request_sample_shape_(normalize_index(row, size()), opts);
}

async::promise<nd::array> column_view::request_range_shape(std::int64_t begin, std::int64_t end, fetch_options opts) {
    const auto [b, e] = normalize_range(begin, end, size());
    return request_range_shape_(b, e, opts);
}

async::promise<nd::array> column_view::request_bytes(std::int64_t row, fetch_options opts) {
    return request_bytes_(normalize_index(row, size()), opts);
}

async::promise<nd::array> column_view::request_range_bytes(std::int64_t begin, std::int64_t end, fetch_options opts) {
    const auto [b, e] = normalize_range(begin, end, size());
    return request_range_bytes_(b, e, opts);
}

async::promise<nd::array> column_view::request_links_info(std::int64_t row, fetch_options opts) const {
    return request_links_info_(normalize_index(row, size()), opts);
}

async::promise<nd::array> column_view::request_links_info(std::int64_t begin, std::int64_t end,
                                                          fetch_options opts) const {
    const auto [b, e] = normalize_range(begin, end, size());
    return request_links_info_range_(b, e, opts);
}

namespace {

template <class Range, class One>
async::promise<nd::array> request_mapped(column_view& column, const row_mapping& rows, Range range, One one) {
    const std::int64_t n = column.size();
    const auto& alternatives = rows.alternatives();
    if (const auto* trivial = std::get_if<row_mapping::trivial_t>(&alternatives)) {
        return range(0, normalize_index(trivial->count, n + 1));
    }
    if (const auto* slice = std::get_if<row_mapping::slice_t>(&alternatives); slice != nullptr && slice->step == 1) {
        const auto [b, e] = normalize_range(slice->start, slice->stop, n);
        return range(b, e);
    }
    std::vector<async::promise<nd::array>> parts;
    parts.reserve(static_cast<std::size_t>(rows.size()));
    for (const long long row : rows) {
        parts.push_back(one(normalize_index(row, n)));
    }
    if (parts.empty()) {
        return async::make_fulfilled_promise(nd::make_dynamic_array(std::vector<nd::array>{}));
    }
    return async::combine_all(std::move(parts)).then([](std::vector<nd::array> samples) {
        return nd::make_dynamic_array(std::move(samples));
    });
}

}  // namespace

async::promise<nd::array> column_view::request(column_view& column, const row_mapping& rows, fetch_options opts) {
    return request_mapped(
        column, rows, [&](std::int64_t b, std::int64_t e) { return column.request_range_(b, e, opts); },
        [&](std::int64_t row) { return column.request_sample_(row, opts); });
}

async::promise<nd::array> column_view::request_rows_bytes(column_view& column, const row_mapping& rows,
                                                          fetch_options opts) {
    return request_mapped(
        column, rows, [&](std::int64_t b, std::int64_t e) { return column.request_range_bytes_(b, e, opts); },
        [&](std::int64_t row) { return column.request_bytes_(row, opts); });
}

nd::dtype column_view::dtype_code(const column_view& column) {
    return column.type().data_type().element_dtype();
}

links_info_holder::links_info_holder(const column_view& column)
    : column_(&column), owner_(column.shared_from_this()) {}

async::promise<std::string> links_info_holder::creds_key() { return column_->creds_key_(); }

async::promise<nd::array> links_info_holder::request_links_info(std::int64_t row, fetch_options opts) {
    return column_->request_links_info(row, opts);
}

async::promise<nd::array> links_info_holder::request_links_info(std::int64_t begin, std::int64_t end,
                                                                fetch_options opts) {
    return column_->request_links_info(begin, end, opts);
}

async::promise<nd::array> links_info_holder::request_full_links_info(fetch_options opts) {
    return column_->request_links_info_range_(0, column_->size(), opts);
}

}  // namespace heimdall
