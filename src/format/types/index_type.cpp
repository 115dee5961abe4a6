#include "format/types/index_type.hpp"

#include <stdexcept>
#include <string>

#include "format/types/exception.hpp"
#include "format/types/type.hpp"

namespace velari_core {
namespace {

std::string_view string_of(const qen::const_json& value, std::string_view what) {
    if (!value.is_string()) {
        throw exception("An index {} is a JSON string, not {}", what, value.to_string());
    }
    return value.as_string();
}

}  // namespace

text_index_type::type text_index_type::from_string(std::string_view name) noexcept {
    if (name == "inverted_index" || name == "inverted") return inverted_index;
    if (name == "bm25") return bm25;
    if (name == "exact_text") return exact_text;
    return none;
}

text_index_type::type text_index_type::from_json(const qen::const_json& value) {
    return from_string(string_of(value, "kind"));
}

qen::json text_index_type::to_json(type kind) { return qen::json(name(kind)); }

std::string_view text_index_type::name(type kind) noexcept {
    switch (kind) {
        case none: return "none";
        case inverted_index: return "inverted_index";
        case bm25: return "bm25";
        case exact_text: return "exact_text";
    }
    return "unknown";
}

embedding_index_type::type embedding_index_type::from_json(const qen::const_json& value) {
    return string_of(value, "kind") == "clustered_quantized" ? clustered_quantized : clustered;
}

qen::json embedding_index_type::to_json(type kind) { return qen::json(name(kind)); }

std::string_view embedding_index_type::name(type kind) noexcept {
    switch (kind) {
        case clustered: return "clustered";
        case clustered_quantized: return "clustered_quantized";
    }
    return "unknown";
}

index_type index_type::from_json(const qen::const_json& value) {
    const std::string type(string_of(value.at("type"), "type"));
    const qen::const_json kind = value.at("value");
    if (type == "embeddings_matrix_index") {
        if (!kind.is_string() || kind.as_string() != "pooled_quantized") {
            throw std::invalid_argument("Invalid embeddings matrix index type");
        }
        return embeddings_matrix_index_type{};
    }
    if (type == "embedding_index") {
        return embedding_index_type{embedding_index_type::from_json(kind)};
    }
    if (type == "text_index") {
        return text_index_type{text_index_type::from_json(kind)};
    }
    return {};
}

qen::json index_type::to_json() const {
    qen::json out = qen::json::object();
    std::visit(
        [&](const auto& v) {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, text_index_type>) {
                out["type"] = qen::json("text_index");
                out["value"] = text_index_type::to_json(v.kind);
            } else if constexpr (std::is_same_v<V, embedding_index_type>) {
                out["type"] = qen::json("embedding_index");
                out["value"] = embedding_index_type::to_json(v.kind);
            } else {
                out["type"] = qen::json("embeddings_matrix_index");
                out["value"] = qen::json("pooled_quantized");
            }
        },
        value_);
    return out;
}

std::string_view index_type::name() const noexcept {
    return std::visit(
        [](const auto& v) -> std::string_view {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, text_index_type>) {
                return text_index_type::name(v.kind);
            } else if constexpr (std::is_same_v<V, embedding_index_type>) {
                return embedding_index_type::name(v.kind);
            } else {
                return "EmbeddingsMatrixIndexType";
            }
        },
        value_);
}

bool index_type::is_none() const noexcept {
    return value_.index() == 0 && std::get<0>(value_).kind == text_index_type::none;
}

bool has_fixed_shape(const qen::shape& shape) noexcept {
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (shape[i] == -1) {
            return false;
        }
    }
    return true;
}

bool index_type::is_valid_for(const type& column) const {
    return std::visit(
        [&](const auto& index) {
            using I = std::decay_t<decltype(index)>;
            if constexpr (std::is_same_v<I, text_index_type>) {
                return column.kind() == type_kind::text;
            } else if constexpr (std::is_same_v<I, embedding_index_type>) {
                if (column.kind() == type_kind::embedding) {
                    return true;
                }
                const qen::shape shape = column.data_type().shape();
                return shape.size() == 1 && has_fixed_shape(shape);
            } else {
                const nd::type data = column.data_type();
                const nd::dtype dtype = data.element_dtype();
                return data.shape().size() == 2 && (dtype == nd::dtype::float32 || dtype == nd::dtype::float16);
            }
        },
        value_);
}

}  // namespace velari_core
