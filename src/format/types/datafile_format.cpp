#include "format/types/datafile_format.hpp"

#include "format/codecs/compression_json.hpp"
#include "format/types/exception.hpp"

namespace velari_core {
namespace {

using codecs::compression;

// A member that may be missing: JSON null then.
qen::const_json optional_member(const qen::const_json& object, std::string_view key) {
    const auto it = object.find(key);
    return it == object.end() ? qen::const_json() : it.value();
}

std::string_view string_or_empty(const qen::const_json& value) {
    return value.is_string() ? value.as_string() : std::string_view();
}

}  // namespace

num_rows::num_rows(std::int64_t rows) : count(rows) {
    if (rows < 1) {
        throw exception("num_rows must be greater than 0");
    }
}

qen::json datafile_format::to_json() const {
    const auto& chunk = std::get<chunk_format>(format);
    qen::json out = qen::json::object();
    out["type"] = qen::json("chunk");
    qen::json strategy_json = qen::json::object();
    std::visit(
        [&](const auto& s) {
            using S = std::decay_t<decltype(s)>;
            strategy_json["type"] = qen::json(std::is_same_v<S, num_bytes> ? "num_bytes" : "num_rows");
            strategy_json["data"] = qen::json(static_cast<long long>(s.count));
        },
        strategy);
    out["strategy"] = std::move(strategy_json);
    qen::json data = qen::json::object();
    data["chunk_compression"] = codecs::compression_to_json(chunk.chunk_compression);
    data["sample_compression"] = codecs::compression_to_json(chunk.sample_compression);
    out["data"] = std::move(data);
    return out;
}

datafile_format datafile_format::from_json(const qen::const_json& value) {
    const std::string type(string_or_empty(optional_member(value, "type")));
    const qen::const_json strategy_json = optional_member(value, "strategy");
    const std::string strategy_type(string_or_empty(strategy_json.at("type")));
    if (strategy_type != "num_bytes" && strategy_type != "num_rows") {
        throw invalid_chunk_strategy_type("The chunk strategy type '{}' is invalid", strategy_type);
    }
    const std::int64_t count = strategy_json.at("data").as_int64();
    datafile_format result;
    if (strategy_type == "num_bytes") {
        if (count < 1) {
            throw exception("num_bytes must be greater than 0");
        }
        result.strategy = num_bytes{count};
    } else {
        result.strategy = num_rows(count);
    }
    if (type != "chunk") {
        throw unknown_format("The format '{}' is unknown", type);
    }
    const qen::const_json data = optional_member(value, "data");
    chunk_format chunk;
    chunk.chunk_compression = codecs::compression_from_json(data.at("chunk_compression"));
    chunk.sample_compression = codecs::compression_from_json(data.at("sample_compression"));
    result.format = chunk;
    return result;
}

datafile_format datafile_format::make_checked(compression sample, compression chunk, std::int64_t bytes) {
    switch (sample) {
        case compression::null:
        case compression::png:
        case compression::jpeg:
        case compression::nii:
        case compression::nii_gz:
        case compression::dcm:
        case compression::lz4: break;
        default:
            throw unsupported_sample_compression("Provided sample compression '{}' is not supported. Only {} are supported",
                                                 codecs::compression_name(sample), "jpg, png or lz4");
    }
    if (chunk != compression::null && chunk != compression::lz4) {
        throw unsupported_chunk_compression("Provided chunk compression '{}' is not supported. Only lz4 is supported",
                                            codecs::compression_name(chunk));
    }
    datafile_format result;
    result.format = chunk_format{chunk, sample};
    result.strategy = num_bytes{bytes};
    return result;
}

}  // namespace velari_core
