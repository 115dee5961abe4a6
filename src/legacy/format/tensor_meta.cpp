#include "legacy/format/tensor_meta.hpp"

#include "legacy/format/errors.hpp"
#include "legacy/format/version_control.hpp"
#include "nd/exception.hpp"
#include "nd/types/type.hpp"
#include "runtime/base/log.hpp"

#include <array>
#include <limits>
#include <utility>

namespace mirel {

std::optional<htype> htype_from_name(std::string_view name) noexcept {
    static constexpr std::array<std::pair<std::string_view, htype>, 26> names = {{
        {"nifti", htype::nifti},
        {"dicom", htype::dicom},
        {"image", htype::image},
        {"image.rgb", htype::image},
        {"image.gray", htype::image},
        {"video", htype::video},
        {"audio", htype::audio},
        {"binary_mask", htype::binary_mask},
        {"segment_mask", htype::segment_mask},
        {"bbox", htype::bbox},
        {"bbox.3d", htype::bbox_3d},
        {"point", htype::point},
        {"point_cloud", htype::point_cloud},
        {"keypoints_coco", htype::keypoints_coco},
        {"bbox3d", htype::bbox3d},
        {"polygon", htype::polygon},
        {"intrinsics", htype::intrinsics},
        {"embedding", htype::embedding},
        {"class_label", htype::class_label},
        {"text", htype::text},
        {"generic", htype::generic},
        {"mesh", htype::mesh},
        {"tag", htype::tag},
        {"json", htype::json},
        {"list", htype::list},
        {"medical", htype::medical},
    }};
    for (const auto& [candidate, kind] : names) {
        if (candidate == name) {
            return kind;
        }
    }
    return std::nullopt;
}

namespace impl {

namespace {

bool is_null_or_empty_object(const qen::const_json& value) noexcept {
    return value.is_null() || (value.is_object() && value.size() == 0);
}

bool is_literal_true(const qen::const_json& value) {
    return value.is_bool() && value.as_bool();
}

// A 32-bit member of "additional_params", or `fallback` when it is missing or not an integer.
std::int32_t int32_member(const qen::const_json& object, std::string_view key, std::int32_t fallback) {
    const auto value = member(object, key);
    if (!value.is_int64()) {
        return fallback;
    }
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(value.as_int64())));
}

std::optional<std::int64_t> int64_of(const qen::const_json& value) {
    if (!value.is_number()) {
        return std::nullopt;
    }
    if (value.is_int64()) {
        return value.as_int64();
    }
    if (value.is_integer()) {
        return static_cast<std::int64_t>(value.as_uint64());  // above the signed range: bit for bit
    }
    const double d = value.as_double();
    // Doubles outside the 64-bit range (and NaN) saturate; 2^63 itself is out of range.
    if (!(d > -9.2e18 && d < 9.2e18)) {
        return d > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    }
    return static_cast<std::int64_t>(d);
}

codecs::compression compression_of(const qen::const_json& value) {
    if (!value.is_string()) {
        return codecs::compression::null;
    }
    return codecs::compression_from_string(value.as_string());
}

// Each element read as a 32-bit integer widened without sign; elements that are not integers
// read as 0.
qen::shape shape_of(const qen::const_json& value) {
    std::vector<std::int64_t> extents;
    for (auto it = value.array_begin(); it != value.array_end(); ++it) {
        const auto element = *it;
        const std::int64_t wide = element.is_int64() ? element.as_int64() : 0;
        extents.push_back(static_cast<std::int64_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(wide))));
    }
    return qen::shape(std::span<const std::int64_t>(extents));
}

}  // namespace

