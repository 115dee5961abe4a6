// A column held in memory behind the interface index holders use: values per row position, a
// row-id map that appends and deletes like the data container's, and a scratch memory store for
// index data files. Header-only, for the index tests.
#pragma once

#include "index/holder/indexed_column.hpp"
#include "nd/array.hpp"
#include "nd/impl/dynamic_array.hpp"
#include "storage/memory/memory.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace velari_test {

class memory_column final : public velari::impl::indexed_column {
public:
    memory_column(std::string name, velari_core::type type, std::uint32_t id = 7)
        : name_(std::move(name)), type_(std::move(type)), id_(id), writer_(storage::memory_writer::scratch()) {}

    // Append rows as one new block of the row-id map (block ids 1, 2, ...); their row ids.
    std::vector<std::uint64_t> append(const std::vector<nd::array>& rows) {
        const auto block = ++last_block_;
        ids_.add_block(block, rows.size());
        std::vector<std::uint64_t> added;
        for (std::size_t r = 0; r < rows.size(); ++r) {
            added.push_back((static_cast<std::uint64_t>(block) << 32) | r);
        }
        values_.insert(values_.end(), rows.begin(), rows.end());
        return added;
    }
    // Delete the row at a position; later rows move up by one.
    void erase_at(std::int64_t position) {
        ids_.erase(ids_.iterator_at(static_cast<std::uint64_t>(position)).row_id());
        values_.erase(values_.begin() + position);
    }
    std::uint64_t row_id_at(std::int64_t position) const {
        return ids_.iterator_at(static_cast<std::uint64_t>(position)).row_id();
    }
    // How many range and row requests reached the column.
    int requests() const { return requests_; }

    std::string name() const override { return name_; }
    std::uint32_t column_id() const override { return id_; }
    velari_core::type column_type() const override { return type_; }
    std::int64_t row_count() const override { return static_cast<std::int64_t>(values_.size()); }
    const velari::impl::row_id_map& row_ids() const override { return ids_; }

    async::promise<nd::array> request_range(std::int64_t first, std::int64_t end, int) override {
        ++requests_;
        if (first < 0 || end > row_count() || first > end) {
            return async::make_error_promise<nd::array>(std::make_exception_ptr(
                std::out_of_range(fmt::format("rows [{}, {}) outside the column of {} rows", first, end, row_count()))));
        }
        return async::make_fulfilled_promise(
            stacked(std::vector<nd::array>(values_.begin() + first, values_.begin() + end)));
    }
    async::promise<nd::array> request_rows(const qen::index_mapping_t<long long>& rows, int) override {
        ++requests_;
        std::vector<nd::array> picked;
        for (const auto row : rows.positions()) {
            if (row < 0 || row >= row_count()) {
                return async::make_error_promise<nd::array>(std::make_exception_ptr(std::out_of_range(
                    fmt::format("Index {} is out of range. Allowed range is from {} to {}.", row, -row_count(),
                                row_count() - 1))));
            }
            picked.push_back(values_[static_cast<std::size_t>(row)]);
        }
        return async::make_fulfilled_promise(stacked(std::move(picked)));
    }
    std::shared_ptr<storage::reader> storage_reader() const override { return writer_->reader(); }
    std::shared_ptr<storage::writer> storage_writer() const override { return writer_; }
    std::optional<qen::index_mapping_t<unsigned long long>> block_rows(
        const velari::impl::add_indexed_block_base::block_identity& block) const override {
        return velari::impl::resolve_block_rows(ids_, block);
    }

private:
    static nd::array stacked(std::vector<nd::array> rows) {
        if (rows.empty()) {
            return nd::array::from_vector_with_shape(std::vector<float>{}, qen::shape{0, 0});
        }
        // Texts (and null rows) stay a list of rows, as a text column hands them out; so do rows
        // of several shapes (matrices of different lengths).
        const bool texts = std::any_of(rows.begin(), rows.end(),
                                       [](const nd::array& row) { return row.is_null() || row.dtype() == nd::dtype::str; });
        const bool ragged = !texts && std::any_of(rows.begin(), rows.end(), [&](const nd::array& row) {
            return row.shape() != rows.front().shape();
        });
        auto list = nd::make_dynamic_array(std::move(rows));
        return texts || ragged ? list : nd::eval(list);
    }

    std::string name_;
    velari_core::type type_;
    std::uint32_t id_;
    std::shared_ptr<storage::memory_writer> writer_;
    velari::impl::row_id_map ids_;
    std::vector<nd::array> values_;
    std::uint32_t last_block_ = 0;
    int requests_ = 0;
};

}  // namespace velari_test
