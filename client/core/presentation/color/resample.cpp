#include "presentation/color/resample.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace telvo::presentation::color {

namespace {

constexpr int kWeightBits = 14;
constexpr std::int64_t kOne = std::int64_t{1} << kWeightBits;
// The vertical pass keeps 7 bits below the byte (255 * 128 fits a signed
// 16-bit lane); the horizontal pass drops them with its own 14.
constexpr int kMixedBits = 7;
constexpr int kFinalShift = 2 * kWeightBits - kMixedBits;

// Weights of one output sample as (source index, weight in units of
// 1 / `denominator`).
struct Tap {
  std::uint32_t index;
  std::int64_t weight;
};

// The source samples that output i covers when `in` shrinks to `out`: the
// span [i * in, (i + 1) * in) in units of 1 / out, each source sample
// weighted by its overlap (the weights sum to `in`).
void area_taps(std::uint32_t in, std::uint32_t out, std::uint32_t i, std::vector<Tap>& taps) {
  const std::int64_t lo = std::int64_t{i} * in;
  const std::int64_t hi = lo + in;
  for (std::int64_t j = lo / out; j * out < hi && j < in; ++j) {
    const std::int64_t overlap = std::min(hi, (j + 1) * out) - std::max(lo, j * out);
    if (overlap > 0) taps.push_back({static_cast<std::uint32_t>(j), overlap});
  }
}

// The two neighbours of output i's centre when `in` grows to `out` (or
// stays): the centre (i + 1/2) * in / out - 1/2 in units of 1 / (2 * out),
// clamped to the edges (the weights sum to 2 * out).
void bilinear_taps(std::uint32_t in, std::uint32_t out, std::uint32_t i, std::vector<Tap>& taps) {
  const std::int64_t d = 2 * std::int64_t{out};
  const std::int64_t centre = std::max<std::int64_t>((2 * std::int64_t{i} + 1) * in - out, 0);
  const auto j = static_cast<std::uint32_t>(centre / d);
  const std::int64_t frac = centre - j * d;
  const std::uint32_t next = std::min(j + 1, in - 1);
  if (next == j || frac == 0) {
    taps.push_back({j, d});
    return;
  }
  taps.push_back({j, d - frac});
  taps.push_back({next, frac});
}


// The vertical pass of `n` bytes: the weighted sum of `taps` rows in 1/128
// steps, each row's share truncated (at most one step in 128 off a tap), in
// 16-bit lanes: a byte in the high half times the weight doubled (the 14
// weight bits as 15), keeping the high half of the product.
void mix_rows(const std::uint8_t* const* rows, const std::int16_t* weights, std::uint32_t taps, std::size_t n,
              std::int16_t* out) {
  std::size_t x = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (; x + 16 <= n; x += 16) {
    __m128i lo = zero, hi = zero;
    for (std::uint32_t k = 0; k < taps; ++k) {
      if (weights[k] == 0) continue;
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[k] + x));
      const __m128i w = _mm_set1_epi16(static_cast<short>(static_cast<std::uint16_t>(2 * weights[k])));
      lo = _mm_add_epi16(lo, _mm_mulhi_epu16(_mm_unpacklo_epi8(zero, v), w));
      hi = _mm_add_epi16(hi, _mm_mulhi_epu16(_mm_unpackhi_epi8(zero, v), w));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), lo);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x + 8), hi);
  }
#endif
  for (; x < n; ++x) {
    std::int32_t sum = 0;
    for (std::uint32_t k = 0; k < taps; ++k) sum += (rows[k][x] * 2 * weights[k]) >> 8;
    out[x] = static_cast<std::int16_t>(sum);
  }
}

