#include "nd/kernels/half.hpp"

#include "nd/kernels/dispatch.hpp"

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace nd::kernels {
namespace {

// The portable loops: the element functions.

void narrow_to_float16_portable(const float* in, float16* out, std::int64_t n) noexcept {
    for (std::int64_t i = 0; i < n; ++i) {
        out[i] = float16::from_float(in[i]);
    }
}

void widen_float16_portable(const float16* in, float* out, std::int64_t n) noexcept {
    for (std::int64_t i = 0; i < n; ++i) {
        out[i] = in[i].to_float();
    }
}

#if defined(__x86_64__) && defined(__GNUC__)
#define VELARI_F16C 1

__attribute__((target("avx2,f16c"))) void narrow_to_float16_f16c(const float* in, float16* out,
                                                                    std::int64_t n) noexcept {
    const __m128i magnitude = _mm_set1_epi16(0x7FFF);
    const __m128i infinity = _mm_set1_epi16(0x7C00);
    const __m128i sign = _mm_set1_epi16(static_cast<short>(0x8000));
    const __m128i canonical_nan = _mm_set1_epi16(0x7E00);
    std::int64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m128i h = _mm256_cvtps_ph(_mm256_loadu_ps(in + i), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
        // A NaN keeps part of its payload here: every NaN becomes 0x7E00 with its sign.
        const __m128i is_nan = _mm_cmpgt_epi16(_mm_and_si128(h, magnitude), infinity);
        const __m128i nan = _mm_or_si128(_mm_and_si128(h, sign), canonical_nan);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_blendv_epi8(h, nan, is_nan));
    }
    narrow_to_float16_portable(in + i, out + i, n - i);
}

__attribute__((target("avx2,f16c"))) void widen_float16_f16c(const float16* in, float* out, std::int64_t n) noexcept {
    const __m256i magnitude = _mm256_set1_epi32(0x7FFF);
    const __m256i infinity = _mm256_set1_epi32(0x7C00);
    const __m256i sign = _mm256_set1_epi32(0x8000);
    const __m256i mantissa = _mm256_set1_epi32(0x3FF);
    const __m256i exponent = _mm256_set1_epi32(0x7F800000);
    std::int64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m128i h = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        const __m256 f = _mm256_cvtph_ps(h);
        // The processor quiets a signalling NaN: NaNs widen bit by bit instead.
        const __m256i h32 = _mm256_cvtepu16_epi32(h);
        const __m256i is_nan = _mm256_cmpgt_epi32(_mm256_and_si256(h32, magnitude), infinity);
        const __m256i nan = _mm256_or_si256(
            _mm256_or_si256(_mm256_slli_epi32(_mm256_and_si256(h32, sign), 16), exponent),
            _mm256_slli_epi32(_mm256_and_si256(h32, mantissa), 13));
        _mm256_storeu_ps(out + i, _mm256_blendv_ps(f, _mm256_castsi256_ps(nan), _mm256_castsi256_ps(is_nan)));
    }
    widen_float16_portable(in + i, out + i, n - i);
}

// F16C is read from CPUID directly: not every compiler's feature builtin knows its name.
bool has_f16c() noexcept {
    static const bool supported = [] {
        unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
        return __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 && (ecx & bit_F16C) != 0 &&
               __builtin_cpu_supports("avx2");
    }();
    return supported;
}
#endif

}  // namespace

void narrow_to_float16(const float* in, float16* out, std::int64_t n) noexcept {
#ifdef VELARI_F16C
    if (has_f16c()) {
        narrow_to_float16_f16c(in, out, n);
        return;
    }
#endif
    narrow_to_float16_portable(in, out, n);
}

void widen_float16(const float16* in, float* out, std::int64_t n) noexcept {
#ifdef VELARI_F16C
    if (has_f16c()) {
        widen_float16_f16c(in, out, n);
        return;
    }
#endif
    widen_float16_portable(in, out, n);
}

VELARI_VECTOR_CLONES void narrow_to_bfloat16(const float* in, bfloat16* out, std::int64_t n) noexcept {
    in_blocks(n, [&](std::int64_t i) { out[i] = bfloat16::from_float(in[i]); });
}

VELARI_VECTOR_CLONES void widen_bfloat16(const bfloat16* in, float* out, std::int64_t n) noexcept {
    in_blocks(n, [&](std::int64_t i) { out[i] = in[i].to_float(); });
}

}  // namespace nd::kernels
