#include "index/flat/matrix_index_holder.hpp"

#include "format/expr/top_k.hpp"
#include "index/holder/index_files.hpp"
#include "index/vdb/exception.hpp"
#include "index/vdb/index.hpp"
#include "nd/impl/dense_array.hpp"
#include "nd/impl/dynamic_array.hpp"
#include "nd/kernels/similarity.hpp"
#include "runtime/async/bg_queue.hpp"
#include "runtime/async/chain.hpp"
#include "runtime/async/join.hpp"
#include "runtime/async/main_queue.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <cstring>

namespace velari::impl {
namespace {

using matrix_block_t = add_matrix_block_op::matrix_block_t;

// A matrix's values as float32 with its row count and row length.
struct matrix_values {
    std::vector<float> values;
    std::size_t rows = 0;
    std::size_t d = 0;
};

matrix_values matrix_of(const nd::array& matrix) {
    const nd::array dense = nd::eval(matrix);
    if (dense.is_null()) {
        throw nd::invalid_operation("Null array");
    }
    const auto shape = dense.shape();
    matrix_values out;
    out.rows = shape.empty() ? 0 : static_cast<std::size_t>(shape[0]);
    out.d = shape.size() < 2 ? 0 : static_cast<std::size_t>(shape[1]);
    const auto count = static_cast<std::size_t>(dense.volume());
    out.values.resize(count);
    if (dense.dtype() == nd::dtype::float32) {
        std::memcpy(out.values.data(), dense.data().data(), count * sizeof(float));  // data may be unaligned
    } else {
        for (std::size_t i = 0; i < count; ++i) out.values[i] = dense.value<float>(static_cast<std::int64_t>(i));
    }
    return out;
}

std::vector<std::uint8_t> quantized_sample(const std::vector<float>& values) {
    if (values.size() % 8 != 0) {
        throw nd::invalid_operation("Quantization requires arrays of size divisible by 8");
    }
    return nd::kernels::binary_quantize_bits(values.data(), values.size());
}

// For each query code the least Hamming distance to a document code, as 1 - h / bits, summed.
float binary_maxsim(const std::vector<std::uint8_t>& query, const std::vector<std::uint8_t>& document, std::size_t width) {
    if (width == 0 || document.size() < width) return 0;
    const std::size_t query_codes = query.size() / width;
    const std::size_t document_codes = document.size() / width;
    const auto bits = static_cast<float>(width * 8);
    float sum = 0;
    for (std::size_t i = 0; i < query_codes; ++i) {
        std::uint64_t best = std::numeric_limits<std::uint64_t>::max();
        for (std::size_t j = 0; j < document_codes && best > 0; ++j) {
            best = std::min(best, nd::kernels::hamming_bits(query.data() + i * width, document.data() + j * width, width));
        }
        sum += 1.0F - static_cast<float>(best) / bits;
    }
    return sum;
}

std::int64_t scaled(std::int64_t k, std::int64_t factor) {
    return k > std::numeric_limits<std::int64_t>::max() / factor ? std::numeric_limits<std::int64_t>::max() : k * factor;
}

struct entry {
    std::int64_t position;
    std::uint32_t block;
    std::uint32_t row;
};

struct scored {
    std::size_t entry;
    float score;
};

// Best first; NaN below every number; equal scores by ascending position.
void keep_best(std::vector<scored>& list, const std::vector<entry>& entries, std::int64_t keep) {
    const auto better = [&](const scored& x, const scored& y) {
        const float gx = std::isnan(x.score) ? -std::numeric_limits<float>::infinity() : x.score;
        const float gy = std::isnan(y.score) ? -std::numeric_limits<float>::infinity() : y.score;
        if (gx != gy) return gx > gy;
        return entries[x.entry].position < entries[y.entry].position;
    };
    const auto n = std::clamp<std::int64_t>(keep, 0, static_cast<std::int64_t>(list.size()));
    std::partial_sort(list.begin(), list.begin() + n, list.end(), better);
    list.resize(static_cast<std::size_t>(n));
}

struct matrix_search {
    std::vector<std::shared_ptr<const loaded_matrix_block>> blocks;
    std::vector<entry> entries;  // admitted rows, in block order
    std::int64_t k = 0;
};

// Stages one and two for one query: the candidates for the exact stage, best first.
std::vector<scored> shortlist(const matrix_search& s, const matrix_values& query) {
    const std::vector<float> pooled_query = pooled_sample(query.values.data(), query.rows, query.d);
    const std::vector<std::uint8_t> query_codes = quantized_sample(query.values);
    const auto d = static_cast<std::int32_t>(query.d);
    std::vector<scored> list;
    list.reserve(s.entries.size());
    for (std::size_t i = 0; i < s.entries.size(); ++i) {
        const auto& e = s.entries[i];
        const auto& pooled = s.blocks[e.block]->pooled[e.row];
        list.push_back({i, nd::kernels::maxsim(pooled_query.data(), pooled_query.size() / query.d, pooled.data(),
                                               pooled.size() / query.d, d)});
    }
    keep_best(list, s.entries, scaled(s.k, 100));
    for (auto& c : list) {
        const auto& e = s.entries[c.entry];
        c.score = binary_maxsim(query_codes, s.blocks[e.block]->codes[e.row], query.d / 8);
    }
    keep_best(list, s.entries, scaled(s.k, 10));
    return list;
}

velari_core::query_result rescore(const matrix_search& s, const matrix_values& query, const std::vector<scored>& list,
                                  const nd::array& fetched) {
    std::vector<scored> exact;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const matrix_values row = matrix_of(fetched[static_cast<std::int64_t>(i)]);
        if (row.d != query.d) {
            throw vdb::invalid_operation(
                fmt::format("The query vectors have {} values; the rows' vectors have {}.", query.d, row.d));
        }
        exact.push_back({list[i].entry, nd::kernels::maxsim(query.values.data(), query.rows, row.values.data(), row.rows,
                                                            static_cast<std::int32_t>(query.d))});
    }
    keep_best(exact, s.entries, s.k);
    std::vector<float> scores;
    std::vector<long long> rows;
    for (const auto& c : exact) {
        scores.push_back(c.score);
        rows.push_back(s.entries[c.entry].position);
    }
    return vdb::make_query_result(std::move(scores), std::move(rows));
}

std::vector<float> file_floats(const nd::array& sample, std::size_t& d) {
    const matrix_values m = matrix_of(sample);
    d = m.d;
    return m.values;
}

std::vector<std::uint8_t> file_bytes(const nd::array& sample) {
    const nd::array dense = nd::eval(sample);
    const auto data = dense.data();
    return std::vector<std::uint8_t>(data.begin(), data.end());
}

}  // namespace

