// A column of one number per row over memory held by its creator: values the query executor
// computes (positions inside groups, ordering scores) travel with a query result like a stored
// column. Reads never copy: ranges and bytes are views of the column's memory.
#pragma once

#include "views/column_view.hpp"

namespace heimdall_common::impl {

// T is long long (int64 rows) or float (float32 rows). Immutable; any thread may read it.
template <class T>
class scalar_column final : public heimdall::column_view {
public:
    // data points at bytes / sizeof(T) values that owner keeps alive.
    scalar_column(std::string name, const T* data, std::uint64_t bytes, std::shared_ptr<void> owner)
        : name_(std::move(name)), data_(data), bytes_(bytes), owner_(std::move(owner)) {}

    // A column over the values, which it takes over.
    static std::shared_ptr<scalar_column> make(std::string name, std::vector<T> values);

    const std::string& name() const override { return name_; }
    velari_core::type type() const override;
    std::uint8_t sample_compression() const override { return 0; }
    qen::shape min_shape() const override { return qen::shape{1}; }
    qen::shape max_shape() const override { return qen::shape{1}; }
    std::int64_t size() const override { return static_cast<std::int64_t>(bytes_ / sizeof(T)); }
    const qen::json& metadata() const override;
    bool is_sequence() const override { return false; }
    // Throws heimdall_common::exception.
    std::int64_t sequence_length(std::int64_t row) const override;
    // Throws heimdall_common::exception.
    std::shared_ptr<heimdall::links_info_holder> links_info() const override;
    async::promise<nd::array> request_full(heimdall::fetch_options opts) override;
    // The values themselves, as the per-row shape requests answer.
    async::promise<nd::array> request_full_shape(heimdall::fetch_options opts) override { return request_full(opts); }
    bool bytes_supported() const override { return true; }
    async::promise<nd::array> request_full_bytes(heimdall::fetch_options opts) override;
    // The whole column is one chunk of bytes_ bytes.
    bool is_chunked() const override { return true; }
    std::int64_t chunk_size() const override { return static_cast<std::int64_t>(bytes_); }
    std::vector<std::int64_t> chunk_ends() const override { return {static_cast<std::int64_t>(bytes_)}; }

    async::promise<nd::array> request_sample_(std::int64_t row, heimdall::fetch_options opts) override;
    async::promise<nd::array> request_sample_(std::int64_t row, const nd::subscript_list&,
                                              heimdall::fetch_options opts) override {
        return request_sample_(row, opts);
    }
    async::promise<nd::array> request_sample_(std::int64_t row, std::span<std::int64_t>,
                                              heimdall::fetch_options opts) override {
        return request_sample_(row, opts);
    }
    async::promise<nd::array> request_sample_(std::int64_t row, std::int64_t, std::int64_t, std::int64_t,
                                              heimdall::fetch_options opts) override {
        return request_sample_(row, opts);
    }
    // end == begin - 1 reads from begin through the last row.
    async::promise<nd::array> request_range_(std::int64_t begin, std::int64_t end, heimdall::fetch_options opts) override;
    async::promise<nd::array> request_sample_shape_(std::int64_t row, heimdall::fetch_options opts) override {
        return request_sample_(row, opts);
    }
    async::promise<nd::array> request_range_shape_(std::int64_t begin, std::int64_t end,
                                                   heimdall::fetch_options opts) override;
    // The raw bytes of one value: a bytes array of sizeof(T) elements.
    async::promise<nd::array> request_bytes_(std::int64_t row, heimdall::fetch_options opts) override;
    // One row of sizeof(T) bytes per value.
    async::promise<nd::array> request_range_bytes_(std::int64_t begin, std::int64_t end,
                                                   heimdall::fetch_options opts) override;

private:
    std::int64_t count_(std::int64_t begin, std::int64_t end) const {
        return end - begin == -1 ? size() - begin : end - begin;
    }

    std::string name_;
    const T* data_;
    std::uint64_t bytes_;
    std::shared_ptr<void> owner_;
};

extern template class scalar_column<long long>;
extern template class scalar_column<float>;

}  // namespace heimdall_common::impl
