// heimdall::column_view: one readable column, the interface every stored, computed and derived
// column implements; heimdall::column adds writes. Virtual entry points end in an underscore;
// the public request forms normalise indices first and throw std::out_of_range synchronously.
#pragma once

#include "format/types/type.hpp"
#include "nd/array.hpp"
#include "nd/subscript.hpp"
#include "runtime/async/promise.hpp"
#include "runtime/base/htype.hpp"
#include "runtime/qen/index_mapping.hpp"
#include "runtime/qen/const_json.hpp"
#include "runtime/qen/json.hpp"
#include "storage/types.hpp"
#include "views/index_holder.hpp"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace heimdall {

using fetch_options = storage::fetch_options;
using row_mapping = qen::index_mapping_t<long long>;

// One index i against a length n: -n <= i < n, negative counting from the end; else
// std::out_of_range "Index {} is out of range. Allowed range is from {} to {}.".
std::int64_t normalize_index(std::int64_t i, std::int64_t n);
// A range against n rows: each bound normalised against n + 1 (so -1 stands for n), returned in
// ascending order.
std::pair<std::int64_t, std::int64_t> normalize_range(std::int64_t begin, std::int64_t end, std::int64_t n);

class links_info_holder;
class sample_info_holder;

class column_view : public std::enable_shared_from_this<column_view> {
public:
    virtual ~column_view() = default;

    virtual const std::string& name() const = 0;
    virtual velari_core::type type() const = 0;
    virtual std::uint8_t sample_compression() const = 0;
    virtual qen::shape min_shape() const = 0;
    virtual qen::shape max_shape() const = 0;
    virtual std::int64_t size() const = 0;
    virtual const qen::json& metadata() const = 0;
    virtual bool is_sequence() const = 0;
    virtual std::int64_t sequence_length(std::int64_t row) const = 0;
    virtual base::htype htype() const;
    virtual std::shared_ptr<links_info_holder> links_info() const = 0;
    virtual std::shared_ptr<sample_info_holder> sample_info() const { return {}; }
    virtual std::shared_ptr<velari_core::index_holder> index_holder() const { return {}; }
    virtual async::promise<nd::array> request_full(fetch_options opts) = 0;
    virtual async::promise<nd::array> request_full_shape(fetch_options opts) = 0;
    virtual bool bytes_supported() const = 0;
    virtual async::promise<nd::array> request_full_bytes(fetch_options opts) = 0;
    virtual bool is_chunked() const = 0;
    virtual std::int64_t chunks_count() const { return static_cast<std::int64_t>(chunk_ends().size()); }
    virtual std::int64_t chunk_size() const = 0;
    virtual std::vector<std::int64_t> chunk_ends() const = 0;
    virtual std::int64_t nbytes() const;

    virtual async::promise<nd::array> request_sample_(std::int64_t row, fetch_options opts) = 0;
    virtual async::promise<nd::array> request_sample_(std::int64_t row, const nd::subscript_list& subscript,
                                                      fetch_options opts) = 0;
    virtual async::promise<nd::array> request_sample_(std::int64_t row, std::span<std::int64_t> within,
                                                      fetch_options opts) = 0;
    // Three further words that narrow the request; no column here interprets them, combinators
    // pass them on unchanged.
    virtual async::promise<nd::array> request_sample_(std::int64_t row, std::int64_t a, std::int64_t b,
                                                      std::int64_t c, fetch_options opts) = 0;
    virtual async::promise<nd::array> request_range_(std::int64_t begin, std::int64_t end, fetch_options opts) = 0;
    virtual async::promise<nd::array> request_sample_shape_(std::int64_t row, fetch_options opts) = 0;
    virtual async::promise<nd::array> request_range_shape_(std::int64_t begin, std::int64_t end,
                                                           fetch_options opts) = 0;
    virtual async::promise<nd::array> request_bytes_(std::int64_t row, fetch_options opts) = 0;
    virtual async::promise<nd::array> request_range_bytes_(std::int64_t begin, std::int64_t end,
                                                           fetch_options opts) = 0;
    virtual async::promise<std::string> creds_key_() const;
    virtual async::promise<nd::array> request_links_info_(std::int64_t row, fetch_options opts) const;
    virtual async::promise<nd::array> request_links_info_range_(std::int64_t begin, std::int64_t end,
                                                                fetch_options opts) const;

    // Public forms: normalise against size(), then forward.
    async::promise<nd::array> request_sample(std::int64_t row, fetch_options opts = {});
    async::promise<nd::array> request_range(std::int64_t begin, std::int64_t end, fetch_options opts = {});
    async::promise<nd::array> request_sample_shape(std::int64_t row, fetch_options opts = {});
    async::promise<nd::array> request_range_shape(std::int64_t begin, std::int64_t end, fetch_options opts = {});
    async::promise<nd::array> request_bytes(std::int64_t row, fetch_options opts = {});
    async::promise<nd::array> request_range_bytes(std::int64_t begin, std::int64_t end, fetch_options opts = {});
    async::promise<std::string> creds_key() const { return creds_key_(); }
    async::promise<nd::array> request_links_info(std::int64_t row, fetch_options opts = {}) const;
    async::promise<nd::array> request_links_info(std::int64_t begin, std::int64_t end, fetch_options opts = {}) const;

    // The rows a mapping selects, in mapping order: one range request for a trivial mapping or a
    // slice of step 1, else one sample request per row, joined into one dynamic array that shares
    // the samples.
    static async::promise<nd::array> request(column_view& column, const row_mapping& rows, fetch_options opts = {});
    // The same over stored bytes.
    static async::promise<nd::array> request_rows_bytes(column_view& column, const row_mapping& rows,
                                                        fetch_options opts = {});
    // The dtype of the column's samples: the data type's dtype, object for a schema of fields.
    static nd::dtype dtype_code(const column_view& column);
};

// A column of a writable dataset.
class column : public column_view {
public:
    virtual async::promise<void> set_value(std::int64_t row, const nd::array& value) = 0;
    virtual async::promise<void> set_values(std::int64_t begin, std::int64_t end, const nd::array& values) = 0;
    virtual void set_metadata(std::string key, qen::json value) = 0;
    virtual void create_index(velari_core::index_type type) = 0;
    virtual void drop_index(velari_core::index_type type) = 0;
};

// Per-sample JSON records of a column.
class sample_info_holder {
public:
    virtual ~sample_info_holder() = default;
    virtual async::promise<qen::const_json> request_sample_info(std::int64_t row, fetch_options opts) = 0;
    virtual async::promise<std::vector<qen::const_json>> request_sample_info_range(std::int64_t begin,
                                                                                   std::int64_t end,
                                                                                   fetch_options opts) = 0;
    virtual async::promise<std::vector<qen::const_json>> request_full_sample_info(fetch_options opts) = 0;
};

// Link records of a column of links; keeps the column alive.
class links_info_holder {
public:
    // column must be owned by a shared pointer (std::bad_weak_ptr otherwise).
    explicit links_info_holder(const column_view& column);

    async::promise<std::string> creds_key();
    async::promise<nd::array> request_links_info(std::int64_t row, fetch_options opts);
    async::promise<nd::array> request_links_info(std::int64_t begin, std::int64_t end, fetch_options opts);
    async::promise<nd::array> request_full_links_info(fetch_options opts);

private:
    const column_view* column_;
    std::shared_ptr<const column_view> owner_;
};

}  // namespace heimdall
