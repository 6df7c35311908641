#include "platform/yuyv.h"

#include <stdexcept>

#include <opencv2/core/hal/intrin.hpp>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define VC_YUYV_AVX2 1
#endif

namespace vcam {
namespace {

// BT.601 coefficients scaled by 219/255 (luma) and 224/255 (chroma) in
// 15-bit fixed point, so that they fit the 16-bit lanes of the vector path;
// scalar and vector paths compute the same integers. Each chroma row sums to
// 0, so grey stays at 128.
constexpr int kYR = 8414, kYG = 16520, kYB = 3208;
constexpr int kUR = -4857, kUG = -9535, kUB = 14392;
constexpr int kVR = 14392, kVG = -12052, kVB = -2340;

inline std::uint8_t luma(int r, int g, int b) {
    return static_cast<std::uint8_t>(16 + ((kYR * r + kYG * g + kYB * b + (1 << 14)) >> 15));
}

// r, g, b are sums over two pixels; >> 16 halves them as well. Right shift
// of a negative value floors in C++20, so + half rounds to nearest.
inline std::uint8_t chroma(int kr, int kg, int kb, int r, int g, int b) {
    return static_cast<std::uint8_t>(128 + ((kr * r + kg * g + kb * b + (1 << 15)) >> 16));
}

void pairs_scalar(const std::uint8_t* s, std::uint8_t* d, int pairs) {
    for (int i = 0; i < pairs; ++i, s += 6, d += 4) {
        const int r = s[0] + s[3], g = s[1] + s[4], b = s[2] + s[5];
        d[0] = luma(s[0], s[1], s[2]);
        d[1] = chroma(kUR, kUG, kUB, r, g, b);
        d[2] = luma(s[3], s[4], s[5]);
        d[3] = chroma(kVR, kVG, kVB, r, g, b);
    }
}

#if CV_SIMD128
using namespace cv;

// k1 * a + k2 * b + add for eight 16-bit lanes, as two halves of int32.
inline void weigh(const v_int16x8& a, const v_int16x8& b, const v_int16x8& k12, v_int32x4& lo,
                  v_int32x4& hi) {
    v_int16x8 z0, z1;
    v_zip(a, b, z0, z1);
    lo = v_dotprod(z0, k12);
    hi = v_dotprod(z1, k12);
}

inline v_int16x8 luma8(const v_int16x8& r, const v_int16x8& g, const v_int16x8& b) {
    static const v_int16x8 krg(kYR, kYG, kYR, kYG, kYR, kYG, kYR, kYG);
    static const v_int16x8 kb1(kYB, 1 << 14, kYB, 1 << 14, kYB, 1 << 14, kYB, 1 << 14);
    const v_int16x8 one = v_setall_s16(1);
    v_int32x4 a0, a1, b0, b1;
    weigh(r, g, krg, a0, a1);
    weigh(b, one, kb1, b0, b1);
    const v_int32x4 base = v_setall_s32(16);
    return v_pack(((a0 + b0) >> 15) + base, ((a1 + b1) >> 15) + base);
}

inline v_int16x8 chroma8(const v_int16x8& r, const v_int16x8& g, const v_int16x8& b,
                         const v_int16x8& krg, const v_int16x8& kb2) {
    const v_int16x8 two = v_setall_s16(2);  // × 2^14: the rounding half, 2^15
    v_int32x4 a0, a1, b0, b1;
    weigh(r, g, krg, a0, a1);
    weigh(b, two, kb2, b0, b1);
    const v_int32x4 base = v_setall_s32(128);
    return v_pack(((a0 + b0) >> 16) + base, ((a1 + b1) >> 16) + base);
}

// Sum of each even/odd pair of bytes.
inline v_int16x8 pair_sums(const v_uint8x16& v) {
    const v_uint16x8 w = v_reinterpret_as_u16(v);
    return v_reinterpret_as_s16((w & v_setall_u16(0xff)) + (w >> 8));
}

// Sixteen pixels (eight pairs) at a time; returns the pairs done.
int pairs_vector(const std::uint8_t* s, std::uint8_t* d, int pairs) {
    static const v_int16x8 kurg(kUR, kUG, kUR, kUG, kUR, kUG, kUR, kUG);
    static const v_int16x8 kub2(kUB, 1 << 14, kUB, 1 << 14, kUB, 1 << 14, kUB, 1 << 14);
    static const v_int16x8 kvrg(kVR, kVG, kVR, kVG, kVR, kVG, kVR, kVG);
    static const v_int16x8 kvb2(kVB, 1 << 14, kVB, 1 << 14, kVB, 1 << 14, kVB, 1 << 14);
    int i = 0;
    for (; i + 8 <= pairs; i += 8, s += 48, d += 32) {
        v_uint8x16 r, g, b;
        v_load_deinterleave(s, r, g, b);
        v_uint16x8 r0, r1, g0, g1, b0, b1;
        v_expand(r, r0, r1);
        v_expand(g, g0, g1);
        v_expand(b, b0, b1);
        const v_uint8x16 y = v_pack_u(
            luma8(v_reinterpret_as_s16(r0), v_reinterpret_as_s16(g0), v_reinterpret_as_s16(b0)),
            luma8(v_reinterpret_as_s16(r1), v_reinterpret_as_s16(g1), v_reinterpret_as_s16(b1)));
        const v_int16x8 rs = pair_sums(r), gs = pair_sums(g), bs = pair_sums(b);
        v_int16x8 uv0, uv1;
        v_zip(chroma8(rs, gs, bs, kurg, kub2), chroma8(rs, gs, bs, kvrg, kvb2), uv0, uv1);
        const v_uint8x16 uv = v_pack_u(uv0, uv1);  // U0 V0 U1 V1 ...
        v_uint8x16 out0, out1;
        v_zip(y, uv, out0, out1);  // Y0 U0 Y1 V0 ...
        v_store(d, out0);
        v_store(d + 16, out1);
    }
    return i;
}
#else
int pairs_vector(const std::uint8_t*, std::uint8_t*, int) { return 0; }
#endif

#ifdef VC_YUYV_AVX2
// The same integers as the scalar path, sixteen pixels at a time with AVX2.
// Each 128-bit lane carries four pixels of its own, spread by a byte shuffle
// to R, G, B, 0 in 16 bits; the permutes at the end put the lanes back in
// order. (libyuv's YUYV conversion rounds its own way, a level off exact
// BT.601 for pure colours, so it is not used here.)
__attribute__((target("avx2"))) inline __m256i pack8(const std::uint8_t* rgb, __m256i ky,
                                                     __m256i ku, __m256i kv) {
    // Pixels 0-3 in the low lane, 4-7 in the high one; each load reads four
    // bytes beyond its pixels, which the caller allows for.
    const __m256i v = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rgb))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(rgb + 12)), 1);
    const __m256i spread01 = _mm256_setr_epi8(0, -1, 1, -1, 2, -1, -1, -1, 3, -1, 4, -1, 5, -1,
                                              -1, -1, 0, -1, 1, -1, 2, -1, -1, -1, 3, -1, 4, -1,
                                              5, -1, -1, -1);
    const __m256i spread23 = _mm256_setr_epi8(6, -1, 7, -1, 8, -1, -1, -1, 9, -1, 10, -1, 11, -1,
                                              -1, -1, 6, -1, 7, -1, 8, -1, -1, -1, 9, -1, 10, -1,
                                              11, -1, -1, -1);
    const __m256i lo = _mm256_shuffle_epi8(v, spread01);  // pixels 0,1 | 4,5
    const __m256i hi = _mm256_shuffle_epi8(v, spread23);  // pixels 2,3 | 6,7
    // Luma: r·kYR + g·kYG and b·kYB per pixel, then the two halves added.
    __m256i y = _mm256_hadd_epi32(_mm256_madd_epi16(lo, ky), _mm256_madd_epi16(hi, ky));
    y = _mm256_add_epi32(_mm256_srai_epi32(_mm256_add_epi32(y, _mm256_set1_epi32(1 << 14)), 15),
                         _mm256_set1_epi32(16));
    // Chroma from the channel sums of each pair of pixels.
    const __m256i s = _mm256_unpacklo_epi64(_mm256_add_epi16(lo, _mm256_bsrli_epi128(lo, 8)),
                                            _mm256_add_epi16(hi, _mm256_bsrli_epi128(hi, 8)));
    __m256i c = _mm256_hadd_epi32(_mm256_madd_epi16(s, ku), _mm256_madd_epi16(s, kv));
    c = _mm256_add_epi32(_mm256_srai_epi32(_mm256_add_epi32(c, _mm256_set1_epi32(1 << 15)), 16),
                         _mm256_set1_epi32(128));
    // Per lane: Y0 Y1 Y2 Y3 U01 U23 V01 V23, reordered to Y0 U01 Y1 V01 ...
    const __m256i bytes =
        _mm256_packus_epi16(_mm256_packs_epi32(y, c), _mm256_setzero_si256());
    const __m256i order = _mm256_setr_epi8(0, 4, 1, 6, 2, 5, 3, 7, -1, -1, -1, -1, -1, -1, -1, -1,
                                           0, 4, 1, 6, 2, 5, 3, 7, -1, -1, -1, -1, -1, -1, -1, -1);
    return _mm256_shuffle_epi8(bytes, order);
}

