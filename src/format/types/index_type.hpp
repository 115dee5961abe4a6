// Which search index a column carries: a text index kind, a clustered embedding index kind or
// the embeddings-matrix index, with the JSON object {"type", "value"} the log stores.
#pragma once

#include <cstdint>
#include <string_view>
#include <variant>

#include "nd/shape.hpp"
#include "runtime/qen/const_json.hpp"
#include "runtime/qen/json.hpp"

namespace velari_core {

class type;

struct text_index_type {
    enum type : std::uint32_t { none = 0, inverted_index = 1, bm25 = 2, exact_text = 3 };
    type kind = none;

    // "inverted_index" or "inverted", "bm25", "exact_text"; any other name is none.
    static type from_string(std::string_view name) noexcept;
    static type from_json(const qen::const_json& value);
    static qen::json to_json(type kind);
    // The written name; "unknown" outside the table.
    static std::string_view name(type kind) noexcept;
    friend bool operator==(const text_index_type&, const text_index_type&) = default;
};

struct embedding_index_type {
    enum type : std::uint32_t { clustered = 0, clustered_quantized = 1 };
    enum quantization_type : std::uint32_t { no_quantization = 0, binary = 1 };
    type kind = clustered;

    // "clustered_quantized"; any other name is clustered.
    static type from_json(const qen::const_json& value);
    static qen::json to_json(type kind);
    static std::string_view name(type kind) noexcept;
    friend bool operator==(const embedding_index_type&, const embedding_index_type&) = default;
};

struct embeddings_matrix_index_type {
    std::uint32_t kind = 0;  // 0: "pooled_quantized", the only kind
    friend bool operator==(const embeddings_matrix_index_type&, const embeddings_matrix_index_type&) = default;
};

// The default value, a text index of kind none, means no index.
class index_type {
public:
    index_type() = default;
    index_type(text_index_type t) : value_(t) {}
    index_type(embedding_index_type e) : value_(e) {}
    index_type(embeddings_matrix_index_type m) : value_(m) {}

    // Read {"type", "value"}: both members must exist (qen::exception "Key not found"); an unknown
    // type is no index; an embeddings-matrix value other than "pooled_quantized" throws
    // std::invalid_argument "Invalid embeddings matrix index type".
    static index_type from_json(const qen::const_json& value);
    qen::json to_json() const;
    // The name used in messages.
    std::string_view name() const noexcept;
    bool is_none() const noexcept;
    // Whether the index can be built on a column of type `column`: text indexes on text columns;
    // embedding indexes on embedding columns and on columns of one fixed dimension; the
    // embeddings-matrix index on two-dimensional float32 or float16 columns.
    bool is_valid_for(const type& column) const;

    const std::variant<text_index_type, embedding_index_type, embeddings_matrix_index_type>& value() const noexcept {
        return value_;
    }
    friend bool operator==(const index_type&, const index_type&) = default;

private:
    std::variant<text_index_type, embedding_index_type, embeddings_matrix_index_type> value_;
};

// True when no dimension of the shape is -1.
bool has_fixed_shape(const qen::shape& shape) noexcept;

}  // namespace velari_core
