// The asynchronous pieces of reading column values back: the conversion context through which a
// column reaches its dataset, the link loader, the medical and segment-mask tasks and the
// sequence dispatch. type::decode_sample and type::decode_samples start them.
#pragma once

#include "format/types/type.hpp"
#include "nd/array.hpp"
#include "runtime/async/promise.hpp"

#include <functional>
#include <memory>

namespace storage {
class reader;
}  // namespace storage

namespace velari_core {

// What a conversion needs of the dataset it belongs to; the data container implements it.
class convert_context {
public:
    virtual ~convert_context() = default;
    // The reader of linked data.
    virtual std::shared_ptr<storage::reader> links_reader() const = 0;
};

// Read the object a link sample names through the context's links reader and decode it on the
// background queue, the encoding taken from its leading bytes. A null sample throws
// nd::invalid_operation "Null array" and a null context missing_convert_context; read and decode
// errors come through the promise.
async::promise<nd::array> load_link_sample(const type& column_type, const nd::array& sample,
                                           const convert_context* context);

// The body of a medical sample's task: the stored bytes decompressed as `code` (nii, nii.gz, dcm).
nd::array decode_medical_sample(const nd::array& sample, codecs::compression code);

// The body of a segment-mask task: bytes decoded by their leading bytes; in a batch
// (`in_batch`), samples of other dtypes are cast to `dtype` instead.
nd::array decode_segment_mask_sample(const nd::array& sample, nd::dtype dtype, bool in_batch);

// One stored sequence: a sequence of links is resolved as a batch of the element type, any other
// as one sample of it.
async::promise<nd::array> convert_sequence_output_sample(std::shared_ptr<const type> element, nd::array sample,
                                                         const convert_context* context);

namespace impl {
// `body()` as one task on the background queue at the highest priority, its value or error
// delivered through the promise; on the caller's thread when no background queue runs.
async::promise<nd::array> background_task(std::function<nd::array()> body);
}  // namespace impl

}  // namespace velari_core
