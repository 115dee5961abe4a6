#include "format/types/type.hpp"

#include <array>

#include "format/codecs/compression_json.hpp"
#include "format/types/exception.hpp"
#include "nd/exception.hpp"

namespace velari_core {
namespace {

using codecs::compression;

constexpr std::array<std::string_view, 14> kind_names = {
    "generic", "text", "dict", "embedding", "sequence", "image", "bbox",
    "bmask",   "smask", "link", "polygon",  "class_label", "point", "medical",
};

nd::type three_unknown(const nd::type::element_type& element) { return nd::type::array(element, 3); }

constexpr std::int64_t default_chunk_bytes = 8'000'000;

}  // namespace

std::string_view type_kind_name(type_kind kind) noexcept {
    const auto i = static_cast<std::size_t>(kind);
    return i < kind_names.size() ? kind_names[i] : std::string_view();
}

type type::generic(nd::type t) { return type(generic_type{std::move(t), datafile_format{}}); }

type type::embedding(std::int32_t size, nd::dtype dtype, embedding_index_type::type index) {
    nd::type data = size == -2 ? nd::type::with_shape(dtype, qen::shape::unknown())
                               : nd::type::with_shape(dtype, qen::shape{size});
    return type(embedding_type{std::move(data), size, index});
}

type type::sequence(type element) {
    if (element.is_sequence()) {
        throw invalid_sequence_of_sequence("A sequence of sequence is not allowed");
    }
    return type(sequence_type{std::make_shared<const type>(std::move(element))});
}

type type::image(const nd::type& t, compression sample) {
    if (sample != compression::null && sample != compression::png && sample != compression::jpeg) {
        throw invalid_image_compression("Provided image compression '{}' is not supported. Only null, jpg and png are supported",
                                        codecs::compression_name(sample));
    }
    return type(image_type{three_unknown(t.element()), sample});
}

type type::bounding_box(const nd::type& t, std::optional<bbox_coords> coords) {
    return type(bounding_box_type{three_unknown(t.element()), coords});
}

namespace {

// Samples compressed one by one inside an LZ4-compressed chunk gain nothing and were once read
// back wrongly; new columns refuse the pair, while stored types keep reading as written.
void refuse_double_lz4(std::string_view kind, compression sample, compression chunk) {
    if (sample == compression::lz4 && chunk == compression::lz4) {
        throw invalid_mask_compressions(
            "Provided '{}' sample compression 'lz4' can't be combined with chunk compression 'lz4'", kind);
    }
}

}  // namespace

type type::binary_mask(compression sample, compression chunk) {
    if (sample != compression::null && sample != compression::lz4) {
        throw invalid_binary_mask_compression(
            "Provided 'binary_mask' compression '{}' is not supported. Only null and lz4 are supported",
            codecs::compression_name(sample));
    }
    refuse_double_lz4("binary_mask", sample, chunk);
    return type(binary_mask_type{three_unknown(nd::dtype::boolean), sample, chunk});
}

type type::segment_mask(const nd::type& t, compression sample, compression chunk) {
    switch (sample) {
        case compression::null:
        case compression::png:
        case compression::nii:
        case compression::nii_gz:
        case compression::lz4: break;
        default:
            throw invalid_segment_mask_compression(
                "Provided 'segment_mask' compression '{}' is not supported. Only null, lz4 and png are supported",
                codecs::compression_name(sample));
    }
    refuse_double_lz4("segment_mask", sample, chunk);
    return type(segment_mask_record(t, sample, chunk));
}

type type::polygon() { return type(polygon_type{polygon_data_type()}); }

type type::class_label(nd::type t) { return type(class_label_type{std::move(t)}); }

type type::medical(compression c) {
    if (c != compression::nii && c != compression::nii_gz && c != compression::dcm) {
        throw invalid_medical_compression(
            "Provided 'medical' compression '{}' is not supported. Only nii, nii.gz and dcm are supported",
            codecs::compression_name(c));
    }
    return type(medical_type{c, three_unknown(nd::dtype::uint8)});
}

nd::type type::polygon_data_type() { return three_unknown(nd::dtype::float32); }

segment_mask_type type::segment_mask_record(const nd::type& t, compression sample, compression chunk) {
    return segment_mask_type{three_unknown(t.element()), sample, chunk};
}

nd::type type::sequence_data_type(const type& element) {
    const nd::type e = element.data_type();
    // An element of unknown dimension count counts as 255 dimensions.
    const std::size_t n = e.shape().is_unknown() ? 255 : e.shape().size();
    return nd::type::array(e.element(), static_cast<std::uint8_t>(std::min<std::size_t>(n + 1, 255)));
}

bool type::is_link() const {
    if (kind() == type_kind::link) {
        return true;
    }
    if (kind() == type_kind::sequence) {
        return as<sequence_type>().element->is_link();
    }
    return false;
}

bool type::is_image() const {
    const type* t = this;
    while (t->kind() == type_kind::link) {
        t = t->as<link_type>().linked.get();
    }
    return t->kind() == type_kind::image;
}

bool type::is_segment_mask() const {
    const type* t = this;
    while (t->kind() == type_kind::link) {
        t = t->as<link_type>().linked.get();
    }
    return t->kind() == type_kind::segment_mask;
}

nd::type type::data_type() const {
    return std::visit(
        [](const auto& v) -> nd::type {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, text_type>) {
                return nd::type::scalar(nd::dtype::str);
            } else if constexpr (std::is_same_v<V, dict_type>) {
                return nd::type::scalar(nd::dtype::object);
            } else if constexpr (std::is_same_v<V, point_type>) {
                return nd::type::array(v.dtype, 2);
            } else if constexpr (std::is_same_v<V, link_type>) {
                return v.linked->data_type();
            } else if constexpr (std::is_same_v<V, sequence_type>) {
                return sequence_data_type(*v.element);
            } else {
                return v.data_type;
            }
        },
        value_);
}

