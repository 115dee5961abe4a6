// Casts whose source elements are uint16, uint8 and bool.
#include "nd/cast/cast_from.ipp"

namespace nd::impl {

template nd::array cast_from<std::uint16_t>(cast_request&);
template nd::array cast_from<std::uint8_t>(cast_request&);
template nd::array cast_from<bool>(cast_request&);

}  // namespace nd::impl
