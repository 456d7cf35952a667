#include "presentation/color/convert.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace telvo::presentation::color {

namespace {

// The bytes a picture of `rows` rows of `row_bytes` needs with `stride`.
bool holds(std::span<const std::uint8_t> source, std::size_t stride, std::size_t row_bytes, std::size_t rows) {
  if (rows == 0 || row_bytes == 0) return true;
  if (stride < row_bytes) return false;
  return source.size() >= stride * (rows - 1) + row_bytes;
}

common::Result<void> too_small() { return common::fail("Picture is smaller than its stated size"); }

std::uint8_t luma_of(const std::uint8_t* px) {
  unsigned b = px[0];
  unsigned g = px[1];
  unsigned r = px[2];
  return static_cast<std::uint8_t>(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
}

// Floor division by 256 of a signed value (C++20 shifts negative values
// arithmetically).
constexpr int floor_256(int value) { return value >> 8; }
static_assert(floor_256(-1) == -1 && floor_256(-256) == -1 && floor_256(-257) == -2 && floor_256(255) == 0);

std::uint8_t clamp_byte(int value) { return static_cast<std::uint8_t>(std::clamp(value, 0, 255)); }

#if defined(__SSE2__)
// The luma of 8 pixels (32 bytes of BGRA) in 16-bit lanes.
__m128i luma8(const std::uint8_t* px) {
  const __m128i byte = _mm_set1_epi32(0xff);
  __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px));
  __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px + 16));
  __m128i b = _mm_packs_epi32(_mm_and_si128(lo, byte), _mm_and_si128(hi, byte));
  __m128i g = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(lo, 8), byte), _mm_and_si128(_mm_srli_epi32(hi, 8), byte));
  __m128i r = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(lo, 16), byte), _mm_and_si128(_mm_srli_epi32(hi, 16), byte));
  __m128i sum = _mm_mullo_epi16(r, _mm_set1_epi16(66));
  sum = _mm_add_epi16(sum, _mm_add_epi16(_mm_slli_epi16(g, 7), g));
  sum = _mm_add_epi16(sum, _mm_mullo_epi16(b, _mm_set1_epi16(25)));
  sum = _mm_add_epi16(sum, _mm_set1_epi16(128));
  return _mm_srli_epi16(sum, 8);
}
#endif

// Luma of one row: 16 pixels at a time where the vector unit allows, then
// one at a time; both give the same bytes.
void luma_row(const std::uint8_t* px, std::uint32_t width, std::uint8_t* out) {
  std::uint32_t x = 0;
#if defined(__SSE2__)
  const __m128i sixteen = _mm_set1_epi8(16);
  for (; x + 16 <= width; x += 16) {
    __m128i y = _mm_packus_epi16(luma8(px + 4 * x), luma8(px + 4 * x + 32));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_add_epi8(y, sixteen));
  }
#endif
  for (; x < width; ++x) out[x] = luma_of(px + 4 * x);
}

void chroma_pair(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* pair) {
  int blue = (a[0] + a[4] + b[0] + b[4]) >> 2;
  int green = (a[1] + a[5] + b[1] + b[5]) >> 2;
  int red = (a[2] + a[6] + b[2] + b[6]) >> 2;
  pair[0] = static_cast<std::uint8_t>(128 + floor_256(112 * blue - 74 * green - 38 * red + 128));
  pair[1] = static_cast<std::uint8_t>(128 + floor_256(112 * red - 94 * green - 18 * blue + 128));
}

#if defined(__SSE2__)
// The truncated B, G, R, A means of two 2 x 2 blocks (4 pixels of each
// row) in 16-bit lanes.
__m128i block_means(const std::uint8_t* top, const std::uint8_t* bottom) {
  const __m128i zero = _mm_setzero_si128();
  __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(top));
  __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bottom));
  __m128i lo = _mm_add_epi16(_mm_unpacklo_epi8(t, zero), _mm_unpacklo_epi8(b, zero));
  __m128i hi = _mm_add_epi16(_mm_unpackhi_epi8(t, zero), _mm_unpackhi_epi8(b, zero));
  lo = _mm_add_epi16(lo, _mm_srli_si128(lo, 8));
  hi = _mm_add_epi16(hi, _mm_srli_si128(hi, 8));
  return _mm_srli_epi16(_mm_unpacklo_epi64(lo, hi), 2);
}

// Cb, Cr, Cb, Cr of two blocks as 32-bit lanes.
__m128i block_chroma(__m128i means) {
  const __m128i cb_weights = _mm_setr_epi16(112, -74, -38, 0, 112, -74, -38, 0);
  const __m128i cr_weights = _mm_setr_epi16(-18, -94, 112, 0, -18, -94, 112, 0);
  const __m128i even = _mm_setr_epi32(-1, 0, -1, 0);
  __m128i cb = _mm_madd_epi16(means, cb_weights);
  __m128i cr = _mm_madd_epi16(means, cr_weights);
  cb = _mm_add_epi32(cb, _mm_shuffle_epi32(cb, _MM_SHUFFLE(2, 3, 0, 1)));
  cr = _mm_add_epi32(cr, _mm_shuffle_epi32(cr, _MM_SHUFFLE(2, 3, 0, 1)));
  __m128i both = _mm_or_si128(_mm_and_si128(even, cb), _mm_andnot_si128(even, cr));
  both = _mm_srai_epi32(_mm_add_epi32(both, _mm_set1_epi32(128)), 8);
  return _mm_add_epi32(both, _mm_set1_epi32(128));
}
#endif