// Sixteen pixels at a time; returns the pairs done. At least one pair is
// left to the scalar path, so that no load reaches past the row.
__attribute__((target("avx2"))) int pairs_avx2(const std::uint8_t* s, std::uint8_t* d,
                                               int pairs) {
    const __m256i ky = _mm256_setr_epi16(kYR, kYG, kYB, 0, kYR, kYG, kYB, 0, kYR, kYG, kYB, 0,
                                         kYR, kYG, kYB, 0);
    const __m256i ku = _mm256_setr_epi16(kUR, kUG, kUB, 0, kUR, kUG, kUB, 0, kUR, kUG, kUB, 0,
                                         kUR, kUG, kUB, 0);
    const __m256i kv = _mm256_setr_epi16(kVR, kVG, kVB, 0, kVR, kVG, kVB, 0, kVR, kVG, kVB, 0,
                                         kVR, kVG, kVB, 0);
    int i = 0;
    for (; i + 8 < pairs; i += 8, s += 48, d += 32) {
        const __m256i a = pack8(s, ky, ku, kv);
        const __m256i b = pack8(s + 24, ky, ku, kv);
        // a: pixels 0-3 | 4-7, b: 8-11 | 12-15, each in the low half of its lane.
        const __m256i out = _mm256_permute4x64_epi64(_mm256_unpacklo_epi64(a, b), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), out);
    }
    _mm256_zeroupper();
    return i;
}