std::vector<float> pooled_sample(const float* matrix, std::size_t rows, std::size_t d) {
    if (rows < 32) {
        return std::vector<float>(matrix, matrix + rows * d);
    }
    std::vector<float> out(32 * d);
    nd::kernels::pool_rows32(matrix, rows, d, out.data());
    return out;
}

std::vector<velari_core::index_type> embeddings_matrix_index_holder::index_types() const {
    return {velari_core::index_type(velari_core::embeddings_matrix_index_type{})};
}

std::shared_ptr<const void> embeddings_matrix_index_holder::block_payload(const add_indexed_block_base& operation) const {
    const auto* matrix = dynamic_cast<const add_matrix_block_op*>(&operation);
    if (matrix == nullptr || !matrix->payload) {
        throw index_holder_exception("The embeddings matrix index cannot attach a block of another index kind");
    }
    return matrix->payload;
}

bool embeddings_matrix_index_holder::can_serve(const velari_core::order_request& request) const {
    if (!request.order || block_count() == 0) {
        return false;
    }
    const auto sample = velari_core::parse_top_k_search(
        velari_core::top_k_request{request.value, *request.order, request.limit, request.descending});
    if (!sample.recognised() || sample.function != "MAXSIM") {
        return false;
    }
    return static_cast<std::int64_t>(covered_row_end()) >= column()->row_count();
}

async::promise<std::vector<velari_core::query_result>> embeddings_matrix_index_holder::search_text(const std::string&,
                                                                                                  std::int64_t) {
    return async::make_fulfilled_promise(std::vector<velari_core::query_result>{});
}

async::promise<std::vector<velari_core::query_result>> embeddings_matrix_index_holder::search_texts(
    const std::vector<std::string>&, std::int64_t) {
    return async::make_fulfilled_promise(std::vector<velari_core::query_result>{});
}

async::promise<std::vector<velari_core::query_result>> embeddings_matrix_index_holder::search(
    const velari_core::order_request& request, const velari_core::references_map& references,
    const qen::index_mapping_t<long long>& filter) {
    velari_core::top_k_search sample;
    if (request.order) {
        sample = velari_core::parse_top_k_search(
            velari_core::top_k_request{request.value, *request.order, request.limit, request.descending});
    }
    const std::int64_t count = request.value.is_null() ? 1 : request.value.size();
    std::vector<nd::array> queries;
    for (std::int64_t i = 0; i < count; ++i) {
        nd::array query = sample.sample(references, i);
        const auto ndim = static_cast<std::int64_t>(query.shape().size());
        if (ndim != 2) {
            throw dimensions_missmatch(2, ndim);
        }
        queries.push_back(std::move(query));
    }
    return search_matrices(std::move(queries), sample.limit, filter);
}

