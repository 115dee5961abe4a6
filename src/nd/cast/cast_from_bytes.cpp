// Casts whose source elements are bytes.
#include "nd/cast/cast_from.ipp"

namespace nd::impl {

template nd::array cast_from<std::span<const std::uint8_t>>(cast_request&);

}  // namespace nd::impl