// Cb, Cr pairs of the 2 x 2 blocks of two rows: the truncated block means,
// then the BT.601 weights; 8 blocks at a time where the vector unit allows.
void chroma_row(const std::uint8_t* top, const std::uint8_t* bottom, std::uint32_t width, std::uint8_t* row) {
  std::uint32_t i = 0;
#if defined(__SSE2__)
  for (; i + 8 <= width / 2; i += 8) {
    const std::uint8_t* t = top + 8 * static_cast<std::size_t>(i);
    const std::uint8_t* b = bottom + 8 * static_cast<std::size_t>(i);
    __m128i c0 = block_chroma(block_means(t, b));
    __m128i c1 = block_chroma(block_means(t + 16, b + 16));
    __m128i c2 = block_chroma(block_means(t + 32, b + 32));
    __m128i c3 = block_chroma(block_means(t + 48, b + 48));
    __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(c0, c1), _mm_packs_epi32(c2, c3));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row + 2 * static_cast<std::size_t>(i)), bytes);
  }
#endif
  for (; i < width / 2; ++i) {
    chroma_pair(top + 8 * static_cast<std::size_t>(i), bottom + 8 * static_cast<std::size_t>(i), row + 2 * static_cast<std::size_t>(i));
  }
}

// The Cb, Cr parts of the inverse conversion, rounding term included.
struct ChromaTerms {
  int red, green, blue;
};

ChromaTerms chroma_terms(const std::uint8_t* pair) {
  int u = pair[0] - 128;
  int v = pair[1] - 128;
  return {409 * v + 128, -100 * u - 208 * v + 128, 516 * u + 128};
}

std::uint32_t bgra_word(std::uint8_t luma, const ChromaTerms& t) {
  int c = 298 * (luma - 16);
  std::uint32_t r = clamp_byte(floor_256(c + t.red));
  std::uint32_t g = clamp_byte(floor_256(c + t.green));
  std::uint32_t b = clamp_byte(floor_256(c + t.blue));
  return b | g << 8 | r << 16;
}

#if defined(__SSE2__)
// 8 pixels of one row (8 luma bytes, the 4 Cb, Cr pairs they share) as
// 32-bit words, with the scalar formula's bytes: every sum in 32-bit lanes
// (madd of 16-bit pairs), the floor division as an arithmetic shift, and the
// clamp to 0..255 as the saturation of the packs.
void bgra_words8(const std::uint8_t* luma, const std::uint8_t* pairs, std::uint32_t* out) {
  const __m128i zero = _mm_setzero_si128();
  __m128i y = _mm_sub_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(luma)), zero),
                            _mm_set1_epi16(16));
  __m128i uv = _mm_sub_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(pairs)), zero),
                             _mm_set1_epi16(128));
  // 298 * (Y - 16) + 128 for pixels 0..3 and 4..7.
  const __m128i luma_weights = _mm_setr_epi16(298, 128, 298, 128, 298, 128, 298, 128);
  const __m128i one = _mm_set1_epi16(1);
  __m128i c_lo = _mm_madd_epi16(_mm_unpacklo_epi16(y, one), luma_weights);
  __m128i c_hi = _mm_madd_epi16(_mm_unpackhi_epi16(y, one), luma_weights);
  // The chroma terms of the 4 pairs (U in the even lane, V in the odd).
  __m128i red = _mm_madd_epi16(uv, _mm_setr_epi16(0, 409, 0, 409, 0, 409, 0, 409));
  __m128i green = _mm_madd_epi16(uv, _mm_setr_epi16(-100, -208, -100, -208, -100, -208, -100, -208));
  __m128i blue = _mm_madd_epi16(uv, _mm_setr_epi16(516, 0, 516, 0, 516, 0, 516, 0));
  // Each pair's term for both of its pixels, then the channel as bytes in
  // 16-bit lanes.
  auto channel = [&](__m128i term) {
    __m128i lo = _mm_add_epi32(c_lo, _mm_shuffle_epi32(term, _MM_SHUFFLE(1, 1, 0, 0)));
    __m128i hi = _mm_add_epi32(c_hi, _mm_shuffle_epi32(term, _MM_SHUFFLE(3, 3, 2, 2)));
    __m128i words = _mm_packs_epi32(_mm_srai_epi32(lo, 8), _mm_srai_epi32(hi, 8));
    return _mm_unpacklo_epi8(_mm_packus_epi16(words, words), zero);
  };
  __m128i r = channel(red);
  __m128i bg = _mm_or_si128(channel(blue), _mm_slli_epi16(channel(green), 8));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi16(bg, r));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4), _mm_unpackhi_epi16(bg, r));
}
#endif

