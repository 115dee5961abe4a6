#include "nd/kernels/similarity.hpp"

#include "nd/kernels/dispatch.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace nd::kernels {
namespace {

constexpr float epsilon = 1e-30f;

inline std::uint64_t load_word(const std::uint8_t* p) noexcept {
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

inline std::uint32_t xor_bits(const std::uint8_t* a, const std::uint8_t* b,
                              std::size_t n) noexcept {
    std::uint32_t c0 = 0, c1 = 0, c2 = 0, c3 = 0;
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        c0 += std::popcount(load_word(a + i) ^ load_word(b + i));
        c1 += std::popcount(load_word(a + i + 8) ^ load_word(b + i + 8));
        c2 += std::popcount(load_word(a + i + 16) ^ load_word(b + i + 16));
        c3 += std::popcount(load_word(a + i + 24) ^ load_word(b + i + 24));
    }
    for (; i + 8 <= n; i += 8) {
        c0 += std::popcount(load_word(a + i) ^ load_word(b + i));
    }
    for (; i < n; ++i) {
        c1 += std::popcount(unsigned(a[i] ^ b[i]));
    }
    return c0 + c1 + c2 + c3;
}

}  // namespace

VELARI_POPCOUNT_CLONES
std::uint64_t hamming_bits(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) noexcept {
    std::uint64_t total = 0;
    // Chunks keep the 32-bit counters far from overflow on any length.
    constexpr std::size_t chunk = std::size_t(1) << 24;
    for (std::size_t start = 0; start < n; start += chunk) {
        total += xor_bits(a + start, b + start, std::min(chunk, n - start));
    }
    return total;
}

VELARI_POPCOUNT_CLONES
void hamming_rows(const std::uint8_t* ref, std::size_t width, const std::uint8_t* rows,
                  std::size_t count, std::uint16_t* out) noexcept {
    for (std::size_t k = 0; k < count; ++k) {
        out[k] = std::uint16_t(xor_bits(rows + k * width, ref, width));
    }
}

namespace {

// Dot product and both sums of squares with `lanes` independent accumulators over the first
// `main` values, the lanes then added from the first to the last.
template <std::size_t Lanes>
struct lane_sums {
    float dot = 0, aa = 0, bb = 0;
};

template <std::size_t Lanes>
inline lane_sums<Lanes> sums_in_lanes(const float* a, const float* b, std::size_t main) noexcept {
    float dot[Lanes] = {}, aa[Lanes] = {}, bb[Lanes] = {};
    for (std::size_t i = 0; i < main; i += Lanes) {
        for (std::size_t j = 0; j < Lanes; ++j) {
            const float x = a[i + j];
            const float y = b[i + j];
            const float xy = x * y;
            const float xx = x * x;
            const float yy = y * y;
            dot[j] += xy;
            aa[j] += xx;
            bb[j] += yy;
        }
    }
    lane_sums<Lanes> s;
    for (std::size_t j = 0; j < Lanes; ++j) {
        s.dot += dot[j];
        s.aa += aa[j];
        s.bb += bb[j];
    }
    return s;
}

struct plain_sums {
    float dot = 0, aa = 0, bb = 0;
};

inline plain_sums sums_plain(const float* a, const float* b, std::size_t n) noexcept {
    plain_sums s;
    for (std::size_t i = 0; i < n; ++i) {
        const float xy = a[i] * b[i];
        const float xx = a[i] * a[i];
        const float yy = b[i] * b[i];
        s.dot += xy;
        s.aa += xx;
        s.bb += yy;
    }
    return s;
}

inline float rest_norm(float main_norm, float rest_squares) noexcept {
    const float r = std::sqrt(rest_squares) + epsilon;
    const float m2 = main_norm * main_norm;
    const float r2 = r * r;
    return std::sqrt(m2 + r2) + epsilon;
}

}  // namespace

VELARI_VECTOR_CLONES
float cosine_step16(const float* a, const float* b, std::int32_t length) noexcept {
    const auto s = sums_in_lanes<16>(a, b, std::size_t(std::max(length, 0)));
    return (s.dot / (std::sqrt(s.aa) + epsilon)) / (std::sqrt(s.bb) + epsilon);
}

VELARI_VECTOR_CLONES
float cosine_step4(const float* a, const float* b, std::int32_t length) noexcept {
    const auto s = sums_in_lanes<4>(a, b, std::size_t(std::max(length, 0)));
    return (s.dot / std::sqrt(s.aa + epsilon)) / std::sqrt(s.bb + epsilon);
}

VELARI_VECTOR_CLONES
float cosine_step16_rest(const float* a, const float* b, std::int32_t length) noexcept {
    const std::size_t n = std::size_t(std::max(length, 0));
    const std::size_t main = n / 16 * 16;
    const auto s = sums_in_lanes<16>(a, b, main);
    const auto r = sums_plain(a + main, b + main, n - main);
    const float na = rest_norm(std::sqrt(s.aa) + epsilon, r.aa);
    const float nb = rest_norm(std::sqrt(s.bb) + epsilon, r.bb);
    return ((s.dot + r.dot) / na) / nb;
}

