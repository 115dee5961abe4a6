// Shared byte buffers: base::memory_buffer (bytes kept alive by a shared owner, such as a file
// mapping) and base::read_buffer, the read-only bytes every storage read returns. Copies share the
// owner; no operation copies the bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/base/exception.hpp"

namespace base {

// A sub-range that does not lie inside its buffer.
struct buffer_range_error : exception {
    using exception::exception;
};

// Bytes at an address, with the shared owner that keeps them alive.
class memory_buffer {
public:
    memory_buffer() = default;
    memory_buffer(const std::uint8_t* data, std::size_t size, std::shared_ptr<const void> owner)
        : data_(data), size_(size), owner_(std::move(owner)) {}

    const std::uint8_t* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    std::span<const std::uint8_t> span() const noexcept { return {data_, size_}; }
    const std::shared_ptr<const void>& owner() const noexcept { return owner_; }

private:
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::shared_ptr<const void> owner_;
};

// Read-only shared bytes: a span plus the owner that keeps it alive. It is made over a shared byte
// vector, a memory buffer, a type-erased holder or any owner with a span; it may be empty.
// Thread safety: like a shared_ptr, copies may be used from different threads.
class read_buffer {
public:
    // Type-erased owner of bytes that never change while it lives.
    class holder_ {
    public:
        virtual ~holder_();
        virtual std::span<const std::uint8_t> bytes() const = 0;
    };

    read_buffer() = default;
    read_buffer(const std::uint8_t* data, std::size_t size, std::shared_ptr<const void> owner)
        : data_(data), size_(size), owner_(std::move(owner)) {}
    explicit read_buffer(std::shared_ptr<const std::vector<std::uint8_t>> bytes);
    explicit read_buffer(std::shared_ptr<std::vector<std::uint8_t>> bytes)
        : read_buffer(std::shared_ptr<const std::vector<std::uint8_t>>(std::move(bytes))) {}
    explicit read_buffer(std::shared_ptr<const holder_> holder);
    explicit read_buffer(const memory_buffer& buffer) : read_buffer(buffer.data(), buffer.size(), buffer.owner()) {}

    // A buffer that owns a copy of `bytes`.
    static read_buffer copy_of(std::span<const std::uint8_t> bytes);
    // A buffer that owns `text` (moved, not copied).
    static read_buffer from_string(std::string text);

    const std::uint8_t* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    std::span<const std::uint8_t> span() const noexcept { return {data_, size_}; }
    std::string_view string_view() const noexcept { return {reinterpret_cast<const char*>(data_), size_}; }
    const std::shared_ptr<const void>& owner() const noexcept { return owner_; }

    // Bytes [begin, end) sharing this buffer's owner. Throws buffer_range_error unless
    // begin <= end <= size().
    read_buffer subrange(std::size_t begin, std::size_t end) const;

private:
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::shared_ptr<const void> owner_;
};

}  // namespace base
