#include "views/scalar_column.hpp"

#include "views/exception.hpp"

namespace heimdall_common::impl {

template <class T>
std::shared_ptr<scalar_column<T>> scalar_column<T>::make(std::string name, std::vector<T> values) {
    auto owner = std::make_shared<std::vector<T>>(std::move(values));
    const T* data = owner->data();
    const std::uint64_t bytes = owner->size() * sizeof(T);
    return std::make_shared<scalar_column>(std::move(name), data, bytes, std::move(owner));
}

template <class T>
velari_core::type scalar_column<T>::type() const {
    return velari_core::type::generic(nd::type::scalar(nd::dtype_of<T>));
}

template <class T>
const qen::json& scalar_column<T>::metadata() const {
    static const qen::json empty = qen::json::object();
    return empty;
}

template <class T>
std::int64_t scalar_column<T>::sequence_length(std::int64_t) const {
    throw exception("sequence_length is not applicable to non-sequence column.");
}

template <class T>
std::shared_ptr<heimdall::links_info_holder> scalar_column<T>::links_info() const {
    throw exception("Links info is not available for scalar column.");
}

template <class T>
async::promise<nd::array> scalar_column<T>::request_full(heimdall::fetch_options opts) {
    const auto [b, e] = heimdall::normalize_range(0, size(), size());
    return request_range_(b, e, opts);
}

template <class T>
async::promise<nd::array> scalar_column<T>::request_full_bytes(heimdall::fetch_options opts) {
    return request_range_bytes_(0, size(), opts);
}

template <class T>
async::promise<nd::array> scalar_column<T>::request_sample_(std::int64_t row, heimdall::fetch_options) {
    return async::make_fulfilled_promise(nd::array::scalar<T>(data_[row]));
}

template <class T>
async::promise<nd::array> scalar_column<T>::request_range_(std::int64_t begin, std::int64_t end,
                                                          heimdall::fetch_options) {
    const std::int64_t count = count_(begin, end);
    const nd::byte_span bytes(reinterpret_cast<const std::uint8_t*>(data_ + begin),
                              static_cast<std::size_t>(count) * sizeof(T));
    return async::make_fulfilled_promise(
        nd::array::from_shared_data(owner_, bytes, qen::shape{count}, nd::dtype_of<T>));
}

template <class T>
async::promise<nd::array> scalar_column<T>::request_range_shape_(std::int64_t begin, std::int64_t end,
                                                                heimdall::fetch_options opts) {
    const auto [b, e] = heimdall::normalize_range(begin, end, size());
    return request_range_(b, e, opts);
}

template <class T>
async::promise<nd::array> scalar_column<T>::request_bytes_(std::int64_t row, heimdall::fetch_options) {
    const nd::byte_span bytes(reinterpret_cast<const std::uint8_t*>(data_ + row), sizeof(T));
    return async::make_fulfilled_promise(nd::array::from_shared_data(
        owner_, bytes, qen::shape{static_cast<std::int64_t>(sizeof(T))}, nd::dtype::bytes));
}

template <class T>
async::promise<nd::array> scalar_column<T>::request_range_bytes_(std::int64_t begin, std::int64_t end,
                                                                heimdall::fetch_options) {
    const std::int64_t count = count_(begin, end);
    const nd::byte_span bytes(reinterpret_cast<const std::uint8_t*>(data_ + begin),
                              static_cast<std::size_t>(count) * sizeof(T));
    return async::make_fulfilled_promise(nd::array::from_shared_data(
        owner_, bytes, qen::shape{count, static_cast<std::int64_t>(sizeof(T))}, nd::dtype::bytes));
}

template class scalar_column<long long>;
template class scalar_column<float>;

}  // namespace heimdall_common::impl
