#include "index/text/inverted_index_holder.hpp"

#include "format/expr/top_k.hpp"
#include "nd/impl/dynamic_array.hpp"
#include "runtime/async/chain.hpp"
#include "runtime/base/system.hpp"

#include <algorithm>

namespace velari::impl {
namespace {

// The first `limit` rows of a text search result; a limit that is not positive keeps every row
// (a request without a limit carries 0 or a negative value).
std::vector<velari_core::query_result> limited(std::vector<velari_core::query_result> results, std::int64_t limit) {
    if (limit <= 0) {
        return results;
    }
    for (auto& result : results) {
        if (result.indices.size() > limit) {
            auto rows = result.indices.positions();
            rows.resize(static_cast<std::size_t>(limit));
            result.indices = rows.empty() ? qen::index_mapping_t<long long>()
                                          : qen::index_mapping_t<long long>::make_list(
                                                std::vector<long long>(rows.begin(), rows.end()));
        }
    }
    return results;
}

// The ranking the request's ordering asks for; empty when it is no ranking over a column.
velari_core::top_k_search parse(const velari_core::order_request& request) {
    if (!request.order) {
        return {};
    }
    return velari_core::parse_top_k_search({request.value, *request.order, request.limit, request.descending});
}

// The number of query texts: one without a value array, else one per element of its first axis.
std::int64_t query_count(const velari_core::order_request& request) {
    return request.value.is_null() ? 1 : request.value.size();
}

// The text of one query value; a null value has none.
std::string query_text(const nd::array& value) {
    if (value.is_null()) {
        throw nd::invalid_operation("Null array");
    }
    const nd::array packed = value.has_eval() ? nd::eval(value) : value;
    const nd::byte_span bytes = packed.data();
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

std::shared_ptr<velari_core::datafile_reader> index_reader_cache::open(const velari_core::datafile& file,
                                                                       const std::shared_ptr<storage::reader>& storage) {
    const std::string& path = file.header().path;
    {
        const std::lock_guard lock(mutex_);
        const auto found = entries_.find(path);
        if (found != entries_.end()) {
            recency_.splice(recency_.end(), recency_, found->second.recency);
            return found->second.reader;
        }
    }
    // Opening reads nothing yet; two searches that open the same file at once keep the first.
    auto reader = velari_core::create_datafile_reader(file.format(), file, storage);
    const std::lock_guard lock(mutex_);
    const auto found = entries_.find(path);
    if (found != entries_.end()) {
        return found->second.reader;
    }
    ++opened_;
    const std::uint64_t bytes = reader->estimated_size();
    recency_.push_back(path);
    entries_.emplace(path, entry{reader, std::prev(recency_.end()), bytes});
    used_ += bytes;
    // Evict from the least recently used end, sparing readers someone still holds and the newest.
    for (auto it = recency_.begin(); used_ > budget_ && entries_.size() > 1 && std::next(it) != recency_.end();) {
        auto& candidate = entries_.at(*it);
        if (candidate.reader.use_count() > 1 || candidate.reader->is_in_use()) {
            ++it;
            continue;
        }
        used_ -= candidate.bytes;
        entries_.erase(*it);
        it = recency_.erase(it);
    }
    return reader;
}

std::size_t index_reader_cache::size() const {
    const std::lock_guard lock(mutex_);
    return entries_.size();
}

std::uint64_t index_reader_cache::opened() const {
    const std::lock_guard lock(mutex_);
    return opened_;
}

index_file_reader cached_file_reader(std::shared_ptr<index_reader_cache> cache, std::shared_ptr<storage::reader> storage) {
    return [cache = std::move(cache), storage = std::move(storage)](const velari_core::datafile& file) {
        try {
            auto reader = cache->open(file, storage);
            return reader->request_all().then([reader](nd::array all) { return all; });
        } catch (...) {
            return async::make_error_promise<nd::array>(std::current_exception());
        }
    };
}

inverted_index_holder::inverted_index_holder(std::weak_ptr<indexed_column> column, text_index_kind kind)
    : index_holder(std::move(column)),
      kind_(kind),
      readers_(std::make_shared<index_reader_cache>(base::system_memory_free() / 8)) {}

std::vector<velari_core::index_type> inverted_index_holder::index_types() const {
    using velari_core::text_index_type;
    return {text_index_type{text_index_type::inverted_index}, text_index_type{text_index_type::bm25},
            text_index_type{text_index_type::exact_text}};
}

bool inverted_index_holder::can_serve(const velari_core::order_request& request) const {
    const auto parsed = parse(request);
    return parsed.recognised() && parsed.function == "BM25_SIMILARITY" && parsed.descending && block_count() > 0;
}

std::shared_ptr<const void> inverted_index_holder::block_payload(const add_indexed_block_base& operation) const {
    const auto* inverted = dynamic_cast<const add_inverted_block_op*>(&operation);
    if (inverted == nullptr || !inverted->payload) {
        throw index_holder_exception("A text index takes inverted blocks, not the operation {}", operation.name());
    }
    return inverted->payload;
}

std::shared_ptr<const inverted_search_source> inverted_index_holder::source_() const {
    auto column = this->column();
    auto source = std::make_shared<inverted_search_source>();
    for (const auto& block : *blocks()) {
        source->blocks.push_back({block.rows, std::static_pointer_cast<const inverted_hmaps_t>(block.payload)});
    }
    source->read_file = cached_file_reader(readers_, column->storage_reader());
    // The column is kept alive by the search that reads its row-id map.
    source->position_of = [column](std::uint64_t row_id) -> std::optional<std::int64_t> {
        const auto& ids = column->row_ids();
        if (ids.is_deleted(row_id)) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(ids.position_of(row_id));
    };
    source->covered = static_cast<std::int64_t>(covered_row_end());
    source->row_count = column->row_count();
    source->unindexed_texts = [column, first = source->covered, end = source->row_count] {
        return column->request_range(first, end, async::immediate_priority);
    };
    source->kind = kind_;
    return source;
}

async::promise<std::vector<velari_core::query_result>> inverted_index_holder::search(
    const velari_core::order_request& request, const velari_core::references_map& references,
    const qen::index_mapping_t<long long>& filter) {
    const auto parsed = parse(request);
    if (!parsed.sample) {
        throw std::bad_function_call();
    }
    const std::int64_t queries = query_count(request);
    std::vector<std::string> texts;
    texts.reserve(static_cast<std::size_t>(std::max<std::int64_t>(queries, 0)));
    for (std::int64_t i = 0; i < queries; ++i) {
        texts.push_back(query_text(parsed.sample(references, i)));
    }
    // The planner's limit is 32-bit; a negative one stands for no limit.
    return search_words(texts, parsed.limit, filter);
}

async::promise<std::vector<velari_core::query_result>> inverted_index_holder::search_words(
    const std::vector<std::string>& texts, std::int64_t k, const qen::index_mapping_t<long long>& filter) {
    if (texts.empty()) {
        return async::make_fulfilled_promise(std::vector<velari_core::query_result>{});
    }
    return bm25_search(source_(), texts, k, make_row_filter(filter));
}

async::promise<std::vector<velari_core::query_result>> inverted_index_holder::search_text(const std::string& text,
                                                                                          std::int64_t limit) {
    return impl::search_text(source_(), {text}).then([limit](std::vector<velari_core::query_result> results) {
        return limited(std::move(results), limit);
    });
}

async::promise<std::vector<velari_core::query_result>> inverted_index_holder::search_texts(
    const std::vector<std::string>& texts, std::int64_t limit) {
    return impl::search_texts(source_(), {texts}).then([limit](std::vector<velari_core::query_result> results) {
        return limited(std::move(results), limit);
    });
}

async::promise<std::unique_ptr<add_indexed_block_base>> inverted_index_holder::build_block(const block_range_t& range,
                                                                                           nd::array rows) {
    auto column = this->column();
    const std::uint32_t column_id = column->column_id();
    index_file_writer write = [reader = column->storage_reader(), writer = column->storage_writer()](
                                  std::vector<nd::array> samples, const nd::type& type) {
        return write_index_datafile(writer, reader, nd::make_dynamic_array(std::move(samples)), index_file_format(), type);
    };
    return build_hashmap(std::move(rows), kind_)
        .then([write = std::move(write)](std::shared_ptr<build_hashmap_result> maps) {
            return write_inverted_block_files(std::move(maps), write);
        })
        .then([column_id, range](std::shared_ptr<const inverted_hmaps_t> block) {
            std::unique_ptr<add_indexed_block_base> operation;
            if (block) {
                operation = std::make_unique<add_inverted_block_op>(column_id, range, std::move(block));
            }
            return operation;
        });
}

}  // namespace velari::impl
