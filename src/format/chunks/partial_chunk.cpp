#include "format/chunks/partial_chunk.hpp"

#include <algorithm>
#include <climits>
#include <cstring>

#include "format/chunks/exception.hpp"
#include "format/chunks/layout.hpp"
#include "nd/impl/empty_array.hpp"
#include "runtime/async/async.hpp"

namespace chunk_format::impl {
namespace {

constexpr std::uint32_t first_read = 32768;

storage::fetch_options highest() {
    storage::fetch_options options;
    options.priority = INT_MAX;
    return options;
}

std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

void split(const std::vector<std::uint32_t>& offsets, std::uint32_t lo, std::uint32_t hi, std::uint32_t limit,
           std::vector<std::pair<std::uint32_t, std::uint32_t>>& leaves) {
    if (offsets[hi] - offsets[lo] <= limit) {
        leaves.emplace_back(lo, hi);
        return;
    }
    const std::uint32_t mid = offsets[lo] + (offsets[hi] - offsets[lo]) / 2;
    const auto k = static_cast<std::uint32_t>(
        std::lower_bound(offsets.begin() + lo, offsets.begin() + hi, mid) - offsets.begin());
    if (k == lo || k == hi) {
        leaves.emplace_back(lo, hi);
        return;
    }
    split(offsets, lo, k, limit, leaves);
    split(offsets, k, hi, limit, leaves);
}

// The header bytes [0, end) assembled from the first read and the reads that followed it.
std::shared_ptr<const partial_tables> make_tables(const std::vector<std::uint8_t>& header, std::uint32_t expected) {
    const chunk_header h = parse_chunk_header(header.data(), header.size());
    auto tables = std::make_shared<partial_tables>();
    if (h.sample_count > 0) {
        tables->row_width = h.row_width;
        tables->shape_words.resize(std::size_t{h.shape_run_count} * h.row_width);
        for (std::size_t k = 0; k < tables->shape_words.size(); ++k) {
            tables->shape_words[k] = h.shape_word(k);
        }
    }
    tables->offsets = make_sample_offsets(expected, h, static_cast<std::uint32_t>(h.payload_offset));
    if (h.sample_count > 0) {
        tables->leaves = fetch_ranges(tables->offsets);
    }
    return tables;
}

}  // namespace

std::vector<std::pair<std::uint32_t, std::uint32_t>> fetch_ranges(const std::vector<std::uint32_t>& offsets,
                                                                  std::uint32_t limit) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> leaves;
    if (offsets.size() >= 2) {
        split(offsets, 0, static_cast<std::uint32_t>(offsets.size() - 1), limit, leaves);
    }
    return leaves;
}

std::pair<std::uint32_t, std::uint32_t> partial_tables::range_of(std::uint32_t sample) const {
    const auto leaf = std::upper_bound(leaves.begin(), leaves.end(), sample,
                                       [](std::uint32_t s, const auto& l) { return s < l.second; });
    return {offsets[leaf->first], offsets[leaf->second]};
}

async::promise<std::shared_ptr<const partial_tables>> partial_chunk::load() {
    std::lock_guard lock(state_->mutex);
    if (!state_->header.valid()) {
        const chunk_source source = state_->source;
        auto tables =
            source.reader->read(source.key, {0, first_read}, highest())
                .then([source](base::read_buffer first) -> async::promise<std::shared_ptr<const partial_tables>> {
                    const std::uint8_t* b = first.data();
                    if (first.size() < 1 || first.size() < 9u + b[0]) {
                        throw invalid_chunk("Chunk header of {} bytes is cut off before its shape runs", first.size());
                    }
                    const std::uint64_t v = b[0];
                    const std::uint64_t runs_end = 9 + v + 4 * std::uint64_t{le32(b + 1 + v)} * le32(b + 5 + v);
                    auto header = std::make_shared<std::vector<std::uint8_t>>(first.data(), first.data() + first.size());
                    // Read what the first read missed of the shape runs and the run count B.
                    auto complete = [source, header](std::uint64_t end) -> async::promise<void> {
                        if (end <= header->size()) {
                            return async::make_fulfilled_promise();
                        }
                        if (end > 0xFFFFFFFF) {
                            throw invalid_chunk("Chunk header claims {} bytes", end);
                        }
                        const auto begin = static_cast<std::int64_t>(header->size());
                        return source.reader->read(source.key, {begin, static_cast<std::int64_t>(end)}, highest())
                            .then([header, end](base::read_buffer more) {
                                header->insert(header->end(), more.data(), more.data() + more.size());
                                if (header->size() < end) {
                                    throw invalid_chunk("Chunk header of {} bytes is cut off at {}", end, header->size());
                                }
                            });
                    };
                    return complete(runs_end + 4).then([source, header, runs_end, complete]() {
                        const std::uint64_t b_count = le32(header->data() + runs_end);
                        return complete(runs_end + 4 + 12 * b_count).then([source, header, runs_end, b_count]() {
                            header->resize(runs_end + 4 + 12 * b_count);
                            return make_tables(*header, source.expected_samples);
                        });
                    });
                });
        state_->header = async::shared_promise<std::shared_ptr<const partial_tables>>(std::move(tables));
    }
    return state_->header.get();
}