// Row y of the inverse conversion into `dst` (width words).
void convert_row(const std::uint8_t* source, std::size_t stride, std::uint32_t luma_rows, std::uint32_t width,
                 std::uint32_t y, std::uint32_t* dst) {
  const std::uint8_t* luma = source + stride * y;
  const std::uint8_t* pairs = source + stride * luma_rows + stride * (y / 2);
  // Both pixels of a pair share its Cb, Cr terms; 8 pixels at a time
  // where the vector unit allows, the rest one pair at a time.
  std::uint32_t x = 0;
#if defined(__SSE2__)
  for (; x + 8 <= width; x += 8, dst += 8) bgra_words8(luma + x, pairs + x, dst);
#endif
  for (; x + 1 < width; x += 2) {
    ChromaTerms t = chroma_terms(pairs + x);
    *dst++ = bgra_word(luma[x], t);
    *dst++ = bgra_word(luma[x + 1], t);
  }
  if (x < width) *dst++ = bgra_word(luma[x], chroma_terms(pairs + x));
}

}  // namespace

common::Result<std::uint32_t> scale_bgra(std::span<const std::uint8_t> source, std::size_t stride,
                                         std::uint32_t width, std::uint32_t height,
                                         std::vector<std::uint8_t>& out) {
  if (!holds(source, stride, 4 * static_cast<std::size_t>(width), height)) return std::unexpected(too_small().error());
  std::uint32_t out_w = half_even(width);
  std::uint32_t out_h = half_even(height);
  if (out_w == 0 || out_h == 0) {
    out.clear();
    return out_w;
  }
  out.resize(4 * static_cast<std::size_t>(out_w) * out_h);
  std::uint8_t* dst = out.data();
  for (std::uint32_t y = 0; y < out_h; ++y) {
    const std::uint8_t* top = source.data() + 2 * static_cast<std::size_t>(y) * stride;
    const std::uint8_t* bottom = top + stride;
    for (std::uint32_t x = 0; x < 4 * out_w; ++x) {
      std::uint32_t i = (x & ~3u) * 2 + (x & 3u);
      *dst++ = static_cast<std::uint8_t>((top[i] + top[i + 4] + bottom[i] + bottom[i + 4] + 2) >> 2);
    }
  }
  return out_w;
}

common::Result<void> bgra_to_nv12(std::span<const std::uint8_t> source, std::size_t stride, std::uint32_t width,
                                  std::uint32_t height, std::vector<std::uint8_t>& out) {
  if (!holds(source, stride, 4 * static_cast<std::size_t>(width), height)) return too_small();
  std::size_t luma = static_cast<std::size_t>(width) * height;
  out.resize(luma + luma / 2);
  // One pass over the source, two rows at a time: their luma, then the
  // chroma of their 2 x 2 blocks while the rows are still in the cache.
  std::uint8_t* chroma = out.data() + luma;
  for (std::uint32_t j = 0; j < height / 2; ++j) {
    const std::uint8_t* top = source.data() + 2 * static_cast<std::size_t>(j) * stride;
    const std::uint8_t* bottom = top + stride;
    luma_row(top, width, out.data() + 2 * static_cast<std::size_t>(j) * width);
    luma_row(bottom, width, out.data() + (2 * static_cast<std::size_t>(j) + 1) * width);
    chroma_row(top, bottom, width, chroma + static_cast<std::size_t>(j) * width);
  }
  if (height % 2 != 0) {
    luma_row(source.data() + (height - 1) * stride, width, out.data() + static_cast<std::size_t>(height - 1) * width);
  }
  return {};
}

bool holds_nv12(std::span<const std::uint8_t> source, std::size_t stride, std::uint32_t luma_rows,
                std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0) return true;
  std::size_t chroma_rows = (static_cast<std::size_t>(height) + 1) / 2;
  std::size_t last_chroma = (static_cast<std::size_t>(width - 1) | 1) + 1;
  return height <= luma_rows && stride >= width && stride >= last_chroma &&
         holds(source, stride, std::max<std::size_t>(width, last_chroma), luma_rows + chroma_rows);
}

common::Result<void> nv12_to_bgra(std::span<const std::uint8_t> source, std::size_t stride, std::uint32_t luma_rows,
                                  std::uint32_t width, std::uint32_t height, std::vector<std::uint32_t>& out) {
  if (!holds_nv12(source, stride, luma_rows, width, height)) return too_small();
  out.resize(static_cast<std::size_t>(width) * height);
  for (std::uint32_t y = 0; y < height; ++y)
    convert_row(source.data(), stride, luma_rows, width, y, out.data() + static_cast<std::size_t>(width) * y);
  return {};
}

common::Result<void> nv12_row_to_bgra(std::span<const std::uint8_t> source, std::size_t stride,
                                      std::uint32_t luma_rows, std::uint32_t width, std::uint32_t height,
                                      std::uint32_t y, std::uint32_t* out) {
  if (y >= height || !holds_nv12(source, stride, luma_rows, width, height)) return too_small();
  convert_row(source.data(), stride, luma_rows, width, y, out);
  return {};
}

}  // namespace telvo::presentation::color
