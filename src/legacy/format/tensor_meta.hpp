// The description of one tensor in one commit, read from its "tensor_meta.json": kind of data,
// dtype, compressions, shapes, length, companion tensors and declared indexes.
#pragma once

#include "format/codecs/compression.hpp"
#include "index/vdb/index.hpp"
#include "nd/dtype.hpp"
#include "nd/shape.hpp"
#include "runtime/base/htype.hpp"
#include "runtime/qen/const_json.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirel {

// The kind of a tensor's data; 25 (unknown) stands for a null or missing "htype".
using htype = base::htype;

// The code of an "htype" text; nullopt for a text outside the table.
std::optional<htype> htype_from_name(std::string_view name) noexcept;

namespace impl {

// The metadata fields of a tensor entry, before and after "tensor_meta.json" is read.
struct tensor_meta {
    std::string version;
    bool is_link = false;
    bool is_sequence = false;
    mirel::htype htype = mirel::htype::unknown;
    nd::dtype dtype = nd::dtype::unknown;
    codecs::compression sample_compression = codecs::compression::null;
    codecs::compression chunk_compression = codecs::compression::null;
    qen::shape min_shape;
    qen::shape max_shape;
    std::optional<std::int64_t> max_chunk_size;
    std::int64_t length = -1;  // negative until loaded
    std::vector<std::string> links;
    std::vector<vdb::index_params> vdb_indexes;
};

// Fill `meta` from the parsed "tensor_meta.json" of the tensor shown as `display_name`. Unknown
// or null kinds, dtypes and compressions are logged and mapped; a bad index declaration throws
// mirel::exception ("Unknown index type", "Unknown distance type") with the fields read before it
// kept. Returns true when a sequence index reset is due (the meta sets "is_sequence").
bool read_tensor_meta(const qen::const_json& document, const std::string& display_name, tensor_meta& meta);

// One "vdb_indexes" element.
vdb::index_params read_index_declaration(const qen::const_json& declaration);

}  // namespace impl

}  // namespace mirel