namespace {

// The bytes of one fetch range, read once; later requests share the read and its outcome.
async::promise<base::read_buffer> load_range(const std::shared_ptr<partial_chunk::state>& state, std::uint32_t begin,
                                             std::uint32_t end) {
    if (begin == end) {
        return async::make_fulfilled_promise(base::read_buffer());
    }
    std::lock_guard lock(state->mutex);
    auto it = state->ranges.find(begin);
    if (it == state->ranges.end()) {
        auto loaded = state->source.loaded_bytes;
        auto read = state->source.reader->read(state->source.key, {begin, end}, highest())
                        .then([begin, end, loaded](base::read_buffer bytes) {
                            if (bytes.size() != end - begin) {
                                throw invalid_chunk("Chunk range [{}, {}) read {} bytes", begin, end, bytes.size());
                            }
                            loaded->fetch_add(bytes.size());
                            return bytes;
                        });
        it = state->ranges.emplace(begin, async::shared_promise<base::read_buffer>(std::move(read))).first;
    }
    return it->second.get();
}

}  // namespace

async::promise<nd::array> partial_chunk::request_shapes() {
    const nd::dtype dtype = state_->source.dtype;
    return load().then([dtype](std::shared_ptr<const partial_tables> tables) {
        qen::shape_array<unsigned int> table{tables, tables->shape_words.data(), tables->shape_words.size(),
                                             tables->row_width};
        return nd::make_empty_dynamic_array(dtype, std::move(table));
    });
}

async::promise<nd::array> partial_chunk::request_sample_bytes(std::int64_t i) {
    return load().then([state = state_, i](std::shared_ptr<const partial_tables> tables) -> async::promise<nd::array> {
        if (i < 0 || i >= static_cast<std::int64_t>(tables->offsets.size()) - 1 || i >= tables->sample_count()) {
            throw chunk_corrupted("chunk id encoder is corrupted");
        }
        const auto range_bounds = tables->range_of(static_cast<std::uint32_t>(i));
        const std::uint32_t begin = range_bounds.first, end = range_bounds.second;
        const std::uint32_t first = tables->offsets[i], last = tables->offsets[i + 1];
        return load_range(state, begin, end).then([begin, first, last](base::read_buffer range) {
            const base::read_buffer slice = range.subrange(first - begin, last - begin);
            return nd::array::from_shared_data(slice.owner(), slice.span(),
                                               qen::shape{static_cast<std::int64_t>(slice.size())}, nd::dtype::bytes);
        });
    });
}

async::promise<nd::array> partial_chunk::request_sample(std::int64_t i) {
    const nd::dtype dtype = state_->source.dtype;
    const codecs::compression sample = state_->source.sample_compression;
    partial_chunk self(*this);
    return load().then([self, i, dtype, sample](std::shared_ptr<const partial_tables> tables) mutable {
        const qen::shape shape = i >= 0 && i < tables->sample_count() ? tables->sample_shape(i) : qen::shape();
        return self.request_sample_bytes(i).then([shape, dtype, sample](nd::array bytes) -> async::promise<nd::array> {
            if (sample == codecs::compression::null) {
                const auto span = bytes.data();
                return async::make_fulfilled_promise(
                    nd::array::from_shared_data(std::make_shared<nd::array>(bytes), span, shape, dtype));
            }
            return decode_task(std::move(bytes), shape, dtype, sample, INT_MAX);
        });
    });
}

}  // namespace chunk_format::impl
