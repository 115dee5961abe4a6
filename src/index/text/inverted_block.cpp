#include "index/text/inverted_block.hpp"

#include "nd/containers/vector_array.hpp"
#include "nd/exception.hpp"
#include "nd/impl/dynamic_array.hpp"
#include "runtime/async/chain.hpp"
#include "runtime/async/join.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace velari::impl {
namespace {

const nd::type& int32_list_type() {
    static const nd::type type = nd::type::array(nd::dtype::int32, 1);
    return type;
}

const nd::type& string_list_type() {
    static const nd::type type = nd::type::array(nd::dtype::str, 1);
    return type;
}

nd::array int32_array(std::vector<std::int32_t> values) { return nd::make_vector_array(std::move(values)); }

// Write the three files of one term range, whose terms `range` holds in byte order.
async::promise<inverted_data_t> write_range(term_map range, const index_file_writer& write) {
    std::vector<nd::array> tokens;
    std::vector<nd::array> doc_ids;
    std::vector<nd::array> frequencies;
    tokens.reserve(range.size());
    doc_ids.reserve(range.size());
    frequencies.reserve(range.size());
    for (auto& [term, postings] : range) {
        std::vector<std::int32_t> ids;
        std::vector<std::int32_t> counts;
        ids.reserve(postings.size());
        counts.reserve(postings.size());
        for (const auto& p : postings) {
            ids.push_back(p.doc_id);
            counts.push_back(p.frequency);
        }
        tokens.push_back(nd::array::from_string(term));
        doc_ids.push_back(int32_array(std::move(ids)));
        frequencies.push_back(int32_array(std::move(counts)));
    }
    std::string first = range.begin()->first;
    std::string last = range.rbegin()->first;
    range.clear();
    return async::combine(write(std::move(tokens), string_list_type()), write(std::move(doc_ids), int32_list_type()),
                          write(std::move(frequencies), int32_list_type()))
        .then([first = std::move(first), last = std::move(last)](
                  std::tuple<velari_core::datafile, velari_core::datafile, velari_core::datafile> files) mutable {
            return inverted_data_t{std::move(first), std::move(last), std::move(std::get<0>(files)),
                                   std::move(std::get<1>(files)), std::move(std::get<2>(files))};
        });
}

// The int32 elements of a one-dimensional int32 array, or none when it is not one.
std::optional<std::vector<std::int32_t>> int32_values(nd::array value) {
    if (value.is_null()) {
        return std::nullopt;
    }
    if (value.has_eval()) {
        value = nd::eval(value);
    }
    if (value.is_null() || value.dtype() != nd::dtype::int32 || value.ndim() != 1) {
        return std::nullopt;
    }
    const std::int64_t count = value.size();
    const nd::byte_span bytes = value.data();
    if (count < 0 || bytes.size() != static_cast<std::uint64_t>(count) * sizeof(std::int32_t)) {
        return std::nullopt;
    }
    std::vector<std::int32_t> out(static_cast<std::size_t>(count));
    if (count > 0) {
        std::memcpy(out.data(), bytes.data(), bytes.size());
    }
    return out;
}

std::int64_t sample_count(const nd::array& samples) { return samples.is_null() ? 0 : samples.size(); }

}  // namespace

std::int32_t terms_per_range(std::uint32_t rows) {
    const auto terms = static_cast<std::int32_t>(10.0 * std::sqrt(static_cast<double>(rows)));
    return std::max(terms, 1000);
}

async::promise<std::shared_ptr<const inverted_hmaps_t>> write_inverted_block_files(
    std::shared_ptr<build_hashmap_result> maps, index_file_writer write) {
    if (maps->terms.empty()) {
        return async::make_fulfilled_promise(std::shared_ptr<const inverted_hmaps_t>());
    }
    const auto per_range = static_cast<std::size_t>(terms_per_range(static_cast<std::uint32_t>(maps->doc_lengths.size())));
    auto block = std::make_shared<inverted_hmaps_t>();
    block->start_token = maps->terms.begin()->first;
    block->end_token = maps->terms.rbegin()->first;
    block->average_document_length = maps->avg_doc_length;
    auto lengths = write({int32_array(std::move(maps->doc_lengths))}, int32_list_type());
    std::vector<async::promise<inverted_data_t>> ranges;
    term_map& terms = maps->terms;
    while (!terms.empty()) {
        // Nodes move from map to map: no term or posting list is copied.
        term_map range;
        while (!terms.empty() && range.size() < per_range) {
            range.insert(terms.extract(terms.begin()));
        }
        ranges.push_back(write_range(std::move(range), write));
    }
    return async::combine(std::move(lengths), async::combine_all(std::move(ranges)))
        .then([block](std::tuple<velari_core::datafile, std::vector<inverted_data_t>> files) {
            block->document_length_file = std::move(std::get<0>(files));
            block->segments = std::move(std::get<1>(files));
            return std::shared_ptr<const inverted_hmaps_t>(block);
        });
}

