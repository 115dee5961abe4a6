// Casts whose source elements are float32, float16 and bfloat16.
#include "nd/cast/cast_from.ipp"

namespace nd::impl {

template nd::array cast_from<float>(cast_request&);
template nd::array cast_from<base::float16>(cast_request&);
template nd::array cast_from<base::bfloat16>(cast_request&);

}  // namespace nd::impl
