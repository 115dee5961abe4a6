#include "runtime/base/buffer.hpp"

#include <cstring>

namespace base {

namespace {

struct string_owner {
    std::string text;
};

}  // namespace

read_buffer::holder_::~holder_() = default;

read_buffer::read_buffer(std::shared_ptr<const std::vector<std::uint8_t>> bytes) {
    if (bytes && !bytes->empty()) {
        data_ = bytes->data();
        size_ = bytes->size();
        owner_ = std::move(bytes);
    }
}

read_buffer::read_buffer(std::shared_ptr<const holder_> holder) {
    if (holder) {
        const auto bytes = holder->bytes();
        data_ = bytes.data();
        size_ = bytes.size();
        owner_ = std::move(holder);
    }
}

read_buffer read_buffer::copy_of(std::span<const std::uint8_t> bytes) {
    return read_buffer(std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.end()));
}

read_buffer read_buffer::from_string(std::string text) {
    if (text.empty()) {
        return {};
    }
    auto owner = std::make_shared<const string_owner>(string_owner{std::move(text)});
    const auto* data = reinterpret_cast<const std::uint8_t*>(owner->text.data());
    const auto size = owner->text.size();
    return {data, size, std::move(owner)};
}

read_buffer read_buffer::subrange(std::size_t begin, std::size_t end) const {
    if (begin > end || end > size_) {
        throw buffer_range_error("Range [{}, {}) lies outside a buffer of {} bytes.", begin, end, size_);
    }
    return {data_ + begin, end - begin, owner_};
}

}  // namespace base
