// Errors of the column type system. Every failure kind is its own class below
// velari_core::exception, and what() is the formatted message.
#pragma once

#include "runtime/base/exception.hpp"

namespace velari_core {

struct exception : base::exception {
    using base::exception::exception;
};

#define VELARI_CORE_ERROR(name)           \
    struct name : exception {             \
        using exception::exception;       \
    }

VELARI_CORE_ERROR(unknown_bbox_type);
VELARI_CORE_ERROR(unknown_bbox_type_pixel_format);
VELARI_CORE_ERROR(unsupported_sample_compression);
VELARI_CORE_ERROR(unsupported_chunk_compression);
VELARI_CORE_ERROR(invalid_binary_mask_compression);
VELARI_CORE_ERROR(invalid_segment_mask_compression);
// A new mask column asking for LZ4 both per sample and per chunk.
VELARI_CORE_ERROR(invalid_mask_compressions);
VELARI_CORE_ERROR(invalid_image_compression);
VELARI_CORE_ERROR(invalid_sequence_of_sequence);
VELARI_CORE_ERROR(invalid_medical_compression);
VELARI_CORE_ERROR(unknown_type_kind);
VELARI_CORE_ERROR(invalid_chunk_strategy_type);
VELARI_CORE_ERROR(unknown_format);
VELARI_CORE_ERROR(invalid_link_data);
VELARI_CORE_ERROR(unexpected_medical_type_input_data);
VELARI_CORE_ERROR(unexpected_input_data_for_dicom_column);
VELARI_CORE_ERROR(invalid_polygon_shape);
VELARI_CORE_ERROR(invalid_text_type);
VELARI_CORE_ERROR(embedding_size_mismatch);
// A malformed query expression, or an expression value that cannot be taken.
VELARI_CORE_ERROR(expr_error);
// Linked data asked for without the conversion context of a dataset.
VELARI_CORE_ERROR(missing_convert_context);

#undef VELARI_CORE_ERROR

}  // namespace velari_core

#include "nd/exception.hpp"

namespace velari_core {

// "Data of type {} must have '{}' dimensions provided '{}'": the typed form of the array
// library's dimension error, raised by the column converters.
struct invalid_typed_dimensions : nd::exception {
    invalid_typed_dimensions(std::string_view type_name, long long expected, long long provided)
        : nd::exception("Data of type {} must have '{}' dimensions provided '{}'", type_name, expected, provided) {}
};

}  // namespace velari_core