std::string type::id() const { return nd::type_to_string(data_type().element()); }

datafile_format type::storage_format() const {
    const auto plain = [](compression chunk, compression sample) {
        datafile_format f;
        f.format = chunk_format{chunk, sample};
        f.strategy = num_bytes{default_chunk_bytes};
        return f;
    };
    switch (kind()) {
        case type_kind::generic: return as<generic_type>().format;
        case type_kind::text:
        case type_kind::dict: return plain(compression::lz4, compression::null);
        case type_kind::image:
            return datafile_format::make_checked(as<image_type>().sample_compression, compression::null,
                                                 default_chunk_bytes);
        case type_kind::binary_mask: {
            const auto& m = as<binary_mask_type>();
            return datafile_format::make_checked(m.sample_compression, m.chunk_compression, default_chunk_bytes);
        }
        case type_kind::segment_mask: {
            const auto& m = as<segment_mask_type>();
            return datafile_format::make_checked(m.sample_compression, m.chunk_compression, default_chunk_bytes);
        }
        case type_kind::medical:
            return datafile_format::make_checked(as<medical_type>().compression, compression::null, default_chunk_bytes);
        default: return plain(compression::null, compression::null);
    }
}

base::htype type::htype() const {
    switch (kind()) {
        case type_kind::generic: return base::htype::generic;
        case type_kind::text: return base::htype::text;
        case type_kind::dict: return base::htype::json;
        case type_kind::embedding: return base::htype::embedding;
        case type_kind::sequence: return as<sequence_type>().element->htype();
        case type_kind::image: return base::htype::image;
        case type_kind::bounding_box: return base::htype::bbox;
        case type_kind::binary_mask: return base::htype::binary_mask;
        case type_kind::segment_mask: return base::htype::segment_mask;
        case type_kind::link: return as<link_type>().linked->htype();
        case type_kind::polygon: return base::htype::polygon;
        case type_kind::class_label: return base::htype::class_label;
        case type_kind::point: return base::htype::point;
        case type_kind::medical: return base::htype::medical;
    }
    throw std::bad_variant_access();
}

