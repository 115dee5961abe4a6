// Casts whose source elements are int8, uint64 and uint32.
#include "nd/cast/cast_from.ipp"

namespace nd::impl {

template nd::array cast_from<std::int8_t>(cast_request&);
template nd::array cast_from<std::uint64_t>(cast_request&);
template nd::array cast_from<std::uint32_t>(cast_request&);

}  // namespace nd::impl
