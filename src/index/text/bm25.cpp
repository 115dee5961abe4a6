#include "index/text/bm25.hpp"

#include "index/text/background.hpp"
#include "index/text/tokenize.hpp"
#include "runtime/async/chain.hpp"
#include "runtime/async/join.hpp"
#include "runtime/async/main_queue.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>

namespace velari::impl {
namespace {

constexpr float k1 = 1.5F;
constexpr float k1_plus_one = 2.5F;
constexpr float b = 0.75F;

// Descending score, NaN after every number, equal scores by ascending row: a strict weak order.
bool ranks_before(const std::pair<std::int32_t, float>& x, const std::pair<std::int32_t, float>& y) noexcept {
    const bool x_nan = std::isnan(x.second);
    const bool y_nan = std::isnan(y.second);
    if (x_nan != y_nan) {
        return y_nan;
    }
    if (!x_nan && x.second != y.second) {
        return x.second > y.second;
    }
    return x.first < y.first;
}

// Distinct terms in byte order; a repeated word keeps its last record.
std::map<std::string, term_record> distinct_terms(std::vector<term_record> records) {
    std::map<std::string, term_record> terms;
    for (auto& record : records) {
        std::string term = record.term;
        terms.insert_or_assign(std::move(term), std::move(record));
    }
    return terms;
}

std::vector<std::int32_t> doc_ids(const std::vector<posting>& postings) {
    std::vector<std::int32_t> rows;
    rows.reserve(postings.size());
    for (const auto& p : postings) {
        rows.push_back(p.doc_id);
    }
    return rows;
}

}  // namespace

float bm25_idf(std::int32_t document_count, std::int32_t document_frequency) {
    const double rest = static_cast<double>(static_cast<std::int64_t>(document_count) - document_frequency);
    return static_cast<float>(std::log((rest + 0.5) / (static_cast<double>(document_frequency) + 0.5) + 1e-10));
}

std::map<std::string, float> bm25_idf_table(const std::vector<term_record>& records) {
    std::map<std::string, float> idf;
    const std::int32_t n = records.empty() ? 0 : records.back().document_count;
    float sum = 0;
    std::vector<std::string> negative;
    std::map<std::string, std::int32_t> frequencies;
    for (const auto& record : records) {
        frequencies.insert_or_assign(record.term, static_cast<std::int32_t>(record.rows.size()));
    }
    for (const auto& [term, frequency] : frequencies) {
        const float value = bm25_idf(n, frequency);
        idf[term] = value;
        sum += value;
        if (value < 0) {
            negative.push_back(term);
        }
    }
    if (!negative.empty()) {
        const float floor = sum / static_cast<float>(idf.size()) * 0.25F;
        for (const auto& term : negative) {
            idf[term] = floor;
        }
    }
    return idf;
}

row_scores bm25_score_term(float idf, float average_length, const std::vector<std::int32_t>& rows,
                           const std::vector<std::int32_t>& frequencies, const std::vector<std::int32_t>& lengths) {
    const float one_minus_b = 1.0F - b;
    // Without a positive average every row counts as of average length instead of making NaN.
    const bool neutral = !(average_length > 0);
    row_scores out;
    out.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto tf = static_cast<float>(frequencies[i]);
        float d = neutral ? 1.0F : static_cast<float>(lengths[i]) / average_length;
        d = d * b;
        d = d + one_minus_b;
        d = d * k1;
        d = d + tf;
        float s = tf * k1_plus_one;
        s = s / d;
        s = s * idf;
        out.emplace_back(rows[i], s);
    }
    return out;
}

row_scores bm25_row_sums(const std::vector<row_scores>& lists) {
    if (lists.empty()) {
        return {};
    }
    if (lists.size() == 1) {
        return lists.front();
    }
    std::vector<std::size_t> cursor(lists.size(), 0);
    row_scores out;
    for (;;) {
        std::int32_t m = INT_MAX;
        bool any = false;
        for (std::size_t j = 0; j < lists.size(); ++j) {
            if (cursor[j] < lists[j].size() && (!any || lists[j][cursor[j]].first < m)) {
                m = lists[j][cursor[j]].first;
                any = true;
            }
        }
        if (!any) {
            return out;
        }
        float s = 0;
        for (std::size_t j = 0; j < lists.size(); ++j) {
            if (cursor[j] < lists[j].size() && lists[j][cursor[j]].first == m) {
                s += lists[j][cursor[j]].second;
                ++cursor[j];
            }
        }
        out.emplace_back(m, s);
    }
}