float cosine_step4_rest(const float* a, const float* b, std::int32_t length) noexcept {
    const std::size_t n = std::size_t(std::max(length, 0));
    const std::size_t main = n / 4 * 4;
    const auto s = sums_in_lanes<4>(a, b, main);
    const auto r = sums_plain(a + main, b + main, n - main);
    const float na = rest_norm(std::sqrt(s.aa + epsilon), r.aa);
    const float nb = rest_norm(std::sqrt(s.bb + epsilon), r.bb);
    return ((s.dot + r.dot) / na) / nb;
}

float cosine_plain(const float* a, const float* b, std::int32_t length) noexcept {
    if (length <= 0) {
        return 0;
    }
    const auto s = sums_plain(a, b, std::size_t(length));
    return (s.dot / (std::sqrt(s.aa) + epsilon)) / (std::sqrt(s.bb) + epsilon);
}

cosine_kernel cosine_kernel_for(std::int32_t length) noexcept {
    if (length <= 0) {
        return cosine_plain;
    }
    if (length % 16 == 0) {
        return cosine_step16;
    }
    if (length % 4 == 0) {
        return cosine_step4;
    }
    if (length > 16) {
        return cosine_step16_rest;
    }
    if (length >= 5) {
        return cosine_step4_rest;
    }
    return cosine_plain;
}

std::vector<std::uint8_t> binary_quantize_bits(const float* values, std::size_t count) {
    std::vector<std::uint8_t> out(count / 8);
    for (std::size_t k = 0; k < out.size(); ++k) {
        unsigned byte = 0;
        for (unsigned j = 0; j < 8; ++j) {
            const std::uint32_t bits = std::bit_cast<std::uint32_t>(values[8 * k + j]);
            byte |= ((~bits >> 31) & 1u) << (7 - j);
        }
        out[k] = std::uint8_t(byte);
    }
    return out;
}

void pool_rows32(const float* x, std::size_t rows, std::size_t dim, float* out) noexcept {
    const std::size_t group = rows / 32;
    const float divisor = float(group);
    std::fill_n(out, 32 * dim, 0.0f);
    for (std::size_t k = 0; k < 32; ++k) {
        float* o = out + k * dim;
        // Each column is summed down its run of rows in row order; walking the rows outside
        // keeps that order per column and reads memory sequentially.
        for (std::size_t j = 0; j < group; ++j) {
            const float* row = x + (k * group + j) * dim;
            for (std::size_t c = 0; c < dim; ++c) {
                o[c] += row[c];
            }
        }
        for (std::size_t c = 0; c < dim; ++c) {
            o[c] /= divisor;
        }
    }
}

float maxsim(const float* query, std::size_t query_rows, const float* document,
             std::size_t document_rows, std::int32_t length) noexcept {
    const cosine_kernel kernel = cosine_kernel_for(length);
    const std::size_t width = std::size_t(std::max(length, 0));
    float score = 0;
    for (std::size_t i = 0; i < query_rows; ++i) {
        float best = 0;
        for (std::size_t j = 0; j < document_rows; ++j) {
            const float s = kernel(query + i * width, document + j * width, length);
            best = s > best ? s : best;
        }
        score += best;
    }
    return score;
}

namespace {

struct four_lanes {
    float dot = 0, squares = 0;
};

inline float four_lane_sum(const float* a, const float* b) noexcept {
    float lanes[4] = {};
    for (std::size_t i = 0; i < 128; i += 4) {
        for (std::size_t j = 0; j < 4; ++j) {
            const float p = a[i + j] * b[i + j];
            lanes[j] += p;
        }
    }
    return ((lanes[0] + lanes[1]) + lanes[2]) + lanes[3];
}

}  // namespace

VELARI_VECTOR_CLONES
float maxsim_float_128(const float* query, std::size_t query_rows, const float* document,
                       std::size_t document_rows) {
    std::vector<float> document_norms(document_rows);
    for (std::size_t j = 0; j < document_rows; ++j) {
        const float* d = document + j * 128;
        document_norms[j] = std::sqrt(four_lane_sum(d, d)) + epsilon;
    }
    float score = 0;
    for (std::size_t i = 0; i < query_rows; ++i) {
        const float* q = query + i * 128;
        const float query_norm = std::sqrt(four_lane_sum(q, q)) + epsilon;
        float best = 0;
        for (std::size_t j = 0; j < document_rows; ++j) {
            const float s = (four_lane_sum(q, document + j * 128) / query_norm) / document_norms[j];
            best = s > best ? s : best;
        }
        score += best;
    }
    return score;
}

VELARI_POPCOUNT_CLONES
float maxsim_binary_128(const std::uint8_t* query, std::size_t query_rows,
                        const std::uint8_t* document, std::size_t document_rows) noexcept {
    float score = 0;
    if (document_rows == 0) {
        return score;
    }
    for (std::size_t i = 0; i < query_rows; ++i) {
        const std::uint64_t q0 = load_word(query + i * 16);
        const std::uint64_t q1 = load_word(query + i * 16 + 8);
        unsigned least = 128;
        for (std::size_t j = 0; j < document_rows; ++j) {
            const std::uint8_t* d = document + j * 16;
            const unsigned h = unsigned(std::popcount(q0 ^ load_word(d)) +
                                        std::popcount(q1 ^ load_word(d + 8)));
            least = h < least ? h : least;
        }
        const float term = float(least) * -0.0078125f;
        score += term + 1.0f;
    }
    return score;
}

}  // namespace nd::kernels
