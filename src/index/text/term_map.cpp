#include "index/text/term_map.hpp"

#include "index/text/tokenize.hpp"
#include "nd/exception.hpp"
#include "runtime/async/bg_queue.hpp"
#include "runtime/async/chain.hpp"
#include "runtime/async/join.hpp"
#include "runtime/async/main_queue.hpp"

#include <algorithm>

namespace velari::impl {
namespace {

// Tokenise rows [lo, hi) into a term map of their own; their lengths go to `lengths`, which no
// other chunk writes in that range.
term_map build_chunk(const nd::array& rows, std::int64_t lo, std::int64_t hi, text_index_kind kind,
                     std::vector<std::int32_t>& lengths) {
    term_map terms;
    for (std::int64_t i = lo; i < hi; ++i) {
        nd::array keep;
        std::vector<std::string> tokens = text_terms(row_text(rows, i, keep), kind);
        lengths[static_cast<std::size_t>(i)] = static_cast<std::int32_t>(tokens.size());
        add_row_postings(terms, static_cast<std::int32_t>(i), std::move(tokens));
    }
    return terms;
}

// Fold the chunk maps into one, in chunk order: a new term moves in whole, the postings of a
// known term are appended, so every list stays in ascending row order.
void merge_chunks(build_hashmap_result& result, std::vector<term_map> chunks) {
    for (auto& chunk : chunks) {
        result.terms.merge(chunk);
        for (auto& [term, postings] : chunk) {
            auto& list = result.terms.find(term)->second;
            list.insert(list.end(), postings.begin(), postings.end());
        }
    }
    std::int64_t total = 0;
    for (const auto length : result.doc_lengths) {
        total += length;
    }
    result.total_doc_length = total;
    // The average is a single-precision quotient, widened; without rows it is 0 rather than NaN,
    // so that no score computed from it is NaN.
    result.avg_doc_length = result.doc_lengths.empty()
                                ? 0.0
                                : static_cast<double>(static_cast<float>(total) /
                                                      static_cast<float>(result.doc_lengths.size()));
}

}  // namespace

std::vector<std::string> text_terms(std::string_view text, text_index_kind kind) {
    if (kind == velari_core::text_index_type::exact_text) {
        return {std::string(text)};
    }
    return tokenize(text);
}

std::string_view row_text(const nd::array& rows, std::int64_t i, nd::array& keep) {
    keep = rows[i];
    if (keep.is_null()) {
        return {};
    }
    if (keep.has_eval()) {
        keep = nd::eval(keep);
    }
    if (keep.is_null()) {
        return {};
    }
    const nd::byte_span bytes = keep.data();
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

void add_row_postings(term_map& terms, std::int32_t doc_id, std::vector<std::string> row_terms) {
    std::sort(row_terms.begin(), row_terms.end());
    for (std::size_t i = 0; i < row_terms.size();) {
        std::size_t end = i + 1;
        while (end < row_terms.size() && row_terms[end] == row_terms[i]) {
            ++end;
        }
        auto found = terms.find(row_terms[i]);
        if (found == terms.end()) {
            found = terms.emplace(std::move(row_terms[i]), std::vector<posting>{}).first;
        }
        found->second.push_back({doc_id, static_cast<std::int32_t>(end - i)});
        i = end;
    }
}

async::promise<std::shared_ptr<build_hashmap_result>> build_hashmap(nd::array rows, text_index_kind kind) {
    auto result = std::make_shared<build_hashmap_result>();
    const std::int64_t n = rows.is_null() ? 0 : rows.size();
    result->doc_lengths.assign(static_cast<std::size_t>(n), 0);
    async::queue* background = async::background_queue();
    if (background == nullptr) {
        try {
            merge_chunks(*result, {build_chunk(rows, 0, n, kind, result->doc_lengths)});
            return async::make_fulfilled_promise(std::move(result));
        } catch (...) {
            return async::make_error_promise<std::shared_ptr<build_hashmap_result>>(std::current_exception());
        }
    }
    const std::int64_t workers = std::max(1, background->thread_count());
    const std::int64_t chunk = (n + workers - 1) / workers;
    std::vector<async::promise<term_map>> tasks;
    for (std::int64_t lo = 0; lo < n; lo += chunk) {
        const std::int64_t hi = std::min(lo + chunk, n);
        tasks.push_back(async::run_on(
            *background, [rows, lo, hi, kind, result] { return build_chunk(rows, lo, hi, kind, result->doc_lengths); },
            async::immediate_priority));
    }
    return async::combine_all(std::move(tasks)).then([result](std::vector<term_map> chunks) {
        merge_chunks(*result, std::move(chunks));
        return result;
    });
}

}  // namespace velari::impl
