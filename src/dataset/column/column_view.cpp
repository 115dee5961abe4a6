#include "dataset/column/column_view.hpp"

#include "dataset/column/column_reads.hpp"
#include "dataset/container/data_container.hpp"
#include "format/types/output.hpp"
#include "nd/impl/dynamic_array.hpp"
#include "nd/stack/vstack.hpp"
#include "runtime/async/chain.hpp"
#include "runtime/async/join.hpp"

#include <map>

namespace velari {

namespace {

async::promise<nd::array> not_implemented() {
    return async::promise<nd::array>::from_exception(std::make_exception_ptr(exception("Not implemented")));
}

}  // namespace

column_view::column_view(std::weak_ptr<impl::data_container_base> parent, velari_core::type type, std::uint32_t id)
    : parent_(std::move(parent)),
      type_(std::move(type)),
      metadata_(qen::json::object()),
      id_(id),
      is_link_(type_.is_link()) {
    if (auto locked = parent_.lock()) {
        parent_pointer_ = locked.get();
    }
}

column_view::~column_view() = default;

velari_core::type column_view::type() const {
    auto lock = lock_data();
    return type_;
}

std::int64_t column_view::size() const {
    auto parent = lock_parent();
    return parent->row_count();
}

std::int64_t column_view::sequence_length(std::int64_t) const {
    throw exception("sequence_length is not applicable to non-sequence tensor.");
}

base::htype column_view::htype() const { return type().htype(); }

std::shared_ptr<heimdall::links_info_holder> column_view::links_info() const {
    throw exception("Links info is not available for V4 column views.");
}

std::shared_ptr<velari_core::index_holder> column_view::index_holder() const {
    auto lock = lock_data();
    return index_holder_;
}

void column_view::set_index_holder(std::shared_ptr<velari_core::index_holder> holder) {
    auto lock = lock_data();
    index_holder_ = std::move(holder);
}

void column_view::set_embedding_size(std::int32_t size) {
    auto lock = lock_data();
    auto value = std::get<velari_core::embedding_type>(type_.value());
    value.size = size;
    value.data_type = nd::type::with_shape(value.data_type.element_dtype(),
                                           size == -2 ? qen::shape{-1} : qen::shape{size});
    type_ = velari_core::type(std::move(value));
}

nd::array column_view::none_value() const {
    const auto data_type = type().data_type();
    const auto& shape = data_type.shape();
    const std::uint8_t ndim = shape.is_unknown() ? 255 : static_cast<std::uint8_t>(shape.size());
    return nd::make_none_array(data_type.element_dtype(), ndim);
}

std::int64_t column_view::chunks_count() const {
    auto lock = lock_data();
    return static_cast<std::int64_t>(data_.file_count());
}

std::int64_t column_view::chunk_size() const {
    const std::int64_t count = chunks_count();
    return count == 0 ? 0 : static_cast<std::int64_t>(static_cast<std::uint64_t>(nbytes()) / static_cast<std::uint64_t>(count));
}

std::vector<std::int64_t> column_view::chunk_ends() const {
    auto lock = lock_data();
    return data_.chunk_ends();
}

std::int64_t column_view::nbytes() const {
    const bool object = type().data_type().element_dtype() == nd::dtype::object;
    auto lock = lock_data();
    const std::size_t files = data_.file_count();
    const float f = files == 0 ? 1.0F : data_.total_weight / static_cast<float>(files);
    return static_cast<std::int64_t>(f * static_cast<float>(data_.total_bytes) * (object ? 4.0F : 1.0F));
}

std::shared_ptr<impl::data_container_base> column_view::lock_parent() const {
    auto parent = parent_.lock();
    if (!parent) {
        throw exception("Parent data container is expired");
    }
    return parent;
}

void column_view::add_block(std::uint32_t block_id, std::uint32_t first_row,
                            const std::vector<velari_core::datafile>& files) {
    auto lock = lock_data();
    data_.add_block(block_id, first_row, files);
}

void column_view::set_updated_row(std::uint64_t row_id, velari_core::datafile file, std::uint32_t index) {
    auto lock = lock_data();
    data_.set_updated_row(row_id, std::move(file), index);
}

void column_view::add_updated_bytes(std::uint64_t bytes) {
    auto lock = lock_data();
    data_.updated_bytes += bytes;
}

void column_view::clear_data() {
    auto lock = lock_data();
    data_.clear();
}

// --- Reads ---

namespace {

async::promise<nd::array> sample_read(column_view& view, std::int64_t row, impl::read_kind kind) {
    auto parent = view.lock_parent();
    const std::int64_t i = heimdall::normalize_index(row, parent->row_count());
    const std::uint64_t id = parent->row_ids.iterator_at(static_cast<std::uint64_t>(i)).row_id();
    std::optional<std::pair<velari_core::datafile, std::uint32_t>> location;
    {
        auto lock = view.lock_data();
        if (const auto* updated = view.data().updates.find(id)) {
            location.emplace(updated->file, updated->index);
        } else {
            location = view.data().block_file(static_cast<std::uint32_t>(id >> 32), static_cast<std::uint32_t>(id));
        }
    }
    if (!location || location->first.header().path.empty()) {
        return async::make_fulfilled_promise(view.none_value());
    }
    auto read = impl::request_file_row(parent, location->first, location->second, kind);
    if (!view.is_link() || kind != impl::read_kind::values) {
        return read;
    }
    auto owner = std::static_pointer_cast<column_view>(view.shared_from_this());
    return std::move(read).then([owner, parent](nd::array value) {
        return impl::decode_held(*owner, parent, std::move(value), false);
    });
}

}  // namespace

async::promise<nd::array> column_view::request_full(heimdall::fetch_options opts) {
    return request_range_(0, size(), opts);
}
async::promise<nd::array> column_view::request_full_shape(heimdall::fetch_options opts) {
    return request_range_shape_(0, size(), opts);
}
async::promise<nd::array> column_view::request_full_bytes(heimdall::fetch_options opts) {
    return request_range_bytes_(0, size(), opts);
}
async::promise<nd::array> column_view::request_sample_(std::int64_t row, heimdall::fetch_options) {
    return sample_read(*this, row, impl::read_kind::values);
}
async::promise<nd::array> column_view::request_sample_(std::int64_t row, const nd::subscript_list&,
                                                       heimdall::fetch_options) {
    return sample_read(*this, row, impl::read_kind::values);
}
async::promise<nd::array> column_view::request_sample_(std::int64_t, std::span<std::int64_t>,
                                                       heimdall::fetch_options) {
    return not_implemented();
}
async::promise<nd::array> column_view::request_sample_(std::int64_t, std::int64_t, std::int64_t, std::int64_t,
                                                       heimdall::fetch_options) {
    return not_implemented();
}
async::promise<nd::array> column_view::request_range_(std::int64_t begin, std::int64_t end, heimdall::fetch_options) {
    return impl::request_column_range(*this, begin, end, impl::read_kind::values);
}
async::promise<nd::array> column_view::request_sample_shape_(std::int64_t row, heimdall::fetch_options) {
    return sample_read(*this, row, impl::read_kind::shapes);
}
async::promise<nd::array> column_view::request_range_shape_(std::int64_t begin, std::int64_t end,
                                                            heimdall::fetch_options) {
    return impl::request_column_range(*this, begin, end, impl::read_kind::shapes);
}
async::promise<nd::array> column_view::request_bytes_(std::int64_t row, heimdall::fetch_options) {
    return sample_read(*this, row, impl::read_kind::bytes);
}
async::promise<nd::array> column_view::request_range_bytes_(std::int64_t begin, std::int64_t end,
                                                            heimdall::fetch_options) {
    return impl::request_column_range(*this, begin, end, impl::read_kind::bytes);
}

}  // namespace velari

