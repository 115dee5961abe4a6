// Input conversion: what each column kind stores for the values callers append.
#include <memory>
#include <vector>

#include "format/chunks/writer.hpp"
#include "format/types/exception.hpp"
#include "format/types/output.hpp"
#include "format/types/type.hpp"
#include "nd/cast/cast.hpp"
#include "nd/impl/dynamic_array.hpp"
#include "nd/types/validate.hpp"
#include "runtime/async/async.hpp"

namespace velari_core {
namespace {

using codecs::compression;
using result = async::promise<nd::array>;

result ready(nd::array a) { return async::make_fulfilled_promise(std::move(a)); }

nd::dtype cast_target(const nd::type& t) { return t.element_dtype(); }

// A compressed sample: a one-dimensional bytes array owning the compressed bytes.
nd::array compress(nd::array sample, compression code) {
    sample = nd::eval(std::move(sample));
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(::chunk_format::compress_sample(sample, code));
    const nd::byte_span span(bytes->data(), bytes->size());
    return nd::array::from_shared_data(bytes, span, qen::shape{static_cast<std::int64_t>(span.size())},
                                       nd::dtype::bytes);
}

result compression_task(nd::array sample, compression code) {
    return impl::background_task([sample = std::move(sample), code] { return compress(sample, code); });
}

std::string dict_json(const nd::array& value) { return value.value<nd::dict>(0).to_json_string(); }

void check_mask_bytes(const nd::array& bytes) {
    if (bytes.is_null()) {
        throw nd::invalid_operation("Null array");
    }
    const auto data = bytes.data();
    const compression detected = codecs::detect_compression(data.data(), data.size());
    if (detected != compression::png && detected != compression::jpeg) {
        throw unsupported_sample_compression("Provided sample compression '{}' is not supported. Only {} are supported",
                                             codecs::compression_name(detected), "jpeg or png");
    }
}

void check_first_polygon(const nd::array& polygons) {
    if (polygons.size() == 0) {
        return;  // nothing to inspect
    }
    const nd::array first = polygons[0];
    if (first.is_null()) {
        throw nd::invalid_operation("Null array");
    }
    const qen::shape shape = first.shape();
    if (shape.size() != 2 || (shape[0] != 0 && shape[1] != 2)) {
        throw invalid_polygon_shape("Input Polygon shape '{}' is invalid ", shape);
    }
}

void check_embedding_length(std::int64_t n, std::int32_t size) {
    if (n == 0) {
        throw embedding_size_mismatch("Data for the embedding column must have size, provided empty array");
    }
    if (size != 0 && size != -2 && n != size) {
        throw embedding_size_mismatch("Data for the embedding column must have {} size provided {}", size, n);
    }
}

}  // namespace

result type::convert_sample(nd::array value) const {
    return std::visit(
        [&](const auto& k) -> result {
            using K = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<K, generic_type>) {
                if (value.dtype() == nd::dtype::bytes) {
                    return ready(std::move(value));
                }
                nd::validate_type(k.data_type, value);
                return ready(nd::convert_to_type(k.data_type, value));
            } else if constexpr (std::is_same_v<K, text_type>) {
                if (value.dtype() != nd::dtype::str) {
                    throw invalid_text_type("The data type '{}' can't be converted to text", nd::dtype_name(value.dtype()));
                }
                if (value.ndim() != 0) {
                    throw invalid_typed_dimensions("Text", 0, value.ndim());
                }
                return ready(std::move(value));
            } else if constexpr (std::is_same_v<K, dict_type>) {
                if (value.dtype() == nd::dtype::object && !value.is_none()) {
                    return ready(nd::array::from_string(dict_json(value)));
                }
                if (value.dtype() == nd::dtype::str || value.is_none()) {
                    return ready(std::move(value));
                }
                throw exception("Array with dtype={} cannot be converted to dict.", nd::dtype_name(value.dtype()));
            } else if constexpr (std::is_same_v<K, embedding_type>) {
                nd::validate_type(k.data_type, value);
                check_embedding_length(value.size(), k.size);
                return ready(nd::convert_to_type(k.data_type, value));
            } else if constexpr (std::is_same_v<K, sequence_type>) {
                return k.element->convert_sample(std::move(value));
            } else if constexpr (std::is_same_v<K, image_type>) {
                if (value.dtype() == nd::dtype::bytes) {
                    return ready(std::move(value));
                }
                nd::validate_type(k.data_type, value);
                nd::array adapted = nd::convert_to_type(k.data_type, value);
                if (k.sample_compression == compression::null) {
                    return ready(std::move(adapted));
                }
                return compression_task(std::move(adapted), k.sample_compression);
            } else if constexpr (std::is_same_v<K, bounding_box_type>) {
                return ready(nd::cast_value(cast_target(k.data_type), std::move(value)));
            } else if constexpr (std::is_same_v<K, class_label_type>) {
                nd::validate_type(k.data_type, value);
                return ready(nd::cast_value(cast_target(k.data_type), std::move(value)));
            } else if constexpr (std::is_same_v<K, binary_mask_type>) {
                if (value.dtype() == nd::dtype::bytes) {
                    if (!value.is_scalar() && value.size() != 0) {
                        check_mask_bytes(value);
                    }
                    return ready(std::move(value));
                }
                nd::validate_type(k.data_type, value);
                return ready(nd::convert_to_type(k.data_type, value));
            } else if constexpr (std::is_same_v<K, segment_mask_type>) {
                if (value.dtype() == nd::dtype::bytes) {
                    return ready(std::move(value));
                }
                if (value.ndim() != 2 && value.ndim() != 3) {
                    throw nd::invalid_type_dimensions(3, value.ndim());
                }
                return ready(nd::convert_to_type(k.data_type, value));
            } else if constexpr (std::is_same_v<K, link_type>) {
                if (value.dtype() != nd::dtype::str) {
                    throw invalid_link_data(
                        "Data for the column with links must be of string type, but a different type was provided '{}'",
                        nd::dtype_name(value.dtype()));
                }
                return ready(std::move(value));
            } else if constexpr (std::is_same_v<K, polygon_type>) {
                nd::validate_type(k.data_type, value);
                check_first_polygon(value);
                return ready(nd::cast_value(cast_target(k.data_type), std::move(value)));
            } else if constexpr (std::is_same_v<K, point_type>) {
                const nd::type t = nd::type::array(k.dtype, 2);
                nd::validate_type(t, value);
                return ready(nd::convert_to_type(t, value));
            } else if constexpr (std::is_same_v<K, medical_type>) {
                if (value.dtype() != nd::dtype::bytes) {
                    throw unexpected_medical_type_input_data(
                        "MedicalType column expects compressed binary data as input, but received data with type '{}'",
                        nd::dtype_name(value.dtype()));
                }
                if (k.compression == compression::dcm) {
                    if (value.is_null()) {
                        throw nd::invalid_operation("Null array");
                    }
                    const auto data = value.data();
                    if (codecs::is_nifti(data.data(), data.size())) {
                        throw unexpected_input_data_for_dicom_column(
                            "MedicalType column with DICOM compression got unexpected NIFTI compressed data ad an input");
                    }
                }
                return ready(std::move(value));
            } else {
                return ready(std::move(value));  // dict_type handled above; keeps the visitor total
            }
        },
        value_);
}

