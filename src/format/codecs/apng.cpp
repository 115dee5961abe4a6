#include "format/codecs/apng.hpp"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include "format/codecs/log.hpp"

namespace codecs {
namespace {

// A canvas larger than the compressed bytes could fill, or a frame stack past this size, ends
// the walk instead of allocating it.
constexpr std::uint64_t max_inflation = 1100;
constexpr std::uint64_t max_stack_bytes = std::uint64_t{1} << 31;

struct frame {
    std::vector<std::uint8_t> pixels;  // RGBA, width × 4 bytes per row
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

std::uint32_t be32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}
void put_be32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24), p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8), p[3] = static_cast<std::uint8_t>(v);
}

void on_error(png_structp png, png_const_charp message) {
    char line[256];
    std::snprintf(line, sizeof line, "libpng: %s", message);
    impl::log(impl::log_level::debug, line);
    png_longjmp(png, 1);
}
void on_warning(png_structp, png_const_charp) {}

void on_info(png_structp png, png_infop info) {
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
}

void on_row(png_structp png, png_bytep row, png_uint_32 row_number, int) {
    auto* f = static_cast<frame*>(png_get_progressive_ptr(png));
    if (row != nullptr && row_number < f->height) {
        png_progressive_combine_row(png, f->pixels.data() + std::size_t{row_number} * f->width * 4, row);
    }
}

// One frame's progressive reader. Every call returns false after a libpng error, which also
// destroys the reader.
class frame_reader {
public:
    ~frame_reader() { reset(); }

    void reset() {
        if (png_ != nullptr) {
            png_destroy_read_struct(&png_, &info_, nullptr);
        }
        png_ = nullptr;
        info_ = nullptr;
    }

    bool begin(frame& target, const std::vector<std::uint8_t>& header,
               const std::vector<std::vector<std::uint8_t>>* saved) {
        reset();
        png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, on_error, on_warning);
        if (png_ == nullptr || (info_ = png_create_info_struct(png_)) == nullptr) {
            reset();
            return false;
        }
        png_set_crc_action(png_, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
        png_set_progressive_read_fn(png_, &target, on_info, on_row, nullptr);
        static const std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
        if (!feed(signature, 8) || !feed(header.data(), header.size())) {
            return false;
        }
        if (saved != nullptr) {
            for (const auto& chunk : *saved) {
                if (!feed(chunk.data(), chunk.size())) {
                    return false;
                }
            }
        }
        return true;
    }

    bool feed(const std::uint8_t* bytes, std::size_t count) {
        if (png_ == nullptr) {
            return false;
        }
        if (!process(bytes, count)) {
            reset();
            return false;
        }
        return true;
    }

