// The column type JSON {"kind", "data"}: written per kind, read back without the builders'
// checks, rebuilding what the kind fixes.
#include <string>

#include "format/codecs/compression_json.hpp"
#include "format/types/exception.hpp"
#include "format/types/type.hpp"
#include "runtime/qen/exception.hpp"

namespace velari_core {
namespace {

using codecs::compression;

qen::json name_of(compression c) { return qen::json(codecs::compression_name(c)); }

std::string_view dtype_text(const nd::type::element_type& element) {
    if (element.index() == 1) {
        return "object";
    }
    return nd::dtype_name(std::get<0>(element));
}

std::string_view string_member(const qen::const_json& value, std::string_view what) {
    if (!value.is_string()) {
        throw exception("The type member '{}' is a JSON string, not {}", what, value.to_string());
    }
    return value.as_string();
}

bool has_member(const qen::const_json& object, std::string_view key) {
    return object.is_object() && object.contains(key);
}

bool is_empty(const qen::const_json& v) {
    return v.is_null() || ((v.is_object() || v.is_array()) && v.size() == 0);
}

nd::type three_unknown(const nd::type& t) { return nd::type::array(t.element(), 3); }

}  // namespace

qen::json type::to_json() const {
    qen::json data = qen::json::object();
    std::visit(
        [&](const auto& v) {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, generic_type>) {
                data["type"] = v.data_type.to_json();
                data["format"] = v.format.to_json();
            } else if constexpr (std::is_same_v<V, text_type>) {
                data["type"] = qen::json("text");
                data["indexing"] = text_index_type::to_json(v.index);
            } else if constexpr (std::is_same_v<V, embedding_type>) {
                data["size"] = qen::json(static_cast<long long>(v.size));
                data["dtype"] = qen::json(dtype_text(v.data_type.element()));
                data["index"] = embedding_index_type::to_json(v.index);
            } else if constexpr (std::is_same_v<V, sequence_type>) {
                data["type"] = v.element->to_json();
            } else if constexpr (std::is_same_v<V, image_type>) {
                data["type"] = v.data_type.to_json();
                data["sample_compression"] = name_of(v.sample_compression);
            } else if constexpr (std::is_same_v<V, bounding_box_type>) {
                data["type"] = v.data_type.to_json();
                qen::json coords = qen::json::object();
                if (v.coords) {
                    if (v.coords->format) {
                        coords["mode"] = qen::json(bbox_format_name(*v.coords->format));
                    }
                    if (v.coords->pixel_format) {
                        coords["type"] = qen::json(bbox_pixel_format_name(*v.coords->pixel_format));
                    }
                }
                data["coords"] = std::move(coords);
            } else if constexpr (std::is_same_v<V, binary_mask_type>) {
                data["sample_compression"] = name_of(v.sample_compression);
                data["chunk_compression"] = name_of(v.chunk_compression);
            } else if constexpr (std::is_same_v<V, segment_mask_type>) {
                data["type"] = v.data_type.to_json();
                data["sample_compression"] = name_of(v.sample_compression);
                data["chunk_compression"] = name_of(v.chunk_compression);
            } else if constexpr (std::is_same_v<V, link_type>) {
                data["type"] = qen::json("link");
                data["subtype"] = v.linked->to_json();
            } else if constexpr (std::is_same_v<V, polygon_type> || std::is_same_v<V, class_label_type>) {
                data["type"] = v.data_type.to_json();
            } else if constexpr (std::is_same_v<V, point_type>) {
                data["type"] = qen::json(nd::dtype_name(v.dtype));
            } else if constexpr (std::is_same_v<V, medical_type>) {
                data["compression"] = codecs::compression_to_json(v.compression);
            }
        },
        value_);
    qen::json out = qen::json::object();
    out["kind"] = qen::json(type_kind_name(kind()));
    out["data"] = std::move(data);
    return out;
}

type type::from_json(const qen::const_json& value) {
    const std::string name(string_member(value.at("kind"), "kind"));
    std::size_t code = 0;
    while (code < 14 && type_kind_name(static_cast<type_kind>(code)) != name) {
        ++code;
    }
    if (code == 14) {
        throw unknown_type_kind("The type kind '{}' is unknown", name);
    }
    const qen::const_json data = value.at("data");
    switch (static_cast<type_kind>(code)) {
        case type_kind::generic: {
            nd::type t = nd::type::from_json(data.at("type"));
            return type(generic_type{std::move(t), datafile_format::from_json(data.at("format"))});
        }
        case type_kind::text: {
            const auto index = has_member(data, "indexing") ? text_index_type::from_json(data.at("indexing"))
                                                            : text_index_type::none;
            return type(text_type{index});
        }
        case type_kind::dict: return type(dict_type{});
        case type_kind::embedding: {
            auto index = embedding_index_type::clustered;
            if (has_member(data, "quantization")) {
                const std::string_view q = string_member(data.at("quantization"), "quantization");
                index = q == "quantized" || q == "binary_quantized" ? embedding_index_type::clustered_quantized
                                                                    : embedding_index_type::clustered;
            } else if (has_member(data, "index")) {
                index = embedding_index_type::from_json(data.at("index"));
            }
            const auto size = static_cast<std::int32_t>(data.at("size").as_int64());
            return type::embedding(size, nd::array_dtype_from_name(data.at("dtype")), index);
        }
        case type_kind::sequence: return type(sequence_type{std::make_shared<const type>(from_json(data.at("type")))});
        case type_kind::image: {
            const nd::type t = nd::type::from_json(data.at("type"));
            return type(image_type{three_unknown(t), codecs::compression_from_json(data.at("sample_compression"))});
        }
        case type_kind::bounding_box: {
            const qen::const_json coords_json = data.at("coords");
            std::optional<bbox_coords> coords;
            if (!is_empty(coords_json)) {
                coords.emplace();
                if (coords_json.is_object()) {
                    if (coords_json.contains("mode")) {
                        coords->format = parse_bbox_format(string_member(coords_json.at("mode"), "mode"));
                    }
                    if (coords_json.contains("type")) {
                        coords->pixel_format = parse_bbox_pixel_format(string_member(coords_json.at("type"), "type"));
                    }
                }
            }
            const nd::type t = nd::type::from_json(data.at("type"));
            return type(bounding_box_type{three_unknown(t), coords});
        }
        case type_kind::binary_mask: {
            const compression sample = codecs::compression_from_json(data.at("sample_compression"));
            const compression chunk = codecs::compression_from_json(data.at("chunk_compression"));
            return type(binary_mask_type{nd::type::array(nd::dtype::boolean, 3), sample, chunk});
        }
        case type_kind::segment_mask: {
            const nd::type t = nd::type::from_json(data.at("type"));
            const compression sample = codecs::compression_from_json(data.at("sample_compression"));
            const compression chunk = codecs::compression_from_json(data.at("chunk_compression"));
            return type(segment_mask_record(t, sample, chunk));
        }
        case type_kind::link: return type(link_type{std::make_shared<const type>(from_json(data.at("subtype")))});
        case type_kind::polygon: return type::polygon();
        case type_kind::class_label: return type(class_label_type{nd::type::from_json(data.at("type"))});
        case type_kind::point: return type(point_type{nd::array_dtype_from_name(data.at("type"))});
        case type_kind::medical:
            return type(medical_type{codecs::compression_from_json(data.at("compression")),
                                     nd::type::array(nd::dtype::uint8, 3)});
    }
    throw unknown_type_kind("The type kind '{}' is unknown", name);
}

}  // namespace velari_core
