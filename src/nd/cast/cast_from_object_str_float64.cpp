// Casts whose source elements are object, str and float64.
#include "nd/cast/cast_from.ipp"

namespace nd::impl {

template nd::array cast_from<nd::dict>(cast_request&);
template nd::array cast_from<std::string_view>(cast_request&);
template nd::array cast_from<double>(cast_request&);

}  // namespace nd::impl
