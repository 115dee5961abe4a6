// Every 16-bit pattern and every float32 pattern through the element conversions and the bulk
// loops, against references computed independently (exact values in double, and the
// processor's half-precision conversion as the oracle for non-NaN float16 results).
#include "nd/kernels/half.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

using base::bfloat16;
using base::float16;

bool is_float16_nan(std::uint16_t h) { return (h & 0x7C00) == 0x7C00 && (h & 0x3FF) != 0; }
bool is_bfloat16_nan(std::uint16_t b) { return (b & 0x7F80) == 0x7F80 && (b & 0x7F) != 0; }

// The value of a float16 pattern from its fields (NaNs excluded).
double float16_value(std::uint16_t h) {
    const int exponent = (h >> 10) & 0x1F;
    const int mantissa = h & 0x3FF;
    const double sign = (h & 0x8000) ? -1.0 : 1.0;
    if (exponent == 0x1F) return sign * INFINITY;
    if (exponent == 0) return sign * std::ldexp(mantissa, -24);
    return sign * std::ldexp(1024 + mantissa, exponent - 25);
}

double bfloat16_value(std::uint16_t b) {
    const int exponent = (b >> 7) & 0xFF;
    const int mantissa = b & 0x7F;
    const double sign = (b & 0x8000) ? -1.0 : 1.0;
    if (exponent == 0xFF) return sign * INFINITY;
    if (exponent == 0) return sign * std::ldexp(mantissa, -133);
    return sign * std::ldexp(128 + mantissa, exponent - 134);
}

// Nearest bfloat16 of a float32 pattern, ties to even, by comparing exact distances in double.
std::uint16_t reference_bfloat16(std::uint32_t bits) {
    const float x = std::bit_cast<float>(bits);
    if (std::isnan(x)) return static_cast<std::uint16_t>(((bits >> 16) & 0x8000) | 0x7FC0);
    const auto low = static_cast<std::uint16_t>(bits >> 16);  // toward zero
    if ((bits & 0xFFFF) == 0 || std::isinf(x)) return low;
    const auto high = static_cast<std::uint16_t>(low + 1);  // away from zero; may be infinity
    const auto value = [](std::uint16_t b) {
        return std::fabs(static_cast<double>(std::bit_cast<float>(std::uint32_t{b} << 16)));
    };
    const double magnitude = std::fabs(static_cast<double>(x));
    const double low_value = value(low);
    const double high_value = (high & 0x7FFF) == 0x7F80 ? 0x1p128 : value(high);
    const double below = magnitude - low_value, above = high_value - magnitude;
    if (below != above) return below < above ? low : high;
    return (low & 1) == 0 ? low : high;
}

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("f16c"))) std::uint16_t processor_float16(float x) {
    return static_cast<std::uint16_t>(_cvtss_sh(x, _MM_FROUND_TO_NEAREST_INT));
}
// The processor's conversion of n floats, eight at a time (n a multiple of 8).
__attribute__((target("avx,f16c"))) void processor_float16(const float* in, std::uint16_t* out, std::size_t n) {
    for (std::size_t i = 0; i < n; i += 8) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm256_cvtps_ph(_mm256_loadu_ps(in + i), _MM_FROUND_TO_NEAREST_INT));
    }
}
bool has_f16c() { return __builtin_cpu_supports("avx") && __builtin_cpu_supports("f16c"); }
#else
std::uint16_t processor_float16(float) { return 0; }
void processor_float16(const float*, std::uint16_t*, std::size_t) {}
bool has_f16c() { return false; }
#endif

// The nearest float16 with NaNs made canonical; `processor` is the processor's result for bits.
std::uint16_t reference_float16(std::uint32_t bits, std::uint16_t processor) {
    if (std::isnan(std::bit_cast<float>(bits))) return static_cast<std::uint16_t>(((bits >> 16) & 0x8000) | 0x7E00);
    return processor;
}

std::uint16_t reference_float16(std::uint32_t bits) {
    return reference_float16(bits, processor_float16(std::bit_cast<float>(bits)));
}

TEST(f16_exhaustive, every_16_bit_pattern_widens_exactly_and_narrows_back) {
    for (std::uint32_t p = 0; p < 0x10000; ++p) {
        const auto h = static_cast<std::uint16_t>(p);
        const std::uint32_t half_widened = std::bit_cast<std::uint32_t>(float16::from_bits(h).to_float());
        const std::uint32_t bf_widened = std::bit_cast<std::uint32_t>(bfloat16::from_bits(h).to_float());
        if (is_float16_nan(h)) {
            // Bit by bit: the payload stays, a signalling NaN stays signalling.
            ASSERT_EQ(half_widened, (std::uint32_t{h & 0x8000u} << 16) | 0x7F800000u | (std::uint32_t{h & 0x3FFu} << 13)) << p;
            ASSERT_EQ(float16::from_float(std::bit_cast<float>(half_widened)).bits, (h & 0x8000) | 0x7E00) << p;
        } else {
            ASSERT_EQ(static_cast<double>(std::bit_cast<float>(half_widened)), float16_value(h)) << p;
            ASSERT_EQ(std::signbit(std::bit_cast<float>(half_widened)), (h & 0x8000) != 0) << p;
            ASSERT_EQ(float16::from_float(std::bit_cast<float>(half_widened)).bits, h) << p;
        }
        ASSERT_EQ(bf_widened, std::uint32_t{h} << 16) << p;
        if (is_bfloat16_nan(h)) {
            ASSERT_EQ(bfloat16::from_float(std::bit_cast<float>(bf_widened)).bits, (h & 0x8000) | 0x7FC0) << p;
        } else {
            ASSERT_EQ(static_cast<double>(std::bit_cast<float>(bf_widened)), bfloat16_value(h)) << p;
            ASSERT_EQ(bfloat16::from_float(std::bit_cast<float>(bf_widened)).bits, h) << p;
        }
    }
}

