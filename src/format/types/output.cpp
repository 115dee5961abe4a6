#include "format/types/output.hpp"

#include "format/chunks/decode.hpp"
#include "format/codecs/compression.hpp"
#include "format/types/exception.hpp"
#include "format/types/sample_decode.hpp"
#include "nd/cast/cast.hpp"
#include "runtime/async/async.hpp"
#include "storage/provider.hpp"

namespace velari_core {

namespace {

constexpr std::int32_t link_read_priority = 100;

// Linked objects come from outside, so their encoding is read from their bytes: images and
// medical files bring their own shape; bytes in no known encoding are the elements themselves.
nd::array decode_linked(std::span<const std::uint8_t> bytes, nd::dtype dtype) {
    const codecs::compression code = codecs::detect_compression(bytes.data(), bytes.size());
    if (code == codecs::compression::lz4) {
        return decode_compressed_sample(bytes.data(), bytes.size(), dtype);
    }
    if (code != codecs::compression::null) {
        return ::chunk_format::decompress_sample(bytes, qen::shape{1}, true, dtype, code);
    }
    if (dtype == nd::dtype::str) {
        return nd::array::from_string(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
    const std::size_t width = nd::is_numeric(dtype) ? nd::dtype_size(dtype) : 1;
    // A length that is no whole number of elements is refused by the size check.
    const auto count = static_cast<std::int64_t>((bytes.size() + width - 1) / width);
    return ::chunk_format::decompress_sample(bytes, qen::shape{count}, false, dtype, code);
}

}  // namespace

namespace impl {

async::promise<nd::array> background_task(std::function<nd::array()> body) {
    if (async::queue* q = async::background_queue()) {
        return async::run_on(*q, std::move(body), async::immediate_priority);
    }
    try {
        return async::make_fulfilled_promise(body());
    } catch (...) {
        return async::make_error_promise<nd::array>(std::current_exception());
    }
}

}  // namespace impl

async::promise<nd::array> load_link_sample(const type& column_type, const nd::array& sample,
                                           const convert_context* context) {
    const nd::byte_span text = stored_bytes(sample);
    if (context == nullptr) {
        throw missing_convert_context("Linked data can't be read without the conversion context of a dataset");
    }
    std::shared_ptr<storage::reader> reader = context->links_reader();
    const nd::dtype dtype = column_type.data_type().element_dtype();
    const std::string key(reinterpret_cast<const char*>(text.data()), text.size());
    return reader->read(key, {0, 0}, storage::fetch_options{link_read_priority})
        .then([dtype](base::read_buffer buffer) {
            return impl::background_task([buffer = std::move(buffer), dtype] { return decode_linked(buffer.span(), dtype); });
        });
}

nd::array decode_medical_sample(const nd::array& sample, codecs::compression code) {
    const nd::byte_span bytes = stored_bytes(sample);
    const qen::shape hint = sample.kind() == nd::storage_kind::inline_value ? qen::shape{} : sample.shape();
    return ::chunk_format::decompress_sample(bytes, hint, false, nd::dtype::uint8, code);
}

nd::array decode_segment_mask_sample(const nd::array& sample, nd::dtype dtype, bool in_batch) {
    if (in_batch && sample.dtype() != nd::dtype::bytes) {
        return nd::cast_value(dtype, sample);
    }
    return decode_sample_bytes(sample, dtype);
}

async::promise<nd::array> convert_sequence_output_sample(std::shared_ptr<const type> element, nd::array sample,
                                                         const convert_context* context) {
    if (element->is_link()) {
        return element->decode_samples(std::move(sample), context);
    }
    return element->decode_sample(std::move(sample), context);
}

}  // namespace velari_core
