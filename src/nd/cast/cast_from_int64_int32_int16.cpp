// Casts whose source elements are int64, int32 and int16.
#include "nd/cast/cast_from.ipp"

namespace nd::impl {

template nd::array cast_from<std::int64_t>(cast_request&);
template nd::array cast_from<std::int32_t>(cast_request&);
template nd::array cast_from<std::int16_t>(cast_request&);

}  // namespace nd::impl