result type::convert_samples(nd::array batch) const {
    return std::visit(
        [&](const auto& k) -> result {
            using K = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<K, generic_type>) {
                if (batch.dtype() == nd::dtype::bytes) {
                    return ready(std::move(batch));
                }
                nd::validate_batch_type(k.data_type, batch);
                return ready(nd::convert_batch_to_type(k.data_type, batch));
            } else if constexpr (std::is_same_v<K, text_type>) {
                if (batch.dtype() != nd::dtype::str) {
                    throw invalid_text_type("The data type '{}' can't be converted to text", nd::dtype_name(batch.dtype()));
                }
                if (batch.ndim() != 1) {
                    throw invalid_typed_dimensions("Text", 1, batch.ndim());
                }
                return ready(std::move(batch));
            } else if constexpr (std::is_same_v<K, dict_type>) {
                std::vector<nd::array> rows;
                const std::int64_t n = batch.size();
                rows.reserve(static_cast<std::size_t>(n));
                for (std::int64_t i = 0; i < n; ++i) {
                    nd::array sample = batch[i];
                    if (sample.is_none()) {
                        rows.push_back(std::move(sample));
                    } else if (sample.dtype() == nd::dtype::object) {
                        rows.push_back(nd::array::from_string(dict_json(sample)));
                    } else {
                        throw exception("Array with dtype={} cannot be converted to dict.", nd::dtype_name(sample.dtype()));
                    }
                }
                return ready(nd::make_dynamic_array(std::move(rows)));
            } else if constexpr (std::is_same_v<K, embedding_type>) {
                nd::validate_batch_type(k.data_type, batch);
                const std::int64_t n = batch.size();
                if (n == 0) {
                    check_embedding_length(0, k.size);
                }
                for (std::int64_t i = 0; i < n; ++i) {
                    check_embedding_length(batch[i].size(), k.size);
                }
                return ready(nd::convert_batch_to_type(k.data_type, batch));
            } else if constexpr (std::is_same_v<K, sequence_type>) {
                return k.element->convert_samples(std::move(batch));
            } else if constexpr (std::is_same_v<K, image_type>) {
                if (batch.dtype() == nd::dtype::bytes) {
                    return ready(std::move(batch));
                }
                nd::validate_batch_type(k.data_type, batch);
                nd::array adapted = nd::convert_batch_to_type(k.data_type, batch);
                if (k.sample_compression == compression::null) {
                    return ready(std::move(adapted));
                }
                if (adapted.is_null()) {
                    throw nd::invalid_operation("Null array");
                }
                const std::int64_t count = adapted.kind() == nd::storage_kind::inline_value ? 0 : adapted.shape()[0];
                std::vector<result> tasks;
                tasks.reserve(static_cast<std::size_t>(count));
                for (std::int64_t i = 0; i < count; ++i) {
                    tasks.push_back(compression_task(adapted[i], k.sample_compression));
                }
                return async::combine_all(std::move(tasks)).then([](std::vector<nd::array> samples) {
                    return nd::make_dynamic_array(std::move(samples));
                });
            } else if constexpr (std::is_same_v<K, bounding_box_type>) {
                return ready(nd::cast_value(cast_target(k.data_type), std::move(batch)));
            } else if constexpr (std::is_same_v<K, class_label_type>) {
                nd::validate_batch_type(k.data_type, batch);
                return ready(nd::cast_value(cast_target(k.data_type), std::move(batch)));
            } else if constexpr (std::is_same_v<K, binary_mask_type>) {
                if (batch.dtype() == nd::dtype::bytes) {
                    const std::int64_t n = batch.is_scalar() ? 0 : batch.size();
                    for (std::int64_t i = 0; i < n; ++i) {
                        const nd::array sample = batch[i];
                        if (!sample.is_scalar() && sample.size() != 0) {
                            check_mask_bytes(sample);
                        }
                    }
                    return ready(std::move(batch));
                }
                nd::validate_batch_type(k.data_type, batch);
                return ready(nd::convert_batch_to_type(k.data_type, batch));
            } else if constexpr (std::is_same_v<K, segment_mask_type>) {
                if (batch.dtype() == nd::dtype::bytes) {
                    return ready(std::move(batch));
                }
                if (batch.ndim() != 3 && batch.ndim() != 4) {
                    throw nd::invalid_type_dimensions(4, batch.ndim());
                }
                return ready(nd::convert_batch_to_type(k.data_type, batch));
            } else if constexpr (std::is_same_v<K, link_type>) {
                if (batch.dtype() != nd::dtype::str) {
                    throw invalid_link_data(
                        "Data for the column with links must be of string type, but a different type was provided '{}'",
                        nd::dtype_name(batch.dtype()));
                }
                return ready(std::move(batch));
            } else if constexpr (std::is_same_v<K, polygon_type>) {
                nd::validate_batch_type(k.data_type, batch);
                if (batch.size() > 0) {
                    check_first_polygon(batch[0]);
                }
                return ready(nd::cast_value(cast_target(k.data_type), std::move(batch)));
            } else if constexpr (std::is_same_v<K, point_type>) {
                const nd::type t = nd::type::array(k.dtype, 2);
                nd::validate_batch_type(t, batch);
                return ready(nd::convert_batch_to_type(t, batch));
            } else if constexpr (std::is_same_v<K, medical_type>) {
                if (batch.dtype() != nd::dtype::bytes) {
                    throw unexpected_medical_type_input_data(
                        "MedicalType column expects compressed binary data as input, but received data with type '{}'",
                        nd::dtype_name(batch.dtype()));
                }
                if (k.compression == compression::dcm && !batch.is_scalar() && batch.size() > 0) {
                    const nd::array first = batch[0];
                    const auto data = first.data();
                    if (codecs::is_nifti(data.data(), data.size())) {
                        throw unexpected_input_data_for_dicom_column(
                            "MedicalType column with DICOM compression got unexpected NIFTI compressed data ad an input");
                    }
                }
                return ready(std::move(batch));
            } else {
                return ready(std::move(batch));
            }
        },
        value_);
}

}  // namespace velari_core
