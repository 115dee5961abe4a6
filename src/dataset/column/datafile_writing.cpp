#include "dataset/column/datafile_writing.hpp"

#include "nd/impl/dynamic_array.hpp"
#include "runtime/async/chain.hpp"
#include "runtime/async/join.hpp"
#include "runtime/base/system.hpp"

#include <random>

namespace velari_core {
// First-version writer maker (declared beside its reader, whose header clashes with the storage
// format's names).
std::shared_ptr<datafile_writer> make_chunk_datafile_writer(const datafile_format_v2::chunk& format,
                                                            std::shared_ptr<storage::writer> writer,
                                                            std::shared_ptr<storage::reader> reader);
}  // namespace velari_core

namespace velari::impl {

namespace {

constexpr std::uint64_t single_file_threshold = 1'000'000;

std::uint64_t element_bytes(nd::dtype d) {
    return nd::is_non_numeric(d) || d == nd::dtype::unknown ? 1 : nd::dtype_size(d);
}

template <class Values>
std::vector<std::uint64_t> split_impl(const Values& values, std::size_t first,
                                      const velari_core::chunk_strategy& strategy) {
    const std::uint64_t n = values.size() - first;
    if (n == 0) {
        return {};
    }
    if (const auto* rows = std::get_if<velari_core::num_rows>(&strategy)) {
        return split_every(static_cast<std::uint64_t>(rows->count), n);
    }
    const auto budget = static_cast<std::uint64_t>(std::get<velari_core::num_bytes>(strategy).count);
    std::uniform_int_distribution<std::uint64_t> pick(0, n - 1);
    auto& engine = base::random_engine();
    std::uint64_t sum = 0;
    std::uint64_t counted = 0;
    for (std::uint64_t k = 0; k < std::min<std::uint64_t>(n, 100); ++k) {
        const nd::array& value = values[first + pick(engine)];
        if (value.is_null()) {
            nd::impl::throw_null_array();
        }
        const auto volume = static_cast<std::uint64_t>(value.volume());
        if (volume == 0) {
            continue;
        }
        sum += volume * element_bytes(value.dtype());
        ++counted;
    }
    const std::uint64_t estimate = counted > 0 ? std::max<std::uint64_t>(1, sum / counted)
                                               : element_bytes(values[first].dtype());
    std::uint64_t rows = budget / estimate;
    if (rows < 2) {
        rows = 1;
    }
    return split_every(rows, n);
}

template <class Values>
std::vector<std::uint64_t> plan_impl(const Values& values, std::size_t first,
                                     const velari_core::chunk_strategy& strategy, bool partial) {
    if (values.size() <= first) {
        return {};
    }
    auto bounds = split_impl(values, first, strategy);
    const std::uint64_t n = values.size() - first;
    if (partial) {
        bounds.pop_back();
        if (bounds.size() <= 1) {
            if (n < single_file_threshold) {
                return {};
            }
            bounds = {0, n};
        }
    }
    return bounds;
}

template <class Values>
std::vector<pending_datafile> write_impl(const Values& values, std::size_t first, const storage_context& context,
                                         const velari_core::datafile_format& format, const nd::type& type,
                                         bool partial) {
    const auto bounds = plan_impl(values, first, format.strategy, partial);
    if (bounds.empty()) {
        return {};
    }
    std::vector<nd::array> planned(values.begin() + static_cast<std::ptrdiff_t>(first),
                                   values.begin() + static_cast<std::ptrdiff_t>(first + bounds.back()));
    return write_planned_files(std::move(planned), bounds, context, format, type);
}

}  // namespace

std::vector<std::uint64_t> plan_data_files(const std::deque<nd::array>& values, std::size_t first,
                                           const velari_core::chunk_strategy& strategy, bool partial) {
    return plan_impl(values, first, strategy, partial);
}

std::vector<pending_datafile> write_planned_files(std::vector<nd::array> values,
                                                  const std::vector<std::uint64_t>& bounds,
                                                  const storage_context& context,
                                                  const velari_core::datafile_format& format, const nd::type& type) {
    const auto& chunk = std::get<velari_core::chunk_format>(format.format);
    const auto layout = velari_core::datafile_format_v2::make(
        type, {static_cast<std::uint8_t>(chunk.chunk_compression), static_cast<std::uint8_t>(chunk.sample_compression)});
    std::shared_ptr<velari_core::datafile_writer> writer;
    if (const auto* v1 = std::get_if<velari_core::datafile_format_v2::chunk>(&layout.value)) {
        writer = velari_core::make_chunk_datafile_writer(*v1, context.writer, context.reader);
    } else {
        writer = velari_core::make_chunk_datafile_writer_v2(std::get<velari_core::datafile_format_v2::chunk_v2>(layout.value),
                                                            context.writer, context.reader);
    }
    std::vector<pending_datafile> result;
    result.reserve(bounds.size() - 1);
    for (std::size_t k = 0; k + 1 < bounds.size(); ++k) {
        const std::uint64_t b = bounds[k];
        const std::uint64_t e = bounds[k + 1];
        std::vector<nd::array> slice(std::make_move_iterator(values.begin() + static_cast<std::ptrdiff_t>(b)),
                                     std::make_move_iterator(values.begin() + static_cast<std::ptrdiff_t>(e)));
        const auto rows = static_cast<std::int32_t>(e - b);
        auto file = writer->write(nd::make_dynamic_array(std::move(slice)))
                        .then([layout, rows](velari_core::datafile_header header) {
                            return velari_core::datafile(velari_core::datafile::data{std::move(header), layout, rows});
                        });
        result.push_back({static_cast<std::int64_t>(e - b), std::move(file)});
    }
    return result;
}

std::vector<std::uint64_t> split_every(std::uint64_t rows, std::uint64_t n) {
    std::vector<std::uint64_t> bounds;
    if (n == 0) {
        return bounds;
    }
    rows = std::max<std::uint64_t>(rows, 1);
    for (std::uint64_t b = 0; b < n; b += rows) {
        bounds.push_back(b);
    }
    bounds.push_back(n);
    return bounds;
}

std::vector<std::uint64_t> split_values(const std::deque<nd::array>& values, std::size_t first,
                                        const velari_core::chunk_strategy& strategy) {
    return split_impl(values, first, strategy);
}

std::vector<std::uint64_t> split_values(const std::vector<nd::array>& values,
                                        const velari_core::chunk_strategy& strategy) {
    return split_impl(values, 0, strategy);
}

std::vector<pending_datafile> write_data_files(const std::deque<nd::array>& values, std::size_t first,
                                               const storage_context& context,
                                               const velari_core::datafile_format& format, const nd::type& type,
                                               bool partial) {
    return write_impl(values, first, context, format, type, partial);
}

std::vector<pending_datafile> write_data_files(const std::vector<nd::array>& values, const storage_context& context,
                                               const velari_core::datafile_format& format, const nd::type& type,
                                               bool partial) {
    return write_impl(values, 0, context, format, type, partial);
}

async::promise<std::vector<velari_core::datafile>> write_data_files_joined(
    const std::vector<nd::array>& values, const storage_context& context, const velari_core::datafile_format& format,
    const nd::type& type) {
    auto files = write_data_files(values, context, format, type, false);
    std::vector<async::promise<velari_core::datafile>> promises;
    promises.reserve(files.size());
    for (auto& f : files) {
        promises.push_back(std::move(f.file));
    }
    return async::combine_all(std::move(promises));
}

}  // namespace velari::impl