// Two 16-bit weights as one 32-bit lane.
std::int32_t load_pair(const std::int16_t* p) {
  std::int32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The horizontal pass over one row of 4-channel pixels: output pixel i mixes
// `taps` pixels from first[i] on (the row has `taps` readable pixels past
// its end), two taps at a time: their channels side by side (b0 b1 g0 g1
// r0 r1 a0 a1) against the pair of weights.
void mix_columns(const std::int16_t* row, const ResampleAxis& axis, std::uint32_t* out) {
  const std::uint32_t taps = axis.taps;
  const std::uint32_t* first = axis.first.data();
  const std::int16_t* weights = axis.weights.data();
#if defined(__SSE2__)
  const __m128i round = _mm_set1_epi32(1 << (kFinalShift - 1));
  auto pixel = [&](std::uint32_t i) {
    const std::int16_t* px = row + std::size_t{first[i]} * 4;
    const std::int16_t* w = weights + std::size_t{i} * taps;
    __m128i two = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px));
    __m128i sum = _mm_madd_epi16(_mm_unpacklo_epi16(two, _mm_srli_si128(two, 8)), _mm_set1_epi32(load_pair(w)));
    for (std::uint32_t k = 2; k < taps; k += 2) {
      two = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px + 4 * k));
      const __m128i side = _mm_unpacklo_epi16(two, _mm_srli_si128(two, 8));
      sum = _mm_add_epi32(sum, _mm_madd_epi16(side, _mm_set1_epi32(load_pair(w + k))));
    }
    return _mm_srai_epi32(_mm_add_epi32(sum, round), kFinalShift);
  };
  std::uint32_t i = 0;
  for (; i + 4 <= axis.out; i += 4) {
    const __m128i low = _mm_packs_epi32(pixel(i), pixel(i + 1));
    const __m128i high = _mm_packs_epi32(pixel(i + 2), pixel(i + 3));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(low, high));
  }
  for (; i < axis.out; ++i) {
    const __m128i words = _mm_packs_epi32(pixel(i), pixel(i));
    out[i] = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(words, words)));
  }
#else
  auto final_byte = [](std::int64_t sum) {
    return static_cast<std::uint8_t>(std::min<std::int64_t>((sum + (std::int64_t{1} << (kFinalShift - 1))) >> kFinalShift, 255));
  };
  for (std::uint32_t i = 0; i < axis.out; ++i) {
    std::uint32_t word = 0;
    for (std::uint32_t c = 0; c < 4; ++c) {
      std::int64_t sum = 0;
      for (std::uint32_t k = 0; k < taps; ++k)
        sum += weights[std::size_t{i} * taps + k] * row[(std::size_t{first[i]} + k) * 4 + c];
      word |= std::uint32_t{final_byte(sum)} << (8 * c);
    }
    out[i] = word;
  }
#endif
}

}  // namespace

ResampleAxis resample_axis(std::uint32_t in, std::uint32_t out) {
  ResampleAxis axis;
  axis.in = in;
  axis.out = out;
  if (in == 0 || out == 0) return axis;
  std::vector<std::vector<Tap>> all(out);
  std::uint32_t taps = 2;  // an even count for the paired multiply-adds
  for (std::uint32_t i = 0; i < out; ++i) {
    if (out < in) area_taps(in, out, i, all[i]);
    else bilinear_taps(in, out, i, all[i]);
    taps = std::max<std::uint32_t>(taps, static_cast<std::uint32_t>(all[i].size()));
  }
  taps = (taps + 1) & ~1u;
  axis.taps = taps;
  axis.first.resize(out);
  axis.weights.assign(std::size_t{out} * taps, 0);
  const std::int64_t denominator = out < in ? std::int64_t{in} : 2 * std::int64_t{out};
  for (std::uint32_t i = 0; i < out; ++i) {
    const auto& list = all[i];
    axis.first[i] = list.front().index;
    std::int16_t* w = axis.weights.data() + std::size_t{i} * taps;
    std::int64_t sum = 0;
    std::size_t largest = 0;
    for (std::size_t k = 0; k < list.size(); ++k) {
      const std::int64_t fixed = (list[k].weight * kOne + denominator / 2) / denominator;
      w[list[k].index - axis.first[i]] = static_cast<std::int16_t>(fixed);
      sum += fixed;
      if (list[k].weight > list[largest].weight) largest = k;
    }
    // Rounding leaves the sum a step or two off: the largest weight takes
    // the difference, so a flat area stays exactly flat.
    w[list[largest].index - axis.first[i]] = static_cast<std::int16_t>(w[list[largest].index - axis.first[i]] + (kOne - sum));
  }
  return axis;
}