namespace velari::impl {

nd::array empty_list_array() { return nd::make_dynamic_array(std::vector<nd::array>{}); }

async::promise<nd::array> stack_pieces(std::vector<async::promise<nd::array>> pieces) {
    if (pieces.size() == 1) {
        return std::move(pieces.front());
    }
    return async::combine_all(std::move(pieces)).then([](std::vector<nd::array> arrays) {
        return nd::vstack(std::move(arrays));
    });
}

namespace {

// The container as the conversions' context; kept alive by the conversion's continuation.
class container_context final : public velari_core::convert_context {
public:
    explicit container_context(std::shared_ptr<data_container_base> parent) : parent_(std::move(parent)) {}
    std::shared_ptr<storage::reader> links_reader() const override { return parent_->link_provider(); }

private:
    std::shared_ptr<data_container_base> parent_;
};

async::promise<std::shared_ptr<velari_core::datafile_reader>> open_reader(
    const std::shared_ptr<data_container_base>& parent, const velari_core::datafile& file) {
    return open_datafile_reader_async(parent, std::make_shared<velari_core::datafile>(file));
}

}  // namespace

async::promise<nd::array> decode_held(const velari::column_view& view,
                                      const std::shared_ptr<data_container_base>& parent, nd::array values,
                                      bool batch) {
    auto context = std::make_shared<container_context>(parent);
    const auto type = view.type();
    auto decoded = batch ? type.decode_samples(std::move(values), context.get())
                         : type.decode_sample(std::move(values), context.get());
    return std::move(decoded).then([context](nd::array value) { return value; });
}

async::promise<nd::array> request_file_row(const std::shared_ptr<data_container_base>& parent,
                                           const velari_core::datafile& file, std::uint32_t index, read_kind kind) {
    return open_reader(parent, file).then([index, kind](std::shared_ptr<velari_core::datafile_reader> reader) {
        const auto i = static_cast<std::int32_t>(index);
        switch (kind) {
        case read_kind::shapes: return reader->request_sample_shape(i);
        case read_kind::bytes: return reader->request_bytes(i);
        default: return reader->request_sample(i);
        }
    });
}

async::promise<nd::array> request_file_range(const std::shared_ptr<data_container_base>& parent,
                                             const velari_core::datafile& file, std::uint32_t first, std::uint32_t end,
                                             read_kind kind) {
    return open_reader(parent, file).then([first, end, kind](std::shared_ptr<velari_core::datafile_reader> reader) {
        const auto s = static_cast<std::int32_t>(first);
        const auto t = static_cast<std::int32_t>(end);
        switch (kind) {
        case read_kind::shapes: return reader->request_range_shape(s, t);
        case read_kind::bytes: return reader->request_range_bytes(s, t);
        default: return reader->request_range(s, t);
        }
    });
}

async::promise<nd::array> request_block_run(velari::column_view& view,
                                            const std::shared_ptr<data_container_base>& parent,
                                            std::uint32_t block_id, std::uint32_t first, std::uint32_t end,
                                            read_kind kind) {
    if (first >= end) {
        return async::make_fulfilled_promise(empty_list_array());
    }
    struct piece {
        std::optional<velari_core::datafile> file;  // none: rows without stored data
        std::uint32_t s;
        std::uint32_t t;
    };
    std::vector<piece> pieces;
    std::vector<std::pair<std::uint32_t, stored_location>> updated;
    {
        auto lock = view.lock_data();
        const auto& data = view.data();
        const std::uint64_t block = std::uint64_t{block_id} << 32;
        const auto& runs = data.updates.items();
        auto run = runs.upper_bound(block + first);
        if (run != runs.begin()) {
            --run;
        }
        for (; run != runs.end() && run->first < block + end; ++run) {
            for (std::size_t k = 0; k < run->second.size(); ++k) {
                const std::uint64_t id = run->first + k;
                if (id >= block + first && id < block + end) {
                    updated.emplace_back(static_cast<std::uint32_t>(id - block), run->second[k]);
                }
            }
        }
        const auto entry = data.blocks.find(block_id);
        std::uint32_t row = first;
        if (entry != data.blocks.end()) {
            const auto& files = entry->second.files;
            auto it = files.upper_bound(first);
            if (it != files.begin()) {
                --it;
            }
            for (; it != files.end() && it->first < end; ++it) {
                const std::uint32_t file_end = it->first + static_cast<std::uint32_t>(it->second.size());
                if (file_end <= row) {
                    continue;
                }
                if (it->first > row) {
                    pieces.push_back({std::nullopt, row, it->first});  // a gap reads as None
                }
                const std::uint32_t s = std::max(row, it->first);
                const std::uint32_t t = std::min(end, file_end);
                if (it->second.header().path.empty()) {
                    pieces.push_back({std::nullopt, s, t});
                } else {
                    pieces.push_back({it->second, s - it->first, t - it->first});
                }
                row = t;
            }
        }
        if (row < end) {
            pieces.push_back({std::nullopt, row, end});
        }
    }
    std::vector<async::promise<nd::array>> base;
    base.reserve(pieces.size());
    const bool resolve = view.is_link() && kind == read_kind::values;
    const auto resolved = [&](async::promise<nd::array> piece, bool batch) {
        if (!resolve) {
            return piece;
        }
        auto owner = std::static_pointer_cast<velari::column_view>(view.shared_from_this());
        return std::move(piece).then([owner, parent, batch](nd::array value) {
            return decode_held(*owner, parent, std::move(value), batch);
        });
    };
    for (auto& p : pieces) {
        if (p.file) {
            base.push_back(resolved(request_file_range(parent, *p.file, p.s, p.t, kind), true));
        } else {
            base.push_back(async::make_fulfilled_promise(nd::make_repeated_array(view.none_value(), p.t - p.s)));
        }
    }
    auto stacked = stack_pieces(std::move(base));
    if (updated.empty()) {
        return stacked;
    }
    std::vector<async::promise<nd::array>> rows;
    rows.reserve(updated.size());
    std::vector<std::uint32_t> row_numbers;
    for (auto& [row, location] : updated) {
        rows.push_back(resolved(request_file_row(parent, location.file, location.index, kind), false));
        row_numbers.push_back(row);
    }
    return async::combine(std::move(stacked), async::combine_all(std::move(rows)))
        .then([first, row_numbers = std::move(row_numbers)](std::tuple<nd::array, std::vector<nd::array>> parts) {
            auto& [stored, values] = parts;
            std::vector<nd::array> merged;
            const std::int64_t m = stored.size();
            merged.reserve(static_cast<std::size_t>(m));
            std::size_t next = 0;
            for (std::int64_t i = 0; i < m; ++i) {
                const auto row = first + static_cast<std::uint32_t>(i);
                if (next < row_numbers.size() && row_numbers[next] == row) {
                    merged.push_back(std::move(values[next++]));
                } else {
                    merged.push_back(stored[i]);
                }
            }
            return nd::make_dynamic_array(std::move(merged));
        });
}

async::promise<nd::array> request_column_range(velari::column_view& view, std::int64_t first, std::int64_t end,
                                               read_kind kind) {
    auto parent = view.lock_parent();
    const auto [lo, hi] = heimdall::normalize_range(first, end, parent->row_count());
    if (lo == hi) {
        return async::make_fulfilled_promise(empty_list_array());
    }
    const auto& map = parent->row_ids;
    auto it = map.iterator_at(static_cast<std::uint64_t>(lo));
    const auto stop = map.iterator_at(static_cast<std::uint64_t>(hi));
    std::vector<async::promise<nd::array>> runs;
    while (!(it == stop)) {
        const auto [from, to] = map.next_run(it, stop);
        if (from == to) {
            break;
        }
        runs.push_back(request_block_run(view, parent, static_cast<std::uint32_t>(from >> 32),
                                         static_cast<std::uint32_t>(from), static_cast<std::uint32_t>(to), kind));
    }
    return stack_pieces(std::move(runs));
}

std::uint32_t current_block_end(const data_container_base& parent) {
    if (parent.current_block_id() == 0 || parent.row_ids.segments().empty()) {
        return 0;
    }
    const auto& ranges = parent.row_ids.segments().back().ranges;
    if (ranges.empty()) {
        return 0;
    }
    const auto& last = *ranges.rbegin();
    return static_cast<std::uint32_t>(last.first + last.second);
}

}  // namespace velari::impl