vdb::index_params read_index_declaration(const qen::const_json& declaration) {
    vdb::index_params params;
    params.id = string_or_empty(member(declaration, "id"));
    const auto type = member(declaration, "type");
    const std::string_view type_name = type.is_string() ? type.as_string() : std::string_view();
    const auto additional = member(declaration, "additional_params");
    const bool has_additional = !is_empty_value(additional);
    if (type_name == "hnsw") {
        params.type = 0;
        const auto distance = member(declaration, "distance");
        if (is_null_or_empty_object(distance)) {
            params.distance = 0;
        } else if (distance.is_string() && distance.as_string() == "l2_norm") {
            params.distance = 1;
        } else if (distance.is_string() && distance.as_string() == "inner_product") {
            params.distance = 2;
        } else if (distance.is_string() && distance.as_string() == "cosine_similarity") {
            params.distance = 3;
        } else {
            throw exception("Unknown distance type");
        }
        if (has_additional) {
            params.partitions = int32_member(additional, "partitions", 1);
            params.m = int32_member(additional, "M", 16);
            params.ef_construction = int32_member(additional, "efConstruction", 200);
        }
    } else if (type_name == "inverted_index") {
        params.type = 1;
        if (has_additional) {
            params.bloom_filter_size = int32_member(additional, "bloom_filter_size", 100000);
            // Given in MiB; the byte count saturates at the field's range instead of wrapping.
            const std::int64_t mib = int32_member(additional, "segment_size", 25);
            const std::int64_t bytes = mib * 1048576;
            params.segment_size = static_cast<std::int32_t>(
                std::clamp<std::int64_t>(bytes, std::numeric_limits<std::int32_t>::min(),
                                         std::numeric_limits<std::int32_t>::max()));
        }
    } else {
        throw exception("Unknown index type");
    }
    return params;
}

bool read_tensor_meta(const qen::const_json& document, const std::string& display_name, tensor_meta& meta) {
    if (is_null_or_empty_object(document)) {
        meta.length = 0;
        return false;
    }
    meta.version = string_or_empty(member(document, "version"));
    meta.is_link = is_literal_true(member(document, "is_link"));
    meta.is_sequence = is_literal_true(member(document, "is_sequence"));
    if (const auto found = document.find("htype"); found != document.end()) {
        const auto value = (*found).second;
        if (is_null_or_empty_object(value)) {
            base::log_message(base::log_level::warning, base::loggers::velari, "null htype");
            meta.htype = htype::unknown;
        } else {
            const std::string name = string_or_empty(value);
            if (const auto kind = htype_from_name(name)) {
                meta.htype = *kind;
            } else {
                base::log_message(base::log_level::warning, base::loggers::velari, "unknown htype: {}", name);
                meta.htype = htype::generic;
            }
        }
    }
    const auto found_dtype = document.find("dtype");
    const qen::const_json dtype_value = found_dtype == document.end() ? qen::const_json() : (*found_dtype).second;
    try {
        if (found_dtype == document.end()) {
            base::log_message(base::log_level::warning, base::loggers::velari, "null datatype");
            meta.dtype = nd::dtype::unknown;
        } else {
            meta.dtype = nd::array_dtype_from_name(dtype_value);
        }
    } catch (const nd::unknown_dtype&) {
        base::log_message(base::log_level::warning, base::loggers::velari, "unknown datatype: {}",
                          dtype_value.to_string());
        meta.dtype = nd::dtype::unknown;
    }
    if (const auto size = member(document, "max_chunk_size"); size.is_number()) {
        meta.max_chunk_size = int64_of(size);
    }
    if (display_name.find("embedding") != std::string::npos) {
        meta.htype = htype::embedding;
    }
    meta.sample_compression = compression_of(member(document, "sample_compression"));
    meta.chunk_compression = compression_of(member(document, "chunk_compression"));
    if (const auto found = document.find("min_shape"); found != document.end()) {
        meta.min_shape = shape_of((*found).second);
    }
    if (const auto found = document.find("max_shape"); found != document.end()) {
        meta.max_shape = shape_of((*found).second);
    }
    meta.length = int64_of(member(document, "length")).value_or(0);
    if (const auto links = member(document, "links"); links.is_object()) {
        for (const auto& [name, value] : links) {
            (void)value;
            meta.links.emplace_back(name);
        }
    }
    if (const auto indexes = member(document, "vdb_indexes"); indexes.is_array()) {
        for (auto it = indexes.array_begin(); it != indexes.array_end(); ++it) {
            meta.vdb_indexes.push_back(read_index_declaration(*it));
        }
    }
    return meta.is_sequence;
}

}  // namespace impl

}  // namespace mirel
