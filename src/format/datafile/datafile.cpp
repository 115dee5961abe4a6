#include "format/datafile/datafile.hpp"

#include "format/codecs/compression_json.hpp"
#include "format/datafile/reader_v1.hpp"
#include "format/datafile/reader_v2.hpp"
#include "runtime/async/chain.hpp"
#include "runtime/base/log.hpp"
#include "runtime/base/system.hpp"
#include "storage/provider.hpp"

#include <fmt/format.h>

namespace velari_core {

datafile_format_v2 datafile_format_v2::make(const nd::type& type, std::pair<std::uint8_t, std::uint8_t> compressions) {
    if (compressions.first == 0 && compressions.second == 0) {
        return {chunk_v2{type}};
    }
    return {chunk{type, compressions.first, compressions.second}};
}

qen::json datafile_format_v2::to_json() const {
    qen::json result = qen::json::object();
    qen::json data = qen::json::object();
    if (const auto* c = std::get_if<chunk>(&value)) {
        result["type"] = qen::json("chunk");
        data["type"] = c->type.to_json();
        data["chunk_compression"] = codecs::compression_to_json(static_cast<codecs::compression>(c->chunk_compression));
        data["sample_compression"] = codecs::compression_to_json(static_cast<codecs::compression>(c->sample_compression));
    } else if (const auto* v2 = std::get_if<chunk_v2>(&value)) {
        result["type"] = qen::json("chunkV2");
        data["type"] = v2->type.to_json();
    } else {
        throw std::bad_variant_access();
    }
    result["data"] = std::move(data);
    return result;
}

datafile_format_v2 datafile_format_v2::from_json(const qen::const_json& value) {
    const std::string_view kind = value.at("type").as_string();
    const qen::const_json data = value.at("data");
    if (kind == "chunk") {
        return {chunk{nd::type::from_json(data.at("type")),
                      static_cast<std::uint8_t>(codecs::compression_from_json(data.at("chunk_compression"))),
                      static_cast<std::uint8_t>(codecs::compression_from_json(data.at("sample_compression")))}};
    }
    if (kind == "chunkV2") {
        return {chunk_v2{nd::type::from_json(data.at("type"))}};
    }
    throw unknown_format("The format '{}' is unknown", kind);
}

qen::json datafile::to_json() const {
    const auto& h = header();
    qen::json result = qen::json::object();
    result["path"] = qen::json(h.path);
    result["checksum"] = qen::json(h.checksum);
    result["formatV2"] = format().to_json();
    result["size"] = qen::json(size());
    result["bytes"] = qen::json(static_cast<unsigned long long>(h.bytes));
    result["isStatic"] = qen::json(h.is_static);
    result["hasSchema"] = qen::json(h.has_schema);
    result["headerSize"] = qen::json(static_cast<long long>(h.header_size));
    result["shape"] = h.shape.to_json();
    return result;
}

datafile datafile::from_json(const qen::const_json& value) {
    data d;
    d.header.path = std::string(value.at("path").as_string());
    d.header.checksum = std::string(value.at("checksum").as_string());
    d.header.bytes = value.at("bytes").as_uint64();
    d.header.is_static = value.at("isStatic").as_bool();
    d.header.has_schema = value.at("hasSchema").as_bool();
    d.header.header_size = value.at("headerSize").as_int64();
    d.header.shape = qen::shape::from_json(value.at("shape"));
    const std::int64_t samples = value.at("size").as_int64();
    if (samples < 0 || samples > std::numeric_limits<std::int32_t>::max()) {
        throw exception("The data file record holds {} samples, more than a data file can hold", samples);
    }
    d.size = static_cast<std::int32_t>(samples);
    if (value.contains("format")) {
        const qen::const_json data = value.at("format").at("data");
        d.format.value = datafile_format_v2::chunk{
            nd::type::from_json(value.at("type")),
            static_cast<std::uint8_t>(codecs::compression_from_json(data.at("chunk_compression"))),
            static_cast<std::uint8_t>(codecs::compression_from_json(data.at("sample_compression")))};
    } else {
        d.format = datafile_format_v2::from_json(value.at("formatV2"));
    }
    return datafile(std::move(d));
}

std::string make_datafile_name(std::string_view extension) {
    return fmt::format("{}.{}", base::generate_uuid(), extension);
}

std::shared_ptr<datafile_reader> create_datafile_reader(const datafile_format_v2& format, const datafile& record,
                                                        std::shared_ptr<storage::reader> reader) {
    if (const auto* chunk = std::get_if<datafile_format_v2::chunk>(&format.value)) {
        const auto& h = record.header();
        return std::make_shared<chunk_datafile_reader>(std::move(reader), h.path, h.bytes, record.size(), chunk->type,
                                                       chunk->chunk_compression, chunk->sample_compression);
    }
    const auto& v2 = std::get<datafile_format_v2::chunk_v2>(format.value);
    return impl::make_reader_v2(std::move(reader), v2.type, record.header(), record.size());
}

namespace impl {

namespace {
constexpr std::uint64_t large_datafile_bytes = 50'000'000;
}

async::promise<datafile_header> store_datafile(std::shared_ptr<storage::writer> writer,
                                               std::shared_ptr<storage::reader> reader,
                                               std::shared_ptr<std::vector<std::uint8_t>> bytes,
                                               datafile_header layout) {
    std::string key = make_datafile_name("chunk");
    const std::uint64_t written = bytes->size();
    const base::read_buffer buffer(std::move(bytes));
    return writer->write(key, buffer)
        .then([reader, key](bool) { return reader->metadata(key); })
        .then([key, written, layout = std::move(layout)](std::optional<storage::resource_meta> meta) mutable {
            if (!meta) {
                throw exception("could not read metadata for {}", key);
            }
            const auto stored = static_cast<std::uint64_t>(meta->size);
            if (stored != written) {
                // A short object would read as damaged later: refuse to record it.
                throw datafile_size_mismatch("size mismatch for datafile {}: expected {}, got {}", key, written, stored);
            }
            if (written > large_datafile_bytes) {
                base::log_message(base::log_level::warning, "velari", "chunk datafile {} is too large: {}", key, written);
            }
            layout.path = meta->path;
            layout.bytes = stored;
            layout.last_modified = static_cast<std::uint64_t>(
                std::chrono::duration_cast<std::chrono::microseconds>(meta->last_modified.time_since_epoch()).count());
            layout.checksum = meta->etag;
            return layout;
        });
}

}  // namespace impl

}  // namespace velari_core