bool has_avx2() {
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}
#endif

}  // namespace

void rgb_to_yuyv(const cv::Mat& rgb, std::uint8_t* out, std::size_t stride) {
    if (rgb.type() != CV_8UC3 || rgb.dims != 2)
        throw std::invalid_argument("yuyv: input must be 8-bit RGB");
    if (rgb.cols % 2 != 0) throw std::invalid_argument("yuyv: width must be even");
    if (stride < std::size_t(rgb.cols) * 2)
        throw std::invalid_argument("yuyv: stride below 2 x width");
    const int pairs = rgb.cols / 2;
#ifdef VC_YUYV_AVX2
    if (has_avx2()) {
        for (int y = 0; y < rgb.rows; ++y) {
            const std::uint8_t* s = rgb.ptr<std::uint8_t>(y);
            std::uint8_t* d = out + std::size_t(y) * stride;
            const int done = pairs_avx2(s, d, pairs);
            pairs_scalar(s + 6 * done, d + 4 * done, pairs - done);
        }
        return;
    }
#endif
    for (int y = 0; y < rgb.rows; ++y) {
        const std::uint8_t* s = rgb.ptr<std::uint8_t>(y);
        std::uint8_t* d = out + std::size_t(y) * stride;
        const int done = pairs_vector(s, d, pairs);
        pairs_scalar(s + 6 * done, d + 4 * done, pairs - done);
    }
}

}  // namespace vcam
