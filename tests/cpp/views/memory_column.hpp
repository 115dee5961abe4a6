// A small in-memory column for view tests: int64 scalar rows (or rows of given arrays), with a
// record of the requests that reach it.
#pragma once

#include "nd/impl/dynamic_array.hpp"
#include "runtime/async/std_future.hpp"
#include "views/column_view.hpp"
#include "views/exception.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace velari_test {

template <class T>
T wait(async::promise<T> p) {
    auto f = async::to_std_future(std::move(p));
    if (f.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        throw std::runtime_error("promise did not complete in time");
    }
    return f.get();
}

// The message of the std::out_of_range that f throws, or "no error".
template <class F>
std::string out_of_range_text(F f) {
    try {
        f();
    } catch (const std::out_of_range& e) {
        return e.what();
    }
    return "no error";
}

// The int64 values of the rows of a one-axis array of scalar rows (None rows read as -1).
inline std::vector<std::int64_t> row_values(const nd::array& a) {
    std::vector<std::int64_t> out;
    for (std::int64_t k = 0; k < a.size(); ++k) {
        const nd::array row = a[k];
        out.push_back(row.is_none() ? -1 : row.value<std::int64_t>(0));
    }
    return out;
}

class memory_column : public heimdall::column_view {
public:
    explicit memory_column(std::string name, std::vector<nd::array> rows)
        : name_(std::move(name)), rows_(std::move(rows)) {}

    static std::shared_ptr<memory_column> counting(std::string name, std::int64_t n) {
        std::vector<nd::array> rows;
        for (std::int64_t k = 0; k < n; ++k) {
            rows.push_back(nd::array::scalar<std::int64_t>(k));
        }
        return std::make_shared<memory_column>(std::move(name), std::move(rows));
    }

    // The requests seen: "sample 3", "range 2 5", "shape 1", "bytes 4", ...
    std::vector<std::string> calls;
    qen::shape min_shape_{}, max_shape_{};
    nd::dtype dtype_ = nd::dtype::int64;
    std::optional<velari_core::type> type_;
    std::shared_ptr<velari_core::index_holder> index_;

    void append(nd::array row) { rows_.push_back(std::move(row)); }

    const std::string& name() const override { return name_; }
    velari_core::type type() const override {
        if (type_) {
            return *type_;
        }
        return velari_core::type::generic(nd::type::with_shape(dtype_, qen::shape()));
    }
    std::uint8_t sample_compression() const override { return 0; }
    qen::shape min_shape() const override { return min_shape_; }
    qen::shape max_shape() const override { return max_shape_; }
    std::int64_t size() const override { return static_cast<std::int64_t>(rows_.size()); }
    const qen::json& metadata() const override { return metadata_; }
    bool is_sequence() const override { return false; }
    std::int64_t sequence_length(std::int64_t) const override { throw heimdall::invalid_operation("not a sequence"); }
    std::shared_ptr<heimdall::links_info_holder> links_info() const override {
        return std::make_shared<heimdall::links_info_holder>(*this);
    }
    std::shared_ptr<velari_core::index_holder> index_holder() const override { return index_; }
    async::promise<nd::array> request_full(heimdall::fetch_options o) override { return request_range_(0, size(), o); }
    async::promise<nd::array> request_full_shape(heimdall::fetch_options o) override {
        return request_range_shape_(0, size(), o);
    }
    bool bytes_supported() const override { return true; }
    async::promise<nd::array> request_full_bytes(heimdall::fetch_options o) override {
        return request_range_bytes_(0, size(), o);
    }
    bool is_chunked() const override { return false; }
    std::int64_t chunk_size() const override { return 0; }
    std::vector<std::int64_t> chunk_ends() const override { return {}; }

    async::promise<nd::array> request_sample_(std::int64_t row, heimdall::fetch_options) override {
        calls.push_back("sample " + std::to_string(row));
        return async::make_fulfilled_promise(rows_.at(static_cast<std::size_t>(row)));
    }
    // Recorded as "sample 3 with 2 items"; answers the whole sample.
    async::promise<nd::array> request_sample_(std::int64_t row, const nd::subscript_list& subscript,
                                              heimdall::fetch_options) override {
        calls.push_back("sample " + std::to_string(row) + " with " + std::to_string(subscript.size()) + " items");
        return async::make_fulfilled_promise(rows_.at(static_cast<std::size_t>(row)));
    }
    async::promise<nd::array> request_sample_(std::int64_t row, std::span<std::int64_t>,
                                              heimdall::fetch_options o) override {
        return request_sample_(row, o);
    }
    async::promise<nd::array> request_sample_(std::int64_t row, std::int64_t, std::int64_t, std::int64_t,
                                              heimdall::fetch_options o) override {
        return request_sample_(row, o);
    }
    async::promise<nd::array> request_range_(std::int64_t b, std::int64_t e, heimdall::fetch_options) override {
        calls.push_back("range " + std::to_string(b) + " " + std::to_string(e));
        return async::make_fulfilled_promise(
            nd::make_dynamic_array(std::vector<nd::array>(rows_.begin() + b, rows_.begin() + e)));
    }
    async::promise<nd::array> request_sample_shape_(std::int64_t row, heimdall::fetch_options) override {
        calls.push_back("shape " + std::to_string(row));
        return async::make_fulfilled_promise(nd::array::scalar<std::int64_t>(row));
    }
    async::promise<nd::array> request_range_shape_(std::int64_t b, std::int64_t e, heimdall::fetch_options) override {
        calls.push_back("shapes " + std::to_string(b) + " " + std::to_string(e));
        std::vector<nd::array> rows;
        for (auto k = b; k < e; ++k) {
            rows.push_back(nd::array::scalar<std::int64_t>(k));
        }
        return async::make_fulfilled_promise(nd::make_dynamic_array(std::move(rows)));
    }
    async::promise<nd::array> request_bytes_(std::int64_t row, heimdall::fetch_options o) override {
        calls.push_back("bytes " + std::to_string(row));
        return async::make_fulfilled_promise(rows_.at(static_cast<std::size_t>(row)));
    }
    async::promise<nd::array> request_range_bytes_(std::int64_t b, std::int64_t e, heimdall::fetch_options) override {
        calls.push_back("byte range " + std::to_string(b) + " " + std::to_string(e));
        return async::make_fulfilled_promise(
            nd::make_dynamic_array(std::vector<nd::array>(rows_.begin() + b, rows_.begin() + e)));
    }

private:
    std::string name_;
    std::vector<nd::array> rows_;
    qen::json metadata_ = qen::json::object();
};

}  // namespace velari_test
