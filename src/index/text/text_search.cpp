#include "index/text/text_search.hpp"

#include "index/text/background.hpp"
#include "index/text/tokenize.hpp"
#include "nd/containers/vector_array.hpp"
#include "runtime/async/chain.hpp"
#include "runtime/async/join.hpp"

#include <algorithm>
#include <map>

namespace velari::impl {
namespace {

using source_ptr = std::shared_ptr<const inverted_search_source>;
using unindexed_maps = std::shared_ptr<build_hashmap_result>;

bool passes(const row_filter& filter, std::int64_t position) {
    return !filter || std::binary_search(filter->begin(), filter->end(), position);
}

// The term maps of the unindexed rows, built with `kind`; null when every row is covered.
async::promise<unindexed_maps> unindexed_term_maps(const source_ptr& source, text_index_kind kind) {
    if (source->covered >= source->row_count || !source->unindexed_texts) {
        return async::make_fulfilled_promise(unindexed_maps());
    }
    return source->unindexed_texts().then([kind](nd::array texts) { return build_hashmap(std::move(texts), kind); });
}

// The current positions of the block rows holding the term at `position` of range `range`.
std::vector<std::int64_t> block_rows_of_term(const inverted_search_source& source, const inverted_block_entry& block,
                                             std::size_t range, const nd::array& tokens, const nd::array& doc_ids,
                                             const std::string& term) {
    const std::int64_t position = find_term_position(tokens, term);
    const std::int64_t token_count = tokens.is_null() ? 0 : tokens.size();
    const auto postings = read_block_postings(block.record->segments[range], position, token_count, doc_ids, nullptr,
                                              block.rows.size());
    std::vector<std::int64_t> rows;
    if (!postings) {
        return rows;
    }
    rows.reserve(postings->doc_ids.size());
    for (const auto d : postings->doc_ids) {
        if (const auto p = source.position_of(block.rows[static_cast<unsigned long long>(d)])) {
            rows.push_back(*p);
        }
    }
    return rows;
}

// One promise per block whose ranges can hold the term, in block order.
std::vector<async::promise<std::vector<std::int64_t>>> lookup_term(const source_ptr& source, const std::string& term) {
    std::vector<async::promise<std::vector<std::int64_t>>> lists;
    for (std::size_t b = 0; b < source->blocks.size(); ++b) {
        const auto& block = source->blocks[b];
        const auto range = find_term_range(*block.record, term);
        if (!range) {
            continue;
        }
        const auto& files = block.record->segments[*range];
        lists.push_back(async::combine(source->read_file(files.inverted_token_file),
                                       source->read_file(files.inverted_docids_file))
                            .then([source, b, range = *range, term](std::tuple<nd::array, nd::array> read) {
                                return run_in_background([source, b, range, term, read = std::move(read)] {
                                    return block_rows_of_term(*source, source->blocks[b], range, std::get<0>(read),
                                                              std::get<1>(read), term);
                                });
                            }));
    }
    return lists;
}

// The positions of the unindexed rows holding the term, ascending.
std::vector<std::int64_t> unindexed_rows_of_term(const build_hashmap_result& maps, const std::string& term,
                                                 std::int64_t first) {
    std::vector<std::int64_t> rows;
    const auto found = maps.terms.find(term);
    if (found != maps.terms.end()) {
        rows.reserve(found->second.size());
        for (const auto& p : found->second) {
            rows.push_back(first + p.doc_id);
        }
    }
    return rows;
}

velari_core::query_result rows_result(std::vector<std::vector<std::int64_t>> lists) {
    std::vector<qen::index_mapping_t<long long>> parts;
    parts.reserve(lists.size());
    for (auto& list : lists) {
        parts.push_back(list.empty() ? qen::index_mapping_t<long long>()
                                     : qen::index_mapping_t<long long>::make_list(
                                           std::vector<long long>(list.begin(), list.end())));
    }
    velari_core::query_result result;
    if (parts.empty()) {
        return result;
    }
    result.indices = qen::index_mapping_t<long long>::make_merged(std::move(parts));
    return result;
}

// The block lists of every term, and where each term's lists start in the joined vector.
struct term_lookups {
    std::vector<async::promise<std::vector<std::int64_t>>> lists;
    std::vector<std::pair<std::size_t, std::size_t>> spans;  // per term: first list, list count
};

term_lookups lookup_terms(const source_ptr& source, const std::vector<std::optional<std::string>>& terms) {
    term_lookups out;
    for (const auto& term : terms) {
        const std::size_t first = out.lists.size();
        if (term) {
            for (auto& list : lookup_term(source, *term)) {
                out.lists.push_back(std::move(list));
            }
        }
        out.spans.emplace_back(first, out.lists.size() - first);
    }
    return out;
}

// Postings of one query text above which its terms are scored by parallel tasks; below it the
// hand-over between tasks costs more than the scoring.
constexpr std::size_t parallel_scoring_postings = 1 << 16;

async::promise<velari_core::query_result> score_text(std::vector<term_record> records, std::int64_t k) {
    std::size_t postings = 0;
    for (const auto& record : records) {
        postings += record.rows.size();
    }
    if (postings >= parallel_scoring_postings) {
        return bm25_score(std::move(records), k).then([](row_scores ranked) { return bm25_make_result(ranked); });
    }
    return run_in_background([records = std::move(records), k]() mutable {
        return bm25_make_result(bm25_score_now(std::move(records), k));
    });
}

}  // namespace

row_filter make_row_filter(const qen::index_mapping_t<long long>& filter) {
    if (filter.is_empty_kind()) {
        return nullptr;
    }
    std::vector<std::int64_t> rows = filter.positions();
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return std::make_shared<const std::vector<std::int64_t>>(std::move(rows));
}

std::optional<std::string> search_term(const std::string& text, text_index_kind kind) {
    if (kind == velari_core::text_index_type::exact_text) {
        return text;
    }
    auto words = tokenize(text);
    if (words.empty()) {
        return std::nullopt;
    }
    return std::move(words.front());
}

async::promise<std::vector<velari_core::query_result>> search_text(source_ptr source,
                                                                   const std::vector<std::string>& texts) {
    std::vector<std::optional<std::string>> terms;
    terms.reserve(texts.size());
    for (const auto& text : texts) {
        terms.push_back(search_term(text, source->kind));
    }
    term_lookups lookups = lookup_terms(source, terms);
    auto maps = unindexed_term_maps(source, source->kind);
    return async::combine(async::combine_all(std::move(lookups.lists)), std::move(maps))
        .then([source, terms = std::move(terms), spans = std::move(lookups.spans)](
                  std::tuple<std::vector<std::vector<std::int64_t>>, unindexed_maps> joined) {
            auto& [lists, unindexed] = joined;
            std::vector<velari_core::query_result> results;
            results.reserve(terms.size());
            for (std::size_t t = 0; t < terms.size(); ++t) {
                // A text without words matches no row.
                if (!terms[t]) {
                    results.emplace_back();
                    continue;
                }
                std::vector<std::vector<std::int64_t>> parts;
                for (std::size_t i = 0; i < spans[t].second; ++i) {
                    parts.push_back(std::move(lists[spans[t].first + i]));
                }
                if (unindexed) {
                    parts.push_back(unindexed_rows_of_term(*unindexed, *terms[t], source->covered));
                }
                results.push_back(rows_result(std::move(parts)));
            }
            return results;
        });
}

async::promise<std::vector<velari_core::query_result>> search_texts(source_ptr source,
                                                                    const std::vector<std::vector<std::string>>& groups) {
    std::vector<std::optional<std::string>> terms;
    std::vector<std::size_t> group_ends;
    for (const auto& group : groups) {
        for (const auto& text : group) {
            terms.push_back(search_term(text, source->kind));
        }
        group_ends.push_back(terms.size());
    }
    term_lookups lookups = lookup_terms(source, terms);
    auto maps = unindexed_term_maps(source, source->kind);
    return async::combine(async::combine_all(std::move(lookups.lists)), std::move(maps))
        .then([source, terms = std::move(terms), spans = std::move(lookups.spans), group_ends = std::move(group_ends)](
                  std::tuple<std::vector<std::vector<std::int64_t>>, unindexed_maps> joined) {
            auto& [lists, unindexed] = joined;
            std::vector<velari_core::query_result> results;
            std::size_t t = 0;
            for (const auto end : group_ends) {
                // A row matching two texts of a group is one row of its answer, as in a scan.
                std::vector<std::int64_t> rows;
                for (; t < end; ++t) {
                    if (!terms[t]) {
                        continue;
                    }
                    for (std::size_t i = 0; i < spans[t].second; ++i) {
                        const auto& list = lists[spans[t].first + i];
                        rows.insert(rows.end(), list.begin(), list.end());
                    }
                    if (unindexed) {
                        const auto more = unindexed_rows_of_term(*unindexed, *terms[t], source->covered);
                        rows.insert(rows.end(), more.begin(), more.end());
                    }
                }
                std::sort(rows.begin(), rows.end());
                rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
                std::vector<std::vector<std::int64_t>> parts;
                parts.push_back(std::move(rows));
                results.push_back(rows_result(std::move(parts)));
            }
            return results;
        });
}

async::promise<term_record> block_term_postings(source_ptr source, const std::string& term, row_filter filter) {
    std::int64_t documents = 0;
    double sum = 0;
    std::vector<async::promise<term_record>> parts;
    for (std::size_t b = 0; b < source->blocks.size(); ++b) {
        const auto& block = source->blocks[b];
        documents += static_cast<std::int64_t>(block.rows.size());
        sum += block.record->average_document_length;
        const auto range = find_term_range(*block.record, term);
        if (!range) {
            continue;
        }
        const auto& files = block.record->segments[*range];
        parts.push_back(
            async::combine(source->read_file(files.inverted_token_file), source->read_file(files.inverted_docids_file),
                           source->read_file(files.inverted_term_frequency_file),
                           source->read_file(block.record->document_length_file))
                .then([source, b, range = *range, term, filter](
                          std::tuple<nd::array, nd::array, nd::array, nd::array> read) {
                    return run_in_background([source, b, range, term, filter, read = std::move(read)] {
                        const auto& block = source->blocks[b];
                        const auto& tokens = std::get<0>(read);
                        const std::int64_t position = find_term_position(tokens, term);
                        const auto postings =
                            read_block_postings(block.record->segments[range], position,
                                                tokens.is_null() ? 0 : tokens.size(), std::get<1>(read),
                                                &std::get<2>(read), block.rows.size());
                        term_record out;
                        if (!postings) {
                            return out;
                        }
                        const auto lengths = read_document_lengths(*block.record, std::get<3>(read), block.rows.size());
                        for (std::size_t j = 0; j < postings->doc_ids.size(); ++j) {
                            const auto d = postings->doc_ids[j];
                            const auto p = source->position_of(block.rows[static_cast<unsigned long long>(d)]);
                            if (!p || !passes(filter, *p)) {
                                continue;
                            }
                            out.rows.push_back(static_cast<std::int32_t>(*p));
                            out.frequencies.push_back(postings->frequencies[j]);
                            out.lengths.push_back(lengths[static_cast<std::size_t>(d)]);
                        }
                        return out;
                    });
                }));
    }
    const auto blocks = static_cast<float>(source->blocks.size());
    const float average = source->blocks.empty() ? 0.0F : static_cast<float>(sum) / blocks;
    return async::combine_all(std::move(parts))
        .then([term, documents, average](std::vector<term_record> found) {
            term_record out;
            out.term = term;
            out.document_count = static_cast<std::int32_t>(documents);
            out.average_length = average;
            for (auto& part : found) {
                out.rows.insert(out.rows.end(), part.rows.begin(), part.rows.end());
                out.frequencies.insert(out.frequencies.end(), part.frequencies.begin(), part.frequencies.end());
                out.lengths.insert(out.lengths.end(), part.lengths.begin(), part.lengths.end());
            }
            return out;
        });
}

term_record unindexed_term_postings(const build_hashmap_result& maps, const std::string& term, std::int64_t covered,
                                    std::int64_t row_count, const row_filter& filter) {
    term_record out;
    out.term = term;
    out.document_count = static_cast<std::int32_t>(row_count - covered);
    out.average_length = static_cast<float>(maps.avg_doc_length);
    const auto found = maps.terms.find(term);
    if (found == maps.terms.end()) {
        return out;
    }
    for (const auto& p : found->second) {
        const std::int64_t position = covered + p.doc_id;
        if (!passes(filter, position)) {
            continue;
        }
        out.rows.push_back(static_cast<std::int32_t>(position));
        out.frequencies.push_back(p.frequency);
        out.lengths.push_back(maps.doc_lengths[static_cast<std::size_t>(p.doc_id)]);
    }
    return out;
}

term_record merge_term_postings(term_record blocks, term_record unindexed) {
    blocks.rows.insert(blocks.rows.end(), unindexed.rows.begin(), unindexed.rows.end());
    blocks.frequencies.insert(blocks.frequencies.end(), unindexed.frequencies.begin(), unindexed.frequencies.end());
    blocks.lengths.insert(blocks.lengths.end(), unindexed.lengths.begin(), unindexed.lengths.end());
    // Without blocks the unindexed rows are the whole corpus.
    blocks.average_length = blocks.document_count == 0
                                ? unindexed.average_length
                                : (blocks.average_length + unindexed.average_length) * 0.5F;
    blocks.document_count += unindexed.document_count;
    return blocks;
}

velari_core::query_result bm25_make_result(const row_scores& ranked) {
    std::vector<float> scores;
    std::vector<long long> rows;
    scores.reserve(ranked.size());
    rows.reserve(ranked.size());
    for (const auto& [row, score] : ranked) {
        scores.push_back(score);
        rows.push_back(row);
    }
    velari_core::query_result result;
    result.scores = nd::make_vector_array(std::move(scores));
    if (!rows.empty()) {
        result.indices = qen::index_mapping_t<long long>::make_list(std::move(rows));
    }
    return result;
}

async::promise<std::vector<velari_core::query_result>> bm25_search(source_ptr source,
                                                                   const std::vector<std::string>& texts,
                                                                   std::int64_t k, row_filter filter) {
    // Every distinct word of every text is looked up once.
    std::vector<std::vector<std::size_t>> text_words;
    std::map<std::string, std::size_t> words;
    std::vector<async::promise<term_record>> lookups;
    for (const auto& text : texts) {
        auto& indices = text_words.emplace_back();
        for (auto& word : tokenize(text)) {
            auto [at, added] = words.try_emplace(word, lookups.size());
            if (added) {
                lookups.push_back(block_term_postings(source, word, filter));
            }
            indices.push_back(at->second);
        }
    }
    // The rows after the blocks are ranked by their words, whatever the index kind.
    auto maps = unindexed_term_maps(source, velari_core::text_index_type::bm25);
    return async::combine(async::combine_all(std::move(lookups)), std::move(maps))
        .then([source, k, filter, text_words = std::move(text_words)](
                  std::tuple<std::vector<term_record>, unindexed_maps> joined) {
            auto& [records, unindexed] = joined;
            if (unindexed) {
                for (auto& record : records) {
                    auto extra = unindexed_term_postings(*unindexed, record.term, source->covered, source->row_count,
                                                         filter);
                    record = merge_term_postings(std::move(record), std::move(extra));
                }
            }
            std::vector<async::promise<velari_core::query_result>> results;
            results.reserve(text_words.size());
            for (const auto& indices : text_words) {
                std::vector<term_record> text_records;
                text_records.reserve(indices.size());
                for (const auto i : indices) {
                    text_records.push_back(records[i]);
                }
                results.push_back(score_text(std::move(text_records), k));
            }
            return async::combine_all(std::move(results));
        });
}

}  // namespace velari::impl