void BgraResizer::prepare(std::uint32_t width, std::uint32_t height, std::uint32_t out_width, std::uint32_t out_height,
                          std::vector<std::uint32_t>& out) {
  if (columns_.in != width || columns_.out != out_width) columns_ = resample_axis(width, out_width);
  if (rows_.in != height || rows_.out != out_height) rows_ = resample_axis(height, out_height);
  out.resize(std::size_t{out_width} * out_height);
  // Room for the taps that run past the row's end (their weights are 0).
  mixed_.resize(std::size_t{width} * 4 + std::size_t{columns_.taps} * 4 + 8, 0);
  rows_used_.resize(rows_.taps);
}

void BgraResizer::mix_output_row(std::uint32_t y, std::uint32_t width, std::uint32_t* out) {
  mix_rows(rows_used_.data(), rows_.weights.data() + std::size_t{y} * rows_.taps, rows_.taps, std::size_t{width} * 4,
           mixed_.data());
  mix_columns(mixed_.data(), columns_, out);
}

common::Result<void> BgraResizer::resize(std::span<const std::uint32_t> pixels, std::uint32_t width,
                                         std::uint32_t height, std::uint32_t out_width, std::uint32_t out_height,
                                         std::vector<std::uint32_t>& out) {
  if (pixels.size() < std::size_t{width} * height) return common::fail("Picture is smaller than its stated size");
  if (width == 0 || height == 0 || out_width == 0 || out_height == 0) {
    out.clear();
    return {};
  }
  prepare(width, height, out_width, out_height, out);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(pixels.data());
  const std::size_t row_bytes = std::size_t{width} * 4;
  for (std::uint32_t y = 0; y < out_height; ++y) {
    for (std::uint32_t k = 0; k < rows_.taps; ++k)
      rows_used_[k] = bytes + std::min(rows_.first[y] + k, height - 1) * row_bytes;
    mix_output_row(y, width, out.data() + std::size_t{y} * out_width);
  }
  return {};
}

common::Result<void> BgraResizer::resize_rows(const RowFiller& fill, std::uint32_t width, std::uint32_t height,
                                              std::uint32_t out_width, std::uint32_t out_height,
                                              std::vector<std::uint32_t>& out) {
  if (width == 0 || height == 0 || out_width == 0 || out_height == 0) {
    out.clear();
    return {};
  }
  prepare(width, height, out_width, out_height, out);
  // The rows one output row mixes are consecutive and move down the
  // picture, so a ring of as many rows as it has taps holds them all.
  const std::uint32_t ring_rows = rows_.taps;
  ring_.resize(std::size_t{ring_rows} * width);
  ring_holds_.assign(ring_rows, UINT32_MAX);
  for (std::uint32_t y = 0; y < out_height; ++y) {
    for (std::uint32_t k = 0; k < rows_.taps; ++k) {
      const std::uint32_t row = std::min(rows_.first[y] + k, height - 1);
      const std::uint32_t slot = row % ring_rows;
      std::uint32_t* pixels = ring_.data() + std::size_t{slot} * width;
      if (ring_holds_[slot] != row) {
        if (auto filled = fill(row, pixels); !filled) return filled;
        ring_holds_[slot] = row;
      }
      rows_used_[k] = reinterpret_cast<const std::uint8_t*>(pixels);
    }
    mix_output_row(y, width, out.data() + std::size_t{y} * out_width);
  }
  return {};
}

}  // namespace telvo::presentation::color
