// velari::column_view: the read-only column of a data container or of a container view. Knows the
// column's id, name, type, metadata and index, and the data files that hold its stored rows
// (impl::column_files); answers every read from those files. Refers to its container weakly and
// never keeps it alive.
#pragma once

#include "dataset/column/column_data.hpp"
#include "dataset/column/column_errors.hpp"
#include "format/types/type.hpp"
#include "views/column_view.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace velari::impl {
class data_container_base;
}  // namespace velari::impl

namespace velari {

class column_view : public heimdall::column_view {
public:
    column_view(std::weak_ptr<impl::data_container_base> parent, velari_core::type type, std::uint32_t id);
    ~column_view() override;

    const std::string& name() const override { return name_; }
    velari_core::type type() const override;
    std::uint8_t sample_compression() const override { return 0; }
    qen::shape min_shape() const override { return {}; }
    qen::shape max_shape() const override { return {}; }
    std::int64_t size() const override;
    const qen::json& metadata() const override { return metadata_; }
    bool is_sequence() const override { return false; }
    std::int64_t sequence_length(std::int64_t row) const override;
    base::htype htype() const override;
    std::shared_ptr<heimdall::links_info_holder> links_info() const override;
    std::shared_ptr<velari_core::index_holder> index_holder() const override;
    async::promise<nd::array> request_full(heimdall::fetch_options opts) override;
    async::promise<nd::array> request_full_shape(heimdall::fetch_options opts) override;
    bool bytes_supported() const override { return true; }
    async::promise<nd::array> request_full_bytes(heimdall::fetch_options opts) override;
    bool is_chunked() const override { return true; }
    std::int64_t chunks_count() const override;
    std::int64_t chunk_size() const override;
    std::vector<std::int64_t> chunk_ends() const override;
    std::int64_t nbytes() const override;

    async::promise<nd::array> request_sample_(std::int64_t row, heimdall::fetch_options opts) override;
    async::promise<nd::array> request_sample_(std::int64_t row, const nd::subscript_list& subscript,
                                              heimdall::fetch_options opts) override;
    async::promise<nd::array> request_sample_(std::int64_t row, std::span<std::int64_t> within,
                                              heimdall::fetch_options opts) override;
    async::promise<nd::array> request_sample_(std::int64_t row, std::int64_t a, std::int64_t b, std::int64_t c,
                                              heimdall::fetch_options opts) override;
    async::promise<nd::array> request_range_(std::int64_t begin, std::int64_t end,
                                             heimdall::fetch_options opts) override;
    async::promise<nd::array> request_sample_shape_(std::int64_t row, heimdall::fetch_options opts) override;
    async::promise<nd::array> request_range_shape_(std::int64_t begin, std::int64_t end,
                                                   heimdall::fetch_options opts) override;
    async::promise<nd::array> request_bytes_(std::int64_t row, heimdall::fetch_options opts) override;
    async::promise<nd::array> request_range_bytes_(std::int64_t begin, std::int64_t end,
                                                   heimdall::fetch_options opts) override;

    std::uint32_t id() const noexcept { return id_; }
    bool is_link() const noexcept { return is_link_; }
    // The None value of the column: no data, the column's dtype and number of dimensions.
    nd::array none_value() const;

    // Changes the container makes while it replays the log.
    void set_name(std::string name) { name_ = std::move(name); }
    qen::json& mutable_metadata() noexcept { return metadata_; }
    void set_index_holder(std::shared_ptr<velari_core::index_holder> holder);
    // Give an embedding column its vector size (a resize-embedding operation).
    void set_embedding_size(std::int32_t size);

    // The stored-data bookkeeping, guarded by the column's mutex: reads walk it on the caller's
    // thread while flush completions change it on the main queue. Hold the lock only around
    // the bookkeeping itself, never while creating or chaining promises.
    std::unique_lock<std::mutex> lock_data() const { return std::unique_lock<std::mutex>(mutex_); }
    impl::column_files& data() noexcept { return data_; }
    const impl::column_files& data() const noexcept { return data_; }
    // Locked forms of the container's replay steps.
    void add_block(std::uint32_t block_id, std::uint32_t first_row, const std::vector<velari_core::datafile>& files);
    void set_updated_row(std::uint64_t row_id, velari_core::datafile file, std::uint32_t index);
    void add_updated_bytes(std::uint64_t bytes);
    void clear_data();

    // The parent, or velari::exception "Parent data container is expired".
    std::shared_ptr<impl::data_container_base> lock_parent() const;
    // The parent, or null when it is gone.
    std::shared_ptr<impl::data_container_base> lock_parent_or_null() const { return parent_.lock(); }

private:
    std::weak_ptr<impl::data_container_base> parent_;
    impl::data_container_base* parent_pointer_ = nullptr;
    velari_core::type type_;
    qen::json metadata_;
    std::string name_;
    std::shared_ptr<velari_core::index_holder> index_holder_;
    std::uint32_t id_;
    bool is_link_;
    mutable std::mutex mutex_;
    impl::column_files data_;
};

}  // namespace velari
