// Output conversion: what readers get for the samples each column kind stores.
#include "format/types/exception.hpp"
#include "format/types/output.hpp"
#include "format/types/sample_decode.hpp"
#include "format/types/type.hpp"
#include "nd/cast/cast.hpp"
#include "nd/json/json_array.hpp"
#include "runtime/async/async.hpp"
#include "runtime/qen/const_json.hpp"

namespace velari_core {
namespace {

using result = async::promise<nd::array>;

result ready(nd::array a) { return async::make_fulfilled_promise(std::move(a)); }

[[noreturn]] void throw_not_dict(nd::dtype d) {
    throw exception("Array with dtype={} cannot be converted to dict.", nd::dtype_name(d));
}

void check_text(const nd::array& value) {
    if (value.dtype() != nd::dtype::str) {
        throw invalid_text_type("The data type '{}' can't be converted to text", nd::dtype_name(value.dtype()));
    }
}

qen::const_json parse_stored_json(const nd::array& sample) {
    const nd::byte_span text = stored_bytes(sample);
    return qen::const_json::parse(reinterpret_cast<const char*>(text.data()), text.size());
}

// The samples of a stored batch; a batch held inline has none.
std::int64_t stored_count(const nd::array& batch) {
    if (batch.is_null()) {
        throw nd::invalid_operation("Null array");
    }
    return batch.kind() == nd::storage_kind::inline_value || batch.is_scalar() ? 0 : batch.shape()[0];
}

// One promise per sample, joined into one dynamic array in sample order.
template <class Start>
result join_each(const nd::array& batch, Start start) {
    const std::int64_t count = stored_count(batch);
    std::vector<result> samples;
    samples.reserve(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i) {
        samples.push_back(start(batch[i]));
    }
    return async::combine_all(std::move(samples)).then([](std::vector<nd::array> values) {
        return join_sample_arrays(std::move(values));
    });
}

// One background task per sample, each running `step` on its sample.
template <class Step>
result decode_each(const nd::array& batch, Step step) {
    return join_each(batch, [step](nd::array sample) {
        return impl::background_task([step, sample = std::move(sample)] { return step(sample); });
    });
}

// The kinds whose stored samples are arrays of their data type's dtype.
bool is_numeric_kind(type_kind k) {
    switch (k) {
    case type_kind::generic:
    case type_kind::embedding:
    case type_kind::bounding_box:
    case type_kind::polygon:
    case type_kind::class_label:
    case type_kind::point: return true;
    default: return false;
    }
}

}  // namespace

result type::decode_sample(nd::array sample, const convert_context* context) const {
    if (is_numeric_kind(kind())) {
        return ready(nd::cast_value(data_type().element_dtype(), std::move(sample)));
    }
    switch (kind()) {
    case type_kind::text: check_text(sample); return ready(std::move(sample));
    case type_kind::dict:
        if (sample.is_none() || sample.dtype() == nd::dtype::object) {
            return ready(std::move(sample));
        }
        if (sample.dtype() != nd::dtype::str) {
            throw_not_dict(sample.dtype());
        }
        return ready(nd::from_json(parse_stored_json(sample)));
    case type_kind::sequence: return convert_sequence_output_sample(as<sequence_type>().element, std::move(sample), context);
    case type_kind::image: {
        const nd::dtype dtype = data_type().element_dtype();
        if (sample.dtype() != nd::dtype::bytes) {
            return ready(nd::cast_value(dtype, std::move(sample)));
        }
        if (stored_bytes(sample).empty()) {
            return ready(nd::make_none_array(dtype, 3));
        }
        return impl::background_task([sample = std::move(sample), dtype] { return decode_sample_bytes(sample, dtype); });
    }
    case type_kind::binary_mask: {
        const nd::dtype dtype = data_type().element_dtype();
        if (sample.dtype() != nd::dtype::bytes) {
            return ready(nd::cast_value(dtype, std::move(sample)));
        }
        return impl::background_task([sample = std::move(sample), dtype] { return decode_sample_bytes(sample, dtype); });
    }
    case type_kind::segment_mask: {
        const nd::dtype dtype = data_type().element_dtype();
        if (sample.dtype() != nd::dtype::bytes) {
            return ready(nd::cast_value(dtype, std::move(sample)));
        }
        return impl::background_task(
            [sample = std::move(sample), dtype] { return decode_segment_mask_sample(sample, dtype, false); });
    }
    case type_kind::link: return load_link_sample(*this, sample, context);
    case type_kind::medical: {
        const codecs::compression code = as<medical_type>().compression;
        return impl::background_task([sample = std::move(sample), code] { return decode_medical_sample(sample, code); });
    }
    default: break;  // the numeric kinds, answered above
    }
    throw std::bad_variant_access();
}

result type::decode_samples(nd::array batch, const convert_context* context) const {
    if (is_numeric_kind(kind())) {
        return ready(nd::cast_value(data_type().element_dtype(), std::move(batch)));
    }
    switch (kind()) {
    case type_kind::text: check_text(batch); return ready(std::move(batch));
    case type_kind::dict: {
        std::vector<qen::const_json> values;
        const std::int64_t n = batch.size();
        values.reserve(static_cast<std::size_t>(n));
        for (std::int64_t i = 0; i < n; ++i) {
            const nd::array sample = batch[i];
            if (sample.is_none()) {
                values.push_back(qen::const_json::parse("{}"));
            } else if (sample.dtype() == nd::dtype::str) {
                values.push_back(parse_stored_json(sample));
            } else if (sample.dtype() == nd::dtype::object) {
                values.push_back(qen::const_json::parse(sample.value<nd::dict>(0).to_json_string()));
            } else {
                throw_not_dict(sample.dtype());
            }
        }
        return ready(nd::from_json(qen::const_json::from_array(values)));
    }
    case type_kind::sequence: {
        const std::shared_ptr<const type>& element = as<sequence_type>().element;
        if (!element->is_link()) {
            return element->decode_samples(std::move(batch), context);
        }
        return join_each(batch, [element, context](nd::array sample) {
            return convert_sequence_output_sample(element, std::move(sample), context);
        });
    }
    case type_kind::image:
    case type_kind::binary_mask:
    case type_kind::segment_mask: {
        const nd::dtype dtype = data_type().element_dtype();
        if (!batch.is_null() && !batch.is_dynamic() && batch.dtype() != nd::dtype::bytes && !batch.is_scalar()) {
            // Pixels stored uncompressed: every sample would only be cast, so cast them at once.
            return ready(nd::cast_value(dtype, std::move(batch)));
        }
        if (kind() == type_kind::image) {
            return decode_each(batch, [dtype](const nd::array& s) { return decode_or_cast_image_sample(s, dtype); });
        }
        if (kind() == type_kind::binary_mask) {
            return decode_each(batch, [dtype](const nd::array& s) { return decode_or_cast_sample(s, dtype); });
        }
        return decode_each(batch, [dtype](const nd::array& s) { return decode_segment_mask_sample(s, dtype, true); });
    }
    case type_kind::link:
        return join_each(batch, [this, context](const nd::array& sample) { return load_link_sample(*this, sample, context); });
    case type_kind::medical: {
        const codecs::compression code = as<medical_type>().compression;
        return decode_each(batch, [code](const nd::array& s) { return decode_medical_sample(s, code); });
    }
    default: break;  // the numeric kinds, answered above
    }
    throw std::bad_variant_access();
}

}  // namespace velari_core
