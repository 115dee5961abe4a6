#include "nd/cast/cast.hpp"

#include "nd/cast/cast_kernel.hpp"

namespace nd {
namespace impl {

void cast_dispatcher(nd::array& result, nd::dtype source, cast_request& request) {
    result = visit_dtype(source, [&]<class S>() { return cast_from<S>(request); });
}

namespace {

// The entry's tests before the dispatcher, in order: true when the array passes through
// unchanged; nd::cannot_cast_dtype for a refused pair.
bool passes_through(nd::dtype source, nd::dtype target) {
    if (target == source) {
        return true;
    }
    if (is_non_numeric(target) || is_non_numeric(source) || source == dtype::unknown || target == dtype::unknown) {
        throw cannot_cast_dtype(dtype_name(source), dtype_name(target));
    }
    return false;
}

}  // namespace
}  // namespace impl

array cast(nd::dtype target, array a) {
    const nd::dtype source = a.dtype();
    if (impl::passes_through(source, target)) {
        return a;
    }
    impl::cast_request request{std::move(a), target};
    array result;
    impl::cast_dispatcher(result, source, request);
    return result;
}

array cast_value(nd::dtype target, array a) {
    if (!a.is_none()) {
        return cast(target, std::move(a));
    }
    if (impl::passes_through(a.dtype(), target)) {
        return a;
    }
    if (!is_numeric(target) || !is_numeric(a.dtype())) {
        throw unknown_dtype();  // codes above 16 on a side
    }
    return make_none_array(target, a.ndim());
}

}  // namespace nd
