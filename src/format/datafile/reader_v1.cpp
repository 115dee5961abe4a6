#include "format/datafile/reader_v1.hpp"

#include "format/chunks/writer.hpp"
#include "format/datafile/reader_v2.hpp"
#include "runtime/async/chain.hpp"
#include "storage/queues.hpp"

#include <climits>

namespace velari_core {

namespace {

constexpr storage::fetch_options first_priority{INT_MAX, storage::memory_policy::in_memory};

float size_factor(std::uint8_t chunk, std::uint8_t sample, nd::dtype dtype) {
    if (sample == static_cast<std::uint8_t>(codecs::compression::png) ||
        sample == static_cast<std::uint8_t>(codecs::compression::jpeg)) {
        return 20.0F;
    }
    if (chunk == static_cast<std::uint8_t>(codecs::compression::lz4)) {
        return dtype == nd::dtype::object ? 7.0F : 3.0F;
    }
    return 1.0F;
}

bool known_shape(const qen::shape& s) {
    if (s.is_unknown()) {
        return false;
    }
    for (std::size_t k = 0; k < s.size(); ++k) {
        if (s[k] < 0) {
            return false;
        }
    }
    return true;
}

}  // namespace

chunk_datafile_reader::chunk_datafile_reader(std::shared_ptr<storage::reader> reader, std::string path,
                                             std::uint64_t bytes, std::int32_t sample_count, nd::type type,
                                             std::uint8_t chunk_compression, std::uint8_t sample_compression)
    : bytes_(bytes) {
    const nd::dtype dtype = type.element_dtype();
    source_.reader = std::move(reader);
    source_.key = std::move(path);
    source_.expected_samples = static_cast<std::uint32_t>(std::max(sample_count, 0));
    source_.dtype = dtype;
    source_.chunk_compression = static_cast<codecs::compression>(chunk_compression);
    source_.sample_compression = static_cast<codecs::compression>(sample_compression);
    estimated_size_ = static_cast<std::uint64_t>(static_cast<float>(bytes) *
                                                 size_factor(chunk_compression, sample_compression, dtype));
    sample_shape_ = type.shape();
    fixed_size_ = type.schema_ptr() == nullptr && !nd::is_non_numeric(dtype) && dtype != nd::dtype::unknown &&
                  known_shape(sample_shape_) && chunk_compression == 0 && sample_compression == 0;
    if (chunk_compression != 0) {
        whole_file_.full = std::make_shared<chunk_format::impl::full_chunk>(source_);
    } else {
        partial_ = std::make_shared<chunk_format::impl::partial_chunk>(source_);
    }
}

bool chunk_datafile_reader::is_in_use() const {
    // Arrays handed out share the loaded chunk's bytes themselves, so dropping the reader frees
    // nothing they use; pending requests hold the reader alive on their own.
    return false;
}

chunk_datafile_reader::whole chunk_datafile_reader::whole_(bool start) {
    const std::lock_guard lock(mutex_);
    if (start && !whole_file_) {
        if (fixed_size_) {
            whole_file_.fixed = std::make_shared<chunk_format::impl::static_full_chunk>(source_, bytes_, sample_shape_);
        } else {
            whole_file_.full = std::make_shared<chunk_format::impl::full_chunk>(source_);
        }
    }
    return whole_file_;
}

void chunk_datafile_reader::check_range_(std::int64_t start, std::int64_t end) const {
    if (start < 0 || start > end || end > static_cast<std::int64_t>(source_.expected_samples)) {
        throw std::out_of_range(fmt::format("Samples [{}, {}) are not in data file {} of {} samples", start, end,
                                            source_.key, source_.expected_samples));
    }
}

namespace {

// Keeps the reader alive until the request completes.
template <class R>
async::promise<nd::array> held(std::shared_ptr<R> self, async::promise<nd::array> p) {
    return std::move(p).then([self = std::move(self)](nd::array a) { return a; });
}

auto slicer(std::int32_t start, std::int32_t end) {
    return [start, end](nd::array all) { return impl::slice_rows(all, start, end); };
}

auto row(std::int32_t index) {
    return [index](nd::array all) { return all[index]; };
}

}  // namespace

async::promise<nd::array> chunk_datafile_reader::request_sample(std::int32_t index) {
    auto self = shared_from_this();
    check_range_(index, static_cast<std::int64_t>(index) + 1);
    const auto w = whole_(false);
    if (w.fixed) {
        return held(self, w.fixed->request_sample(index, first_priority));
    }
    if (w.full) {
        return held(self, w.full->request_sample(index, first_priority));
    }
    return held(self, partial_->request_sample(index));
}

async::promise<nd::array> chunk_datafile_reader::request_range(std::int32_t start, std::int32_t end) {
    auto self = shared_from_this();
    check_range_(start, end);
    const auto w = whole_(true);
    return held(self, (w.fixed ? w.fixed->request_array() : w.full->request_array()).then(slicer(start, end)));
}

async::promise<nd::array> chunk_datafile_reader::request_all() {
    auto self = shared_from_this();
    const auto w = whole_(true);
    return held(self, w.fixed ? w.fixed->request_array() : w.full->request_array());
}

async::promise<nd::array> chunk_datafile_reader::request_sample_shape(std::int32_t index) {
    auto self = shared_from_this();
    check_range_(index, static_cast<std::int64_t>(index) + 1);
    const auto w = whole_(false);
    if (w.fixed) {
        return held(self, w.fixed->request_sample(index, first_priority));
    }
    return held(self, (w.full ? w.full->request_shapes() : partial_->request_shapes()).then(row(index)));
}

async::promise<nd::array> chunk_datafile_reader::request_range_shape(std::int32_t start, std::int32_t end) {
    auto self = shared_from_this();
    check_range_(start, end);
    const auto w = whole_(false);
    if (w.fixed) {
        return held(self, w.fixed->request_array().then(slicer(start, end)));
    }
    return held(self, (w.full ? w.full->request_shapes() : partial_->request_shapes()).then(slicer(start, end)));
}

async::promise<nd::array> chunk_datafile_reader::request_all_shapes() {
    auto self = shared_from_this();
    const auto w = whole_(false);
    if (w.fixed) {
        return held(self, w.fixed->request_array());
    }
    return held(self, w.full ? w.full->request_shapes() : partial_->request_shapes());
}

async::promise<nd::array> chunk_datafile_reader::request_bytes(std::int32_t index) {
    auto self = shared_from_this();
    check_range_(index, static_cast<std::int64_t>(index) + 1);
    const auto w = whole_(false);
    if (w.fixed) {
        return held(self, w.fixed->request_bytes().then(row(index)));
    }
    if (w.full) {
        return held(self, w.full->request_sample_bytes(index, first_priority));
    }
    return held(self, partial_->request_sample_bytes(index));
}

async::promise<nd::array> chunk_datafile_reader::request_range_bytes(std::int32_t start, std::int32_t end) {
    auto self = shared_from_this();
    check_range_(start, end);
    const auto w = whole_(true);
    return held(self, (w.fixed ? w.fixed->request_bytes() : w.full->request_bytes()).then(slicer(start, end)));
}

async::promise<nd::array> chunk_datafile_reader::request_all_bytes() {
    auto self = shared_from_this();
    const auto w = whole_(true);
    return held(self, w.fixed ? w.fixed->request_bytes() : w.full->request_bytes());
}

async::promise<datafile_header> chunk_datafile_writer::write(const nd::array& samples) {
    auto self = std::static_pointer_cast<chunk_datafile_writer>(shared_from_this());
    const auto chunk = static_cast<codecs::compression>(format_.chunk_compression);
    const auto sample = static_cast<codecs::compression>(format_.sample_compression);
    return storage::impl::run_on_background_queue(
               [samples, chunk, sample] {
                   return std::make_shared<std::vector<std::uint8_t>>(chunk_format::build_chunk(samples, chunk, sample));
               },
               INT_MAX)
        .then([self](std::shared_ptr<std::vector<std::uint8_t>> bytes) {
            return impl::store_datafile(self->storage_writer_, self->storage_reader_, std::move(bytes), {});
        });
}

std::shared_ptr<datafile_writer> make_chunk_datafile_writer(const datafile_format_v2::chunk& format,
                                                            std::shared_ptr<storage::writer> writer,
                                                            std::shared_ptr<storage::reader> reader) {
    return std::make_shared<chunk_datafile_writer>(std::move(writer), std::move(reader), format);
}

}  // namespace velari_core