void bm25_order(row_scores& scores, std::int64_t k) {
    if (k < 0 || static_cast<std::uint64_t>(k) >= scores.size()) {
        std::sort(scores.begin(), scores.end(), ranks_before);
        return;
    }
    const auto keep = static_cast<std::ptrdiff_t>(k);
    std::partial_sort(scores.begin(), scores.begin() + keep, scores.end(), ranks_before);
    scores.resize(static_cast<std::size_t>(keep));
}

row_scores bm25_score_now(std::vector<term_record> records, std::int64_t k) {
    const auto idf = bm25_idf_table(records);
    const float average = records.empty() ? 0.0F : records.back().average_length;
    std::vector<row_scores> lists;
    for (const auto& [term, record] : distinct_terms(std::move(records))) {
        lists.push_back(bm25_score_term(idf.at(term), average, record.rows, record.frequencies, record.lengths));
    }
    row_scores scores = bm25_row_sums(lists);
    bm25_order(scores, k);
    return scores;
}

async::promise<row_scores> bm25_score(std::vector<term_record> records, std::int64_t k) {
    if (async::background_queue() == nullptr) {
        return run_in_background([records = std::move(records), k]() mutable {
            return bm25_score_now(std::move(records), k);
        });
    }
    const auto idf = std::make_shared<const std::map<std::string, float>>(bm25_idf_table(records));
    const float average = records.empty() ? 0.0F : records.back().average_length;
    std::vector<async::promise<row_scores>> tasks;
    for (auto& [term, record] : distinct_terms(std::move(records))) {
        tasks.push_back(run_in_background([idf, average, record = std::move(record)] {
            return bm25_score_term(idf->at(record.term), average, record.rows, record.frequencies, record.lengths);
        }));
    }
    return async::combine_all(std::move(tasks)).then([k](std::vector<row_scores> lists) {
        row_scores scores = bm25_row_sums(lists);
        bm25_order(scores, k);
        return scores;
    });
}

void memory_postings::add(const std::vector<std::optional<std::string>>& texts) {
    for (const auto& text : texts) {
        // A null text has no words, like an empty one.
        std::vector<std::string> tokens = text ? tokenize(*text) : std::vector<std::string>{};
        const auto count = static_cast<std::int32_t>(tokens.size());
        add_row_postings(postings_, row_count(), std::move(tokens));
        lengths_.push_back(count);
        total_length_ += count;
    }
}

term_record memory_postings::record(const std::string& term) const {
    term_record out;
    out.term = term;
    out.document_count = row_count();
    out.average_length = lengths_.empty() ? 0.0F : static_cast<float>(static_cast<double>(total_length_) / lengths_.size());
    const auto found = postings_.find(term);
    if (found != postings_.end()) {
        for (const auto& p : found->second) {
            out.rows.push_back(p.doc_id);
            out.frequencies.push_back(p.frequency);
            out.lengths.push_back(lengths_[static_cast<std::size_t>(p.doc_id)]);
        }
    }
    return out;
}

std::vector<term_record> memory_postings::records(std::string_view query) const {
    std::vector<term_record> out;
    for (const auto& word : tokenize(query)) {
        out.push_back(record(word));
    }
    return out;
}

std::vector<std::int32_t> memory_postings::rows_with_all_words(std::string_view query) const {
    const std::vector<std::string> words = tokenize(query);
    // A query without words matches nothing.
    if (words.empty()) {
        return {};
    }
    std::vector<std::int32_t> rows;
    bool first = true;
    for (const auto& word : words) {
        const auto found = postings_.find(word);
        if (found == postings_.end()) {
            return {};
        }
        if (first) {
            rows = doc_ids(found->second);
            first = false;
            continue;
        }
        std::vector<std::int32_t> both;
        const auto more = doc_ids(found->second);
        std::set_intersection(rows.begin(), rows.end(), more.begin(), more.end(),
                              std::back_inserter(both));
        rows = std::move(both);
    }
    return rows;
}

std::vector<std::int32_t> memory_postings::rows_with_text(std::string_view text) const {
    const std::vector<std::string> words = tokenize(text);
    if (words.empty()) {
        return {};
    }
    const auto found = postings_.find(words.front());
    return found == postings_.end() ? std::vector<std::int32_t>{} : doc_ids(found->second);
}

std::vector<std::int32_t> memory_postings::rows_with_any_text(const std::vector<std::string>& texts) const {
    std::vector<std::int32_t> rows;
    for (const auto& text : texts) {
        const auto more = rows_with_text(text);
        rows.insert(rows.end(), more.begin(), more.end());
    }
    // A row that matches two of the texts is still one row of the answer.
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

}  // namespace velari::impl
