// velari_core::type: what a column is. One of fourteen kinds, each with the array type of its
// samples and the few settings of its kind; built through checked builders, stored as JSON
// {"kind", "data"} in the operation log, and asked for the data type and storage format.
// Types are immutable values: copies share the element of a sequence or link.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "format/codecs/compression.hpp"
#include "format/types/bbox.hpp"
#include "format/types/datafile_format.hpp"
#include "format/types/index_type.hpp"
#include "nd/array.hpp"
#include "nd/types/type.hpp"
#include "runtime/async/promise.hpp"
#include "runtime/base/htype.hpp"

namespace velari_core {

enum class type_kind : std::uint8_t {
    generic = 0,
    text = 1,
    dict = 2,
    embedding = 3,
    sequence = 4,
    image = 5,
    bounding_box = 6,
    binary_mask = 7,
    segment_mask = 8,
    link = 9,
    polygon = 10,
    class_label = 11,
    point = 12,
    medical = 13,
};

class type;
class convert_context;

struct generic_type {
    nd::type data_type;
    datafile_format format;
};
struct text_type {
    text_index_type::type index = text_index_type::none;
};
struct dict_type {};
struct embedding_type {
    nd::type data_type;
    std::int32_t size = 0;
    embedding_index_type::type index = embedding_index_type::clustered;
};
struct sequence_type {
    std::shared_ptr<const type> element;
};
struct image_type {
    nd::type data_type;
    codecs::compression sample_compression = codecs::compression::null;
};
struct bounding_box_type {
    nd::type data_type;
    std::optional<bbox_coords> coords;
};
struct binary_mask_type {
    nd::type data_type;
    codecs::compression sample_compression = codecs::compression::null;
    codecs::compression chunk_compression = codecs::compression::null;
};
struct segment_mask_type {
    nd::type data_type;
    codecs::compression sample_compression = codecs::compression::null;
    codecs::compression chunk_compression = codecs::compression::null;
};
struct link_type {
    std::shared_ptr<const type> linked;
};
struct polygon_type {
    nd::type data_type;
};
struct class_label_type {
    nd::type data_type;
};
struct point_type {
    nd::dtype dtype = nd::dtype::float32;
};
struct medical_type {
    codecs::compression compression = codecs::compression::null;
    nd::type data_type;
};

class type {
public:
    using value_type = std::variant<generic_type, text_type, dict_type, embedding_type, sequence_type, image_type,
                                    bounding_box_type, binary_mask_type, segment_mask_type, link_type, polygon_type,
                                    class_label_type, point_type, medical_type>;

    // Make a type from one kind's record directly (no checks).
    type(value_type value) : value_(std::move(value)) {}

    // Checked builders.
    static type generic(nd::type t);
    static type embedding(std::int32_t size, nd::dtype dtype, embedding_index_type::type index);
    // A sequence of a sequence throws invalid_sequence_of_sequence.
    static type sequence(type element);
    // Sample compression null, png or jpeg; else invalid_image_compression.
    static type image(const nd::type& t, codecs::compression sample);
    static type bounding_box(const nd::type& t, std::optional<bbox_coords> coords);
    // Sample compression null or lz4 (else invalid_binary_mask_compression); the chunk
    // compression is checked by storage_format().
    static type binary_mask(codecs::compression sample, codecs::compression chunk);
    // Sample compression null, png, nii, nii.gz or lz4; else invalid_segment_mask_compression.
    static type segment_mask(const nd::type& t, codecs::compression sample, codecs::compression chunk);
    static type polygon();
    static type class_label(nd::type t);
    // nii, nii.gz or dcm; else invalid_medical_compression.
    static type medical(codecs::compression c);
    static type text(text_index_type::type index = text_index_type::none) { return type(text_type{index}); }
    static type dict() { return type(dict_type{}); }
    static type link(type linked) { return type(link_type{std::make_shared<const type>(std::move(linked))}); }
    static type point(nd::dtype dtype) { return type(point_type{dtype}); }

    // Helpers of the derived kinds.
    static nd::type polygon_data_type();
    static segment_mask_type segment_mask_record(const nd::type& t, codecs::compression sample,
                                                 codecs::compression chunk);
    static nd::type sequence_data_type(const type& element);

    type_kind kind() const noexcept { return static_cast<type_kind>(value_.index()); }
    const value_type& value() const noexcept { return value_; }
    template <class K>
    const K& as() const {
        return std::get<K>(value_);
    }

    bool is_sequence() const noexcept { return kind() == type_kind::sequence; }
    // A link, or a sequence whose element (through nested sequences) is a link.
    bool is_link() const;
    // After following links: an image, or a segment mask. Sequences are not looked into.
    bool is_image() const;
    bool is_segment_mask() const;
    // The array type of one sample.
    nd::type data_type() const;
    qen::shape shape() const { return data_type().shape(); }
    // The name of the data type's element type ("text" for str).
    std::string id() const;
    // How the column's data is written; image, mask and medical kinds go through make_checked.
    datafile_format storage_format() const;
    // The role code column views report.
    base::htype htype() const;

    // The stored form of one sample or of a batch (rows along the first axis), checked against
    // the kind. Checks throw from the call; image compression runs on the background queue and
    // reports its failures through the promise.
    async::promise<nd::array> convert_sample(nd::array sample) const;
    async::promise<nd::array> convert_samples(nd::array batch) const;

    // What readers get for one stored sample or a stored batch (rows along the first axis):
    // numeric kinds cast to the data type's dtype, dictionaries parsed, images, masks and medical
    // samples decoded on the background queue, links read through `context` (may be null for
    // columns without links). Checks throw from the call, decoding failures come through the
    // promise. The tasks copy what they need of the type.
    async::promise<nd::array> decode_sample(nd::array sample, const convert_context* context) const;
    async::promise<nd::array> decode_samples(nd::array batch, const convert_context* context) const;

    // A short text for messages: "text (bm25 Index)", "embedding(768, clustered)",
    // "kind=image, dtype=array(dtype=uint8, shape=(None, None, None))", "sequence[float32]".
    std::string to_string() const;

    // {"kind": name, "data": {...}}.
    qen::json to_json() const;
    // Read that object without the builders' checks. Throws unknown_type_kind, qen::exception
    // "Key not found", and the errors of the nested readers.
    static type from_json(const qen::const_json& value);

    friend bool operator==(const type& a, const type& b);

private:
    value_type value_;
};

// The name of a kind in JSON ("generic", "text", "dict", "embedding", "sequence", "image", "bbox",
// "bmask", "smask", "link", "polygon", "class_label", "point", "medical").
std::string_view type_kind_name(type_kind kind) noexcept;

// A copy of the type in shared ownership.
std::shared_ptr<const type> make_shared_type(const type& t);

// Accept an encoded PNG or JPEG sample (or no bytes); throw unsupported_sample_compression
// naming the detected compression otherwise.
void check_png_or_jpeg_bytes(const nd::array& bytes);

}  // namespace velari_core