async::promise<std::unique_ptr<add_indexed_block_base>> embeddings_matrix_index_holder::build_block(
    const block_range_t& range, nd::array rows) {
    const std::int64_t count = rows.size();
    for (std::int64_t i = 0; i < count; ++i) {
        if (rows[i].is_none()) {
            return async::make_fulfilled_promise(std::unique_ptr<add_indexed_block_base>());
        }
    }
    std::vector<nd::array> pooled;
    std::vector<nd::array> quantized;
    std::int64_t d = 0;
    for (std::int64_t i = 0; i < count; ++i) {
        const matrix_values m = matrix_of(rows[i]);
        d = static_cast<std::int64_t>(m.d);
        auto sample = pooled_sample(m.values.data(), m.rows, m.d);
        const auto pooled_rows = static_cast<std::int64_t>(m.d == 0 ? 0 : sample.size() / m.d);
        pooled.push_back(nd::array::from_vector_with_shape(std::move(sample), qen::shape{pooled_rows, d}));
    }
    for (std::int64_t i = 0; i < count; ++i) {
        auto codes = quantized_sample(matrix_of(rows[i]).values);
        const auto bytes = static_cast<std::int64_t>(codes.size());
        quantized.push_back(nd::array::from_vector_with_shape(std::move(codes), qen::shape{bytes}));
    }
    auto self = std::static_pointer_cast<embeddings_matrix_index_holder>(shared_from_this());
    const auto column = this->column();
    const auto write = [&](std::vector<nd::array> samples, const nd::type& type) {
        if (samples.empty()) {
            return async::make_fulfilled_promise(std::vector<velari_core::datafile>{});
        }
        return write_index_file(*column, nd::make_dynamic_array(std::move(samples)), type)
            .then([](velari_core::datafile file) { return std::vector<velari_core::datafile>{std::move(file)}; });
    };
    auto pooled_files = write(std::move(pooled), nd::type::with_shape(nd::dtype::float32, qen::shape{-1, d}));
    auto quantized_files = write(std::move(quantized), nd::type::with_shape(nd::dtype::uint8, qen::shape{-1}));
    return async::combine(std::move(pooled_files), std::move(quantized_files))
        .then([self, range](std::tuple<std::vector<velari_core::datafile>, std::vector<velari_core::datafile>> files) {
            auto payload = std::make_shared<matrix_block_t>();
            payload->pooled_data = std::move(std::get<0>(files));
            payload->quantized_data = std::move(std::get<1>(files));
            std::unique_ptr<add_indexed_block_base> op =
                std::make_unique<add_matrix_block_op>(self->column()->column_id(), range, std::move(payload));
            return op;
        });
}

async::promise<std::vector<std::shared_ptr<const loaded_matrix_block>>> embeddings_matrix_index_holder::load_blocks_(
    std::shared_ptr<const block_list> blocks) {
    const auto storage = column()->storage_reader();
    std::vector<async::promise<std::shared_ptr<const loaded_matrix_block>>> parts;
    {
        const std::lock_guard lock(cache_mutex_);
        std::set<std::uint64_t> live;
        for (const auto& block : *blocks) live.insert(block.identity);
        std::erase_if(cache_, [&](const auto& e) { return !live.contains(e.first); });
    }
    auto self = std::static_pointer_cast<embeddings_matrix_index_holder>(shared_from_this());
    for (const auto& block : *blocks) {
        {
            const std::lock_guard lock(cache_mutex_);
            if (const auto found = cache_.find(block.identity); found != cache_.end()) {
                parts.push_back(async::make_fulfilled_promise(found->second));
                continue;
            }
        }
        const auto& payload = *std::static_pointer_cast<const matrix_block_t>(block.payload);
        std::vector<async::promise<nd::array>> reads;
        for (const auto& file : payload.pooled_data) reads.push_back(read_index_file(file, storage));
        for (const auto& file : payload.quantized_data) reads.push_back(read_index_file(file, storage));
        const std::size_t pooled_files = payload.pooled_data.size();
        auto read = reads.empty() ? async::make_fulfilled_promise(std::vector<nd::array>{})
                                  : async::combine_all(std::move(reads));
        parts.push_back(std::move(read).then([self, block, pooled_files](std::vector<nd::array> files) {
            auto loaded = std::make_shared<loaded_matrix_block>();
            for (std::size_t f = 0; f < files.size(); ++f) {
                for (std::int64_t i = 0, n = files[f].size(); i < n; ++i) {
                    if (f < pooled_files) {
                        std::size_t d = 0;
                        loaded->pooled.push_back(file_floats(files[f][i], d));
                    } else {
                        loaded->codes.push_back(file_bytes(files[f][i]));
                    }
                }
            }
            const auto rows = block.rows.size();
            if (loaded->pooled.size() != rows || loaded->codes.size() != rows) {
                throw index_holder_exception(
                    "The index files of a matrix block hold {} pooled and {} quantized rows for a block of {} rows",
                    loaded->pooled.size(), loaded->codes.size(), rows);
            }
            std::shared_ptr<const loaded_matrix_block> result = loaded;
            const std::lock_guard lock(self->cache_mutex_);
            self->cache_[block.identity] = result;
            return result;
        }));
    }
    if (parts.empty()) {
        return async::make_fulfilled_promise(std::vector<std::shared_ptr<const loaded_matrix_block>>{});
    }
    return async::combine_all(std::move(parts));
}