TEST(f16_exhaustive, float16_and_bfloat16_convert_into_each_other) {
    if (!has_f16c()) GTEST_SKIP() << "no half-precision conversion instructions to check against";
    for (std::uint32_t p = 0; p < 0x10000; ++p) {
        const auto h = static_cast<std::uint16_t>(p);
        const nd::cast_conversion<float16, bfloat16> to_bfloat16;
        const nd::cast_conversion<bfloat16, float16> to_float16;
        ASSERT_EQ(to_bfloat16(float16::from_bits(h)).bits,
                  reference_bfloat16(std::bit_cast<std::uint32_t>(static_cast<float>(float16_value(h)))) |
                      (is_float16_nan(h) ? ((h & 0x8000) | 0x7FC0) : 0))
            << p;
        const std::uint32_t widened = std::uint32_t{h} << 16;
        ASSERT_EQ(to_float16(bfloat16::from_bits(h)).bits, reference_float16(widened)) << p;
    }
}

TEST(f16_exhaustive, bulk_loops_widen_as_the_element_functions) {
    std::vector<std::uint16_t> patterns(0x10000 + 5);
    for (std::size_t i = 0; i < patterns.size(); ++i) patterns[i] = static_cast<std::uint16_t>(i * 40503u);
    for (std::uint32_t p = 0; p < 0x10000; ++p) patterns[p] = static_cast<std::uint16_t>(p);
    std::vector<float> out(patterns.size());
    // An odd count and an unaligned start exercise the tails of the vector loops.
    for (const std::size_t start : {std::size_t{0}, std::size_t{3}}) {
        const std::int64_t n = static_cast<std::int64_t>(patterns.size() - start);
        nd::kernels::widen_float16(reinterpret_cast<const float16*>(patterns.data() + start), out.data(), n);
        for (std::int64_t i = 0; i < n; ++i) {
            ASSERT_EQ(std::bit_cast<std::uint32_t>(out[i]),
                      std::bit_cast<std::uint32_t>(float16::from_bits(patterns[start + i]).to_float()))
                << patterns[start + i];
        }
        nd::kernels::widen_bfloat16(reinterpret_cast<const bfloat16*>(patterns.data() + start), out.data(), n);
        for (std::int64_t i = 0; i < n; ++i) {
            ASSERT_EQ(std::bit_cast<std::uint32_t>(out[i]), std::uint32_t{patterns[start + i]} << 16);
        }
    }
}

// Every float32 pattern narrowed to both 16-bit formats: the element functions against the
// references, and the bulk loops against the element functions. Spread over threads; the
// sanitizer builds check every 31st pattern.
TEST(f16_exhaustive, every_float32_pattern_narrows_to_the_nearest_16_bit_value) {
    if (!has_f16c()) GTEST_SKIP() << "no half-precision conversion instructions to check against";
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    constexpr std::uint64_t stride = 31;
#else
    constexpr std::uint64_t stride = 1;
#endif
    constexpr std::uint64_t total = std::uint64_t{1} << 32;
    constexpr std::uint64_t chunk = std::uint64_t{1} << 16;  // patterns (before striding) per task
    std::atomic<std::uint64_t> next{0};
    std::atomic<std::uint64_t> failures{0};
    std::mutex first_mutex;
    std::string first;
    const auto work = [&] {
        std::vector<float> in(chunk);
        std::vector<float16> halves(chunk);
        std::vector<bfloat16> brains(chunk);
        std::vector<std::uint16_t> oracle(chunk);
        for (;;) {
            const std::uint64_t begin = next.fetch_add(chunk);
            if (begin >= total) return;
            std::size_t n = 0;
            for (std::uint64_t p = begin; p < begin + chunk; p += stride) {
                in[n++] = std::bit_cast<float>(static_cast<std::uint32_t>(p));
            }
            while (n % 8 != 0) in[n++] = 0.0f;
            processor_float16(in.data(), oracle.data(), n);
            nd::kernels::narrow_to_float16(in.data(), halves.data(), static_cast<std::int64_t>(n));
            nd::kernels::narrow_to_bfloat16(in.data(), brains.data(), static_cast<std::int64_t>(n));
            for (std::size_t i = 0; i < n; ++i) {
                const auto bits = std::bit_cast<std::uint32_t>(in[i]);
                const std::uint16_t half = float16::from_float(in[i]).bits;
                const std::uint16_t brain = bfloat16::from_float(in[i]).bits;
                if (half != reference_float16(bits, oracle[i]) || brain != reference_bfloat16(bits) || halves[i].bits != half ||
                    brains[i].bits != brain) {
                    if (failures.fetch_add(1) == 0) {
                        const std::lock_guard lock(first_mutex);
                        first = std::to_string(bits);
                    }
                }
            }
        }
    };
    const unsigned count = std::clamp(std::thread::hardware_concurrency(), 1u, 16u);
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < count; ++t) threads.emplace_back(work);
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0u) << "first failing float32 pattern " << first;
}

}  // namespace
