#include "format/codecs/lz4.hpp"

#include <lz4.h>
#include <lz4frame.h>

#include <algorithm>
#include <memory>

#include "format/codecs/exception.hpp"

namespace codecs {
namespace {

constexpr std::uint32_t frame_magic = 0x184D2204;
// LZ4 never expands more than 255 times (plus a few bytes of literals).
constexpr std::size_t max_ratio = 255;

std::uint32_t read_le32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

std::size_t expansion_bound(std::size_t compressed) {
    return compressed > std::numeric_limits<std::size_t>::max() / max_ratio - 64
               ? std::numeric_limits<std::size_t>::max()
               : compressed * max_ratio + 64;
}

struct frame_context_deleter {
    void operator()(LZ4F_dctx* context) const { LZ4F_freeDecompressionContext(context); }
};

std::vector<std::uint8_t> decompress_frame(const std::uint8_t* data, std::size_t size,
                                           std::size_t limit) {
    LZ4F_dctx* raw = nullptr;
    if (LZ4F_isError(LZ4F_createDecompressionContext(&raw, LZ4F_VERSION))) {
        throw lz4_error("LZ4 frame decoder could not be created");
    }
    std::unique_ptr<LZ4F_dctx, frame_context_deleter> context(raw);
    std::vector<std::uint8_t> out;
    std::size_t produced = 0;
    std::size_t consumed = 0;
    constexpr std::size_t step = 64 * 1024;
    for (;;) {
        const std::size_t room = std::min(step, limit - produced + 1);
        out.resize(produced + room);
        std::size_t out_size = room;
        std::size_t in_size = size - consumed;
        const std::size_t hint =
            LZ4F_decompress(context.get(), out.data() + produced, &out_size, data + consumed, &in_size, nullptr);
        if (LZ4F_isError(hint)) {
            throw lz4_error("Damaged LZ4 frame at byte {}: {}", consumed, LZ4F_getErrorName(hint));
        }
        produced += out_size;
        consumed += in_size;
        if (produced > limit) {
            throw lz4_error("LZ4 frame expands beyond {} bytes", limit);
        }
        if (hint == 0) {
            break;
        }
        // Input used up while the frame still wants more, and nothing left to flush.
        if (consumed == size && out_size == 0 && in_size == 0) {
            throw lz4_error("Truncated LZ4 frame: {} bytes end inside the frame", size);
        }
    }
    out.resize(produced);
    return out;
}

}  // namespace

std::vector<std::uint8_t> lz4_compress(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return {};
    }
    if (size > lz4_max_input) {
        throw lz4_error("Can't LZ4-compress {} bytes: the largest input is {} bytes", size, lz4_max_input);
    }
    const int bound = LZ4_compressBound(static_cast<int>(size));
    std::vector<std::uint8_t> out(static_cast<std::size_t>(bound) + 4);
    const int written = LZ4_compress_default(reinterpret_cast<const char*>(data),
                                             reinterpret_cast<char*>(out.data() + 4),
                                             static_cast<int>(size), bound);
    if (written <= 0) {
        throw lz4_error("LZ4 compression of {} bytes failed", size);
    }
    out.resize(static_cast<std::size_t>(written) + 4);
    const auto n = static_cast<std::uint32_t>(size);
    out[0] = static_cast<std::uint8_t>(n);
    out[1] = static_cast<std::uint8_t>(n >> 8);
    out[2] = static_cast<std::uint8_t>(n >> 16);
    out[3] = static_cast<std::uint8_t>(n >> 24);
    return out;
}

std::vector<std::uint8_t> lz4_decompress(const std::uint8_t* data, std::size_t size,
                                         std::uint64_t expected, std::size_t max_output) {
    if (expected == 0 || size == 0) {
        return {};
    }
    if (size < 4) {
        throw lz4_error("LZ4 data of {} bytes is shorter than its 4-byte length", size);
    }
    const std::size_t limit = std::min(max_output, expansion_bound(size));
    if (read_le32(data) == frame_magic) {
        return decompress_frame(data, size, limit);
    }
    const std::uint32_t length = read_le32(data);
    if (length > max_output) {
        throw lz4_error("LZ4 block holds {} bytes, more than the {} expected", length, max_output);
    }
    if (length > limit || length > lz4_max_input) {
        throw lz4_error("LZ4 block claims {} bytes, more than its {} compressed bytes can hold", length,
                        size - 4);
    }
    std::vector<std::uint8_t> out(length);
    if (length == 0) {
        return out;
    }
    if (size - 4 > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        throw lz4_error("LZ4 block of {} bytes is too large", size - 4);
    }
    const int got = LZ4_decompress_safe(reinterpret_cast<const char*>(data + 4), reinterpret_cast<char*>(out.data()),
                                        static_cast<int>(size - 4), static_cast<int>(length));
    if (got != static_cast<int>(length)) {
        throw lz4_error("Damaged LZ4 block: {} of {} bytes decoded", got < 0 ? 0 : got, length);
    }
    return out;
}

}  // namespace codecs