bool operator==(const type& a, const type& b) {
    if (a.kind() != b.kind()) {
        return false;
    }
    return std::visit(
        [&](const auto& left) {
            using V = std::decay_t<decltype(left)>;
            const V& right = std::get<V>(b.value_);
            if constexpr (std::is_same_v<V, generic_type>) {
                return left.data_type == right.data_type && left.format == right.format;
            } else if constexpr (std::is_same_v<V, text_type>) {
                return left.index == right.index;
            } else if constexpr (std::is_same_v<V, dict_type>) {
                return true;
            } else if constexpr (std::is_same_v<V, embedding_type>) {
                return left.data_type == right.data_type && left.size == right.size && left.index == right.index;
            } else if constexpr (std::is_same_v<V, sequence_type>) {
                return *left.element == *right.element;
            } else if constexpr (std::is_same_v<V, link_type>) {
                return *left.linked == *right.linked;
            } else if constexpr (std::is_same_v<V, image_type>) {
                return left.data_type == right.data_type && left.sample_compression == right.sample_compression;
            } else if constexpr (std::is_same_v<V, bounding_box_type>) {
                return left.data_type == right.data_type && left.coords == right.coords;
            } else if constexpr (std::is_same_v<V, binary_mask_type> || std::is_same_v<V, segment_mask_type>) {
                return left.data_type == right.data_type && left.sample_compression == right.sample_compression &&
                       left.chunk_compression == right.chunk_compression;
            } else if constexpr (std::is_same_v<V, polygon_type> || std::is_same_v<V, class_label_type>) {
                return left.data_type == right.data_type;
            } else if constexpr (std::is_same_v<V, point_type>) {
                return left.dtype == right.dtype;
            } else {
                return left.compression == right.compression && left.data_type == right.data_type;
            }
        },
        a.value_);
}

std::string type::to_string() const {
    const auto data = [](const nd::type& t) { return nd::type_repr(t); };
    return std::visit(
        [&](const auto& v) -> std::string {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, generic_type>) {
                return data(v.data_type);
            } else if constexpr (std::is_same_v<V, text_type>) {
                switch (v.index) {
                    case text_index_type::inverted_index: return "text (Inverted Index)";
                    case text_index_type::bm25: return "text (bm25 Index)";
                    case text_index_type::exact_text: return "text (Exact Text Index)";
                    default: return "text";
                }
            } else if constexpr (std::is_same_v<V, dict_type>) {
                return "dict";
            } else if constexpr (std::is_same_v<V, embedding_type>) {
                return fmt::format("embedding({}, {})", v.size, embedding_index_type::name(v.index));
            } else if constexpr (std::is_same_v<V, sequence_type>) {
                return fmt::format("sequence[{}]", v.element->to_string());
            } else if constexpr (std::is_same_v<V, image_type>) {
                return "kind=image, dtype=" + data(v.data_type);
            } else if constexpr (std::is_same_v<V, bounding_box_type>) {
                return "kind=bbox, dtype=" + data(v.data_type);
            } else if constexpr (std::is_same_v<V, binary_mask_type>) {
                return "kind=bmask, dtype=" + data(v.data_type);
            } else if constexpr (std::is_same_v<V, segment_mask_type>) {
                return "kind=smask, dtype=" + data(v.data_type);
            } else if constexpr (std::is_same_v<V, link_type>) {
                return fmt::format("kind=link subtype=[{}]", v.linked->to_string());
            } else if constexpr (std::is_same_v<V, polygon_type>) {
                return "polygon";
            } else if constexpr (std::is_same_v<V, class_label_type>) {
                return "kind=class_label, dtype=" + data(v.data_type);
            } else if constexpr (std::is_same_v<V, point_type>) {
                return "point";
            } else {
                return fmt::format("medical(compressione: {})", codecs::compression_name(v.compression));
            }
        },
        value_);
}

std::shared_ptr<const type> make_shared_type(const type& t) { return std::make_shared<const type>(t); }

void check_png_or_jpeg_bytes(const nd::array& bytes) {
    if (bytes.size() == 0) {
        return;
    }
    const auto data = bytes.data();
    const compression detected = codecs::detect_compression(data.data(), data.size());
    if (detected != compression::png && detected != compression::jpeg) {
        throw unsupported_sample_compression("Provided sample compression '{}' is not supported. Only {} are supported",
                                             codecs::compression_name(detected), "jpeg or png");
    }
}

}  // namespace velari_core