std::optional<std::size_t> find_term_range(const inverted_hmaps_t& block, std::string_view term) {
    if (block.segments.empty() || term < block.start_token || term > block.end_token) {
        return std::nullopt;
    }
    const auto found = std::lower_bound(block.segments.begin(), block.segments.end(), term,
                                        [](const inverted_data_t& range, std::string_view t) { return range.end_token < t; });
    if (found == block.segments.end() || term < found->start_token) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(found - block.segments.begin());
}

std::int64_t find_term_position(const nd::array& tokens, std::string_view term) {
    const std::int64_t n = sample_count(tokens);
    // std::string_view compares as unsigned bytes, a proper prefix first: the order of the files.
    const auto compare = [&](std::int64_t i) {
        nd::array token = tokens[i];
        if (token.is_null()) {
            throw nd::invalid_operation("Null array");
        }
        if (token.has_eval()) {
            token = nd::eval(token);
        }
        const nd::byte_span bytes = token.data();
        return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()).compare(term);
    };
    std::int64_t first = 0;
    std::int64_t count = n;
    while (count > 0) {
        const std::int64_t half = count / 2;
        if (compare(first + half) < 0) {
            first += half + 1;
            count -= half + 1;
        } else {
            count = half;
        }
    }
    return first < n && compare(first) == 0 ? first : n;
}

std::vector<std::int32_t> read_int32_sample(const nd::array& samples, std::int64_t index, std::string_view path) {
    if (index < 0 || index >= sample_count(samples)) {
        throw index_file_corrupted(path, fmt::format("it has no sample {}", index));
    }
    auto values = int32_values(samples[index]);
    if (!values) {
        throw index_file_corrupted(path, fmt::format("sample {} is not a one-dimensional int32 array", index));
    }
    return std::move(*values);
}

std::optional<block_postings> read_block_postings(const inverted_data_t& range, std::int64_t position,
                                                  std::int64_t token_count, const nd::array& doc_ids,
                                                  const nd::array* frequencies, std::uint64_t block_rows) {
    if (position < 0 || position >= token_count) {
        return std::nullopt;
    }
    const std::string& ids_path = range.inverted_docids_file.header().path;
    if (sample_count(doc_ids) != token_count) {
        throw index_file_corrupted(ids_path, fmt::format("it holds {} samples for {} terms", sample_count(doc_ids),
                                                         token_count));
    }
    block_postings out;
    out.doc_ids = read_int32_sample(doc_ids, position, ids_path);
    std::int64_t previous = -1;
    for (const auto d : out.doc_ids) {
        if (d <= previous || static_cast<std::uint64_t>(d) >= block_rows) {
            throw index_file_corrupted(
                ids_path, fmt::format("doc id {} after {} is not ascending inside a block of {} rows", d, previous,
                                      block_rows));
        }
        previous = d;
    }
    if (frequencies != nullptr) {
        const std::string& path = range.inverted_term_frequency_file.header().path;
        if (sample_count(*frequencies) != token_count) {
            throw index_file_corrupted(path, fmt::format("it holds {} samples for {} terms", sample_count(*frequencies),
                                                         token_count));
        }
        out.frequencies = read_int32_sample(*frequencies, position, path);
        if (out.frequencies.size() != out.doc_ids.size()) {
            throw index_file_corrupted(path, fmt::format("sample {} holds {} frequencies for {} doc ids", position,
                                                         out.frequencies.size(), out.doc_ids.size()));
        }
        for (const auto f : out.frequencies) {
            if (f < 1) {
                throw index_file_corrupted(path, fmt::format("frequency {} is below 1", f));
            }
        }
    }
    return out;
}

std::int32_t document_lengths::operator[](std::size_t d) const {
    std::int32_t length = 0;
    std::memcpy(&length, bytes_ + d * sizeof(std::int32_t), sizeof(length));
    if (length < 0) {
        throw index_file_corrupted(path_, fmt::format("length {} is negative", length));
    }
    return length;
}

document_lengths read_document_lengths(const inverted_hmaps_t& block, const nd::array& samples,
                                       std::uint64_t block_rows) {
    const std::string& path = block.document_length_file.header().path;
    if (sample_count(samples) < 1) {
        throw index_file_corrupted(path, "it has no sample 0");
    }
    document_lengths out;
    out.path_ = path;
    out.sample_ = samples[0];
    if (!out.sample_.is_null() && out.sample_.has_eval()) {
        out.sample_ = nd::eval(out.sample_);
    }
    if (out.sample_.is_null() || out.sample_.dtype() != nd::dtype::int32 || out.sample_.ndim() != 1 ||
        out.sample_.data().size() != static_cast<std::uint64_t>(out.sample_.size()) * sizeof(std::int32_t)) {
        throw index_file_corrupted(path, "sample 0 is not a one-dimensional int32 array");
    }
    out.size_ = static_cast<std::size_t>(out.sample_.size());
    if (out.size_ != block_rows) {
        throw index_file_corrupted(path, fmt::format("it holds {} lengths for a block of {} rows", out.size_,
                                                     block_rows));
    }
    out.bytes_ = out.sample_.data().data();
    return out;
}

}  // namespace velari::impl