    bool end() {
        static const std::uint8_t iend[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
        const bool ok = feed(iend, sizeof iend);
        reset();
        return ok;
    }

private:
    bool process(const std::uint8_t* bytes, std::size_t count) {
        if (setjmp(png_jmpbuf(png_))) {
            return false;
        }
        png_process_data(png_, info_, const_cast<png_bytep>(bytes), count);
        return true;
    }

    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
};

void compose(std::vector<std::uint8_t>& canvas, std::uint32_t canvas_width, const frame& f, int blend,
             std::uint32_t x, std::uint32_t y) {
    for (std::uint32_t i = 0; i < f.height; ++i) {
        const std::uint8_t* src = f.pixels.data() + std::size_t{i} * f.width * 4;
        std::uint8_t* dst = canvas.data() + (std::size_t{y + i} * canvas_width + x) * 4;
        if (blend == 0) {
            std::memcpy(dst, src, std::size_t{f.width} * 4);
            continue;
        }
        for (std::uint32_t k = 0; k < f.width; ++k, src += 4, dst += 4) {
            const unsigned sa = src[3];
            const unsigned da = dst[3];
            if (sa == 0) {
                continue;
            }
            if (sa == 255 || da == 0) {
                std::memcpy(dst, src, 4);
                continue;
            }
            const unsigned u = sa * 255;
            const unsigned v = (255 - sa) * da;
            const unsigned a = u + v;
            for (int c = 0; c < 3; ++c) {
                dst[c] = static_cast<std::uint8_t>((src[c] * u + dst[c] * v) / a);
            }
            dst[3] = static_cast<std::uint8_t>(a / 255);
        }
    }
}

bool is_letter(std::uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

image_bytes apng_decode(const std::uint8_t* data, std::size_t size) noexcept {
    try {
        static const std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
        if (size < 33 || std::memcmp(data, signature, 8) != 0 || be32(data + 8) != 13 ||
            std::memcmp(data + 12, "IHDR", 4) != 0) {
            return {};
        }
        const std::uint32_t width = be32(data + 16);
        const std::uint32_t height = be32(data + 20);
        const std::uint64_t area = std::uint64_t{width} * height;
        if (area == 0 || area * 4 > (static_cast<std::uint64_t>(size) + 1024) * max_inflation) {
            return {};
        }
        std::vector<std::uint8_t> header(data + 8, data + 33);
        std::vector<std::vector<std::uint8_t>> saved;
        std::vector<std::uint8_t> canvas(area * 4, 0);
        std::vector<std::uint8_t> next(area * 4, 0);
        std::vector<std::vector<std::uint8_t>> reds;  // the red samples of every collected canvas

        frame current;
        current.width = width;
        current.height = height;
        current.pixels.assign(area * 4, 0);
        std::uint32_t x0 = 0, y0 = 0;
        int dispose = 0, blend = 0;
        std::size_t skip = 0;
        bool seen_idat = false, animated = false, seen_actl = false;
        frame_reader reader;
        bool walking = reader.begin(current, header, nullptr);

        auto finish_frame = [&]() -> bool {
            if (!reader.end()) {
                return false;
            }
            if (reds.size() * area >= max_stack_bytes) {
                impl::log(impl::log_level::warning, "Animated PNG has more frames than the engine stacks");
                return false;
            }
            if (dispose == 2) {
                next = canvas;
            }
            compose(canvas, width, current, blend, x0, y0);
            std::vector<std::uint8_t> red(area);
            for (std::uint64_t p = 0; p < area; ++p) {
                red[p] = canvas[p * 4];
            }
            reds.push_back(std::move(red));
            if (dispose != 2) {
                next = canvas;
                if (dispose == 1) {
                    for (std::uint32_t r = y0; r < y0 + current.height; ++r) {
                        std::memset(next.data() + (std::size_t{r} * width + x0) * 4, 0, std::size_t{current.width} * 4);
                    }
                }
            }
            canvas.swap(next);
            return true;
        };

        std::vector<std::uint8_t> work;
        std::size_t position = 33;
        while (walking && position + 12 <= size) {
            const std::uint32_t length = be32(data + position);
            if (length > size - position - 12) {
                break;
            }
            work.assign(data + position, data + position + length + 12);
            position += std::size_t{length} + 12;
            const std::uint8_t* type = work.data() + 4;
            if (std::memcmp(type, "acTL", 4) == 0 && !seen_idat && !seen_actl) {
                animated = seen_actl = true;
                skip = 1;
            } else if (std::memcmp(type, "fcTL", 4) == 0 && !(seen_idat && !seen_actl)) {
                if (length < 26) {
                    break;
                }
                if (seen_idat && !finish_frame()) {
                    break;
                }
                const std::uint32_t w = be32(work.data() + 12), h = be32(work.data() + 16);
                const std::uint32_t x = be32(work.data() + 20), y = be32(work.data() + 24);
                if (w == 0 || h == 0 || x > width || y > height || w > width - x || h > height - y) {
                    break;  // a frame outside the canvas
                }
                x0 = x, y0 = y;
                dispose = work[32];
                blend = work[33];
                if (seen_idat) {
                    put_be32(header.data() + 8, w);
                    put_be32(header.data() + 12, h);
                    current.width = w;
                    current.height = h;
                    current.pixels.assign(std::size_t{w} * h * 4, 0);
                    if (!reader.begin(current, header, &saved)) {
                        break;
                    }
                } else {
                    skip = 0;
                    if (w != width || h != height) {
                        break;  // the default image covers the canvas
                    }
                }
                if (reds.size() == skip) {
                    blend = 0;
                    if (dispose == 2) {
                        dispose = 1;
                    }
                }
            } else if (std::memcmp(type, "IDAT", 4) == 0) {
                seen_idat = true;
                if (!reader.feed(work.data(), work.size())) {
                    break;
                }
            } else if (std::memcmp(type, "fdAT", 4) == 0 && animated) {
                if (length < 4) {
                    break;
                }
                put_be32(work.data() + 4, length - 4);
                std::memcpy(work.data() + 8, "IDAT", 4);
                if (!reader.feed(work.data() + 4, work.size() - 4)) {
                    break;
                }
            } else if (std::memcmp(type, "IEND", 4) == 0) {
                if (seen_idat) {
                    finish_frame();
                }
                break;
            } else {
                if (!std::all_of(type, type + 4, is_letter)) {
                    break;
                }
                if (!seen_idat) {
                    if (!reader.feed(work.data(), work.size())) {
                        break;
                    }
                    saved.push_back(work);
                }
            }
        }
        if (reds.empty()) {
            return {};
        }
        image_bytes out;
        out.width = width;
        out.height = height;
        const std::size_t frames = reds.size();
        out.data.resize(area * frames);
        for (std::size_t f = 0; f < frames; ++f) {
            for (std::uint64_t p = 0; p < area; ++p) {
                out.data[p * frames + f] = reds[f][p];
            }
        }
        return out;
    } catch (const std::exception& e) {
        impl::log(impl::log_level::warning, e.what());
        return {};
    }
}

}  // namespace codecs