async::promise<std::vector<velari_core::query_result>> embeddings_matrix_index_holder::search_matrices(
    std::vector<nd::array> queries, std::int64_t k, const qen::index_mapping_t<long long>& filter) {
    using results = std::vector<velari_core::query_result>;
    try {
        if (queries.empty()) {
            return async::make_fulfilled_promise(results{});
        }
        auto self = std::static_pointer_cast<embeddings_matrix_index_holder>(shared_from_this());
        auto matrices = std::make_shared<std::vector<matrix_values>>();
        for (const auto& q : queries) {
            const auto ndim = static_cast<std::int64_t>(q.shape().size());
            if (ndim != 2) throw dimensions_missmatch(2, ndim);
            matrices->push_back(matrix_of(q));
            if (matrices->back().values.size() % 8 != 0) {
                throw nd::invalid_operation("Quantization requires arrays of size divisible by 8");
            }
        }
        std::shared_ptr<const std::vector<std::int64_t>> admitted;
        if (!filter.is_empty_kind()) {
            auto rows = std::make_shared<std::vector<std::int64_t>>(filter.positions());
            std::sort(rows->begin(), rows->end());
            admitted = std::move(rows);
        }
        const auto blocks = this->blocks();
        return load_blocks_(blocks).then([self, blocks, matrices, admitted,
                                          k](std::vector<std::shared_ptr<const loaded_matrix_block>> loaded) {
            // Rows are mapped to their current positions once per search, on the main queue where
            // the row-id map changes; deleted rows and rows the filter does not admit drop out here.
            auto search = std::make_shared<matrix_search>();
            search->blocks = std::move(loaded);
            search->k = std::max<std::int64_t>(k, 0);
            const auto column = self->column();
            const auto& ids = column->row_ids();
            for (std::size_t b = 0; b < blocks->size(); ++b) {
                const auto& rows = (*blocks)[b].rows;
                for (unsigned long long i = 0; i < rows.size(); ++i) {
                    const std::uint64_t id = rows[i];
                    if (ids.is_deleted(id)) continue;
                    const auto position = static_cast<std::int64_t>(ids.position_of(id));
                    if (admitted && !std::binary_search(admitted->begin(), admitted->end(), position)) continue;
                    search->entries.push_back({position, static_cast<std::uint32_t>(b), static_cast<std::uint32_t>(i)});
                }
            }
            async::queue* background = async::background_queue();
            if (background == nullptr) {
                throw vdb::exception("The background queue is not running");
            }
            std::vector<async::promise<velari_core::query_result>> per_query;
            for (std::size_t q = 0; q < matrices->size(); ++q) {
                per_query.push_back(
                    async::run_on(*background, [search, matrices, q] { return shortlist(*search, (*matrices)[q]); },
                                  async::immediate_priority)
                        .then([self, search, matrices, q](std::vector<scored> list) {
                            std::vector<long long> positions;
                            for (const auto& c : list) positions.push_back(search->entries[c.entry].position);
                            if (positions.empty()) {
                                return async::make_fulfilled_promise(vdb::make_query_result({}, {}));
                            }
                            return self->column()
                                ->request_rows(qen::index_mapping_t<long long>::make_list(std::move(positions)),
                                               async::immediate_priority)
                                .then([search, matrices, q, list](nd::array fetched) {
                                    return rescore(*search, (*matrices)[q], list, fetched);
                                });
                        }));
            }
            return async::combine_all(std::move(per_query));
        });
    } catch (...) {
        return async::make_error_promise<results>(std::current_exception());
    }
}

}  // namespace velari::impl
