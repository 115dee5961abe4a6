#include "log/ops/indexed_block_ops.hpp"

#include "log/ops/block_ops.hpp"
#include "log/ops/json_read.hpp"

namespace velari::impl {

namespace {

// A data-file object; an absent one is an empty placeholder record.
velari_core::datafile file_member(const qen::const_json& value, std::string_view key) {
    const auto found = member(value, key);
    return found.is_null() ? velari_core::datafile(velari_core::datafile::data{}) : datafile_from_json(found);
}

std::vector<velari_core::datafile> files_member(const qen::const_json& value, std::string_view key) {
    std::vector<velari_core::datafile> files;
    const auto found = member(value, key);
    for (auto it = found.array_begin(); it != found.array_end(); ++it) {
        files.push_back(datafile_from_json(*it));
    }
    return files;
}

qen::json files_json(const std::vector<velari_core::datafile>& files) {
    qen::json written = qen::json::array();
    for (const auto& file : files) {
        written.push_back(datafile_to_json(file));
    }
    return written;
}

std::uint32_t column_member(const qen::const_json& value) {
    return static_cast<std::uint32_t>(uint_member(value, "columnId"));
}

add_indexed_block_base::block_range_t range_member(const qen::const_json& value) {
    return {uint_member(value, "begin"), uint_member(value, "size")};
}

add_indexed_block_base::block_identity identity_member(const qen::const_json& value) {
    if (value.is_object() && value.contains("blockId")) {
        return static_cast<std::uint32_t>(uint_member(value, "blockId"));
    }
    return range_member(value);
}

void write_identity(qen::json_ref fields, const add_indexed_block_base::block_identity& block) {
    if (const auto* range = std::get_if<add_indexed_block_base::block_range_t>(&block)) {
        fields["begin"] = qen::json(static_cast<unsigned long long>(range->begin));
        fields["size"] = qen::json(static_cast<unsigned long long>(range->size));
    } else {
        fields["blockId"] = qen::json(unsigned{std::get<std::uint32_t>(block)});
    }
}

}  // namespace

const std::string& add_matrix_block_op::name() const {
    static const std::string op_name = "addMatrixBlock";
    return op_name;
}
const std::string& add_clustered_block_op::name() const {
    static const std::string op_name = "addClusteredBlock";
    return op_name;
}
const std::string& add_inverted_block_op::name() const {
    static const std::string op_name = "addInvertedBlock";
    return op_name;
}
void add_matrix_block_op::accept(operation_applier& applier) const { applier.visit_add_matrix_block(*this); }
void add_clustered_block_op::accept(operation_applier& applier) const { applier.visit_add_clustered_block(*this); }
void add_inverted_block_op::accept(operation_applier& applier) const { applier.visit_add_inverted_block(*this); }

std::unique_ptr<tavrel::operation> add_matrix_block_op::read(const qen::const_json& value) {
    auto payload = std::make_shared<matrix_block_t>();
    payload->pooled_data = files_member(value, "pooledData");
    payload->quantized_data = files_member(value, "quantizedData");
    return std::make_unique<add_matrix_block_op>(column_member(value), range_member(value), std::move(payload));
}

void add_matrix_block_op::to_json(qen::json& target) const {
    auto fields = target[name()];
    fields["columnId"] = qen::json(unsigned{column_id});
    fields["pooledData"] = files_json(payload->pooled_data);
    fields["quantizedData"] = files_json(payload->quantized_data);
    write_identity(fields, block);
}

std::unique_ptr<tavrel::operation> add_clustered_block_op::read(const qen::const_json& value) {
    auto payload = std::make_shared<clustered_block_t>();
    const auto clusters = member(value, "clusterData");
    for (auto it = clusters.array_begin(); it != clusters.array_end(); ++it) {
        payload->clusters.push_back({files_member(*it, "vectors"), file_member(*it, "originalOffsets")});
    }
    payload->centers_file = file_member(value, "centersFile");
    return std::make_unique<add_clustered_block_op>(column_member(value), identity_member(value), std::move(payload));
}

void add_clustered_block_op::to_json(qen::json& target) const {
    auto fields = target[name()];
    fields["columnId"] = qen::json(unsigned{column_id});
    fields["clusterData"] = qen::json::array();
    for (const auto& cluster : payload->clusters) {
        qen::json written = qen::json::object();
        written["vectors"] = files_json(cluster.vectors);
        written["originalOffsets"] = datafile_to_json(cluster.original_offsets);
        fields["clusterData"].push_back(std::move(written));
    }
    fields["centersFile"] = datafile_to_json(payload->centers_file);
    write_identity(fields, block);
}

std::unique_ptr<tavrel::operation> add_inverted_block_op::read(const qen::const_json& value) {
    auto payload = std::make_shared<inverted_hmaps_t>();
    const auto data = member(value, "invertedIndexData");
    payload->start_token = text_member(data, "startToken");
    payload->end_token = text_member(data, "endToken");
    payload->document_length_file = file_member(data, "documentLengthFile");
    const auto average = member(data, "avgDocLength");
    payload->average_document_length = average.is_number() ? average.as_double() : 0.0;
    const auto segments = member(data, "invertedIndexData");
    for (auto it = segments.array_begin(); it != segments.array_end(); ++it) {
        payload->segments.push_back({text_member(*it, "startToken"), text_member(*it, "endToken"),
                                     file_member(*it, "invertedTokenFile"), file_member(*it, "invertedDocidsFile"),
                                     file_member(*it, "invertedTermFrequencyFile")});
    }
    return std::make_unique<add_inverted_block_op>(column_member(value), identity_member(value), std::move(payload));
}

void add_inverted_block_op::to_json(qen::json& target) const {
    auto fields = target[name()];
    fields["columnId"] = qen::json(unsigned{column_id});
    auto data = fields["invertedIndexData"];
    data["startToken"] = payload->start_token;
    data["endToken"] = payload->end_token;
    data["documentLengthFile"] = datafile_to_json(payload->document_length_file);
    // Adding 0.0 turns a negative zero into zero.
    data["avgDocLength"] = qen::json(payload->average_document_length + 0.0);
    data["invertedIndexData"] = qen::json::array();
    for (const auto& segment : payload->segments) {
        qen::json written = qen::json::object();
        written["startToken"] = segment.start_token;
        written["endToken"] = segment.end_token;
        written["invertedTokenFile"] = datafile_to_json(segment.inverted_token_file);
        written["invertedDocidsFile"] = datafile_to_json(segment.inverted_docids_file);
        written["invertedTermFrequencyFile"] = datafile_to_json(segment.inverted_term_frequency_file);
        data["invertedIndexData"].push_back(std::move(written));
    }
    write_identity(fields, block);
}

}  // namespace velari::impl
