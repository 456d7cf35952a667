// The one-pass delta (diff_into_patch and the encoder built on it) against
// the plain definition of a delta: a tile changed when any of its bytes
// differ, runs of changed tiles merged per tile row, the patch the changed
// rectangles' rows one after another, zstd level 1 over the patch. Random
// damage patterns of several kinds, on pictures whose sides are and are not
// multiples of the tile.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <random>
#include <vector>

#include "codec/diff.h"
#include "codec/encoder.h"
#include "codec/tests/support/test_frames.h"

namespace telvo::codec {
namespace {

using capture::CapturedFrame;
using capture::diff::TileRect;

// Tile by tile, row by row, no shortcuts.
std::vector<TileRect> reference_tiles(const std::vector<std::uint8_t>& previous, const std::vector<std::uint8_t>& current,
                                      std::uint64_t w, std::uint64_t h, std::uint64_t tile) {
  std::vector<TileRect> out;
  const std::uint64_t columns = (w + tile - 1) / tile;
  for (std::uint64_t top = 0; top < h; top += tile) {
    const std::uint64_t bottom = std::min(h, top + tile);
    std::vector<bool> changed(columns, false);
    for (std::uint64_t c = 0; c < columns; ++c) {
      const std::uint64_t x0 = c * tile, x1 = std::min(w, x0 + tile);
      for (std::uint64_t y = top; y < bottom && !changed[c]; ++y) {
        for (std::uint64_t b = 4 * (y * w + x0); b < 4 * (y * w + x1); ++b) {
          if (previous[b] != current[b]) {
            changed[c] = true;
            break;
          }
        }
      }
    }
    for (std::uint64_t c = 0; c < columns; ++c) {
      if (!changed[c]) continue;
      std::uint64_t end = c;
      while (end + 1 < columns && changed[end + 1]) ++end;
      const std::uint64_t x1 = std::min(w, (end + 1) * tile);
      out.push_back({static_cast<std::uint32_t>(c * tile), static_cast<std::uint32_t>(top),
                     static_cast<std::uint32_t>(x1 - c * tile), static_cast<std::uint32_t>(bottom - top)});
      c = end;
    }
  }
  return out;
}

std::vector<std::uint8_t> reference_patch(const std::vector<TileRect>& rects, const std::vector<std::uint8_t>& current,
                                          std::uint64_t w) {
  std::vector<std::uint8_t> patch;
  for (const TileRect& r : rects) {
    for (std::uint32_t i = 0; i < r.height; ++i) {
      const auto* row = current.data() + 4 * ((r.y + i) * w + r.x);
      patch.insert(patch.end(), row, row + 4 * r.width);
    }
  }
  return patch;
}

enum class Damage { Pixels, Bytes, Rectangles, Everything, Nothing, LastByteOfEachTileRow };

struct PatternCase {
  const char* name;
  std::uint64_t width, height, tile;
  Damage damage;
  int amount;  // pixels, bytes or rectangles per frame
};

void PrintTo(const PatternCase& c, std::ostream* os) { *os << c.name; }

// `frame` with damage of the case's kind, drawn from `rng`.
void damage(CapturedFrame& frame, const PatternCase& c, std::mt19937& rng) {
  auto pick = [&](std::uint64_t n) { return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(rng); };
  auto& px = frame.pixels;
  switch (c.damage) {
    case Damage::Pixels:
      for (int i = 0; i < c.amount; ++i) px[4 * (pick(c.height) * c.width + pick(c.width))] ^= 0x5a;
      break;
    case Damage::Bytes:  // any channel, alpha included
      for (int i = 0; i < c.amount; ++i) px[pick(px.size())] += 1;
      break;
    case Damage::Rectangles:
      for (int i = 0; i < c.amount; ++i) {
        const std::uint64_t x = pick(c.width), y = pick(c.height);
        const std::uint64_t rw = 1 + pick(std::min<std::uint64_t>(c.width - x, 3 * c.tile));
        const std::uint64_t rh = 1 + pick(std::min<std::uint64_t>(c.height - y, 3 * c.tile));
        const auto value = static_cast<std::uint8_t>(pick(256));
        for (std::uint64_t yy = y; yy < y + rh; ++yy)
          for (std::uint64_t xx = x; xx < x + rw; ++xx) px[4 * (yy * c.width + xx) + 1] = value;
      }
      break;
    case Damage::Everything:
      for (auto& b : px) b = static_cast<std::uint8_t>(b * 7 + 3);
      break;
    case Damage::Nothing:
      break;
    case Damage::LastByteOfEachTileRow:
      for (std::uint64_t top = 0; top < c.height; top += c.tile) {
        const std::uint64_t y = std::min(c.height, top + c.tile) - 1;
        px[4 * (y * c.width + pick(c.width)) + 3] ^= 1;
      }
      break;
  }
}

class DeltaEquality : public ::testing::TestWithParam<PatternCase> {};

TEST_P(DeltaEquality, DiffIntoPatchMatchesThePlainDefinition) {
  const PatternCase& c = GetParam();
  std::mt19937 rng(20261226);
  CapturedFrame current = testing::make_frame(c.width, c.height, 3);
  std::vector<std::uint8_t> previous = current.pixels;
  capture::diff::PatchBuffer patch;
  std::vector<TileRect> rects, plain;
  for (int frame = 0; frame < 12; ++frame) {
    damage(current, c, rng);
    const std::vector<TileRect> expected = reference_tiles(previous, current.pixels, c.width, c.height, c.tile);
    const std::vector<std::uint8_t> expected_patch = reference_patch(expected, current.pixels, c.width);
    capture::diff::dirty_tiles(previous, c.tile, current.pixels, c.width, c.height, plain);
    ASSERT_EQ(plain, expected) << "frame " << frame;

    // The diff that leaves the previous frame alone gives the same answer.
    const std::vector<std::uint8_t> previous_before = previous;
    std::size_t n = capture::diff::diff_patch(previous, c.tile, current.pixels, c.width, c.height, rects, patch);
    ASSERT_EQ(rects, expected) << "frame " << frame;
    ASSERT_EQ(n, expected_patch.size()) << "frame " << frame;
    EXPECT_TRUE(n == 0 || std::memcmp(patch.data(), expected_patch.data(), n) == 0) << "frame " << frame;
    ASSERT_EQ(previous, previous_before) << "frame " << frame;

    n = capture::diff::diff_into_patch(previous, c.tile, current.pixels, c.width, c.height, rects, patch);
    ASSERT_EQ(rects, expected) << "frame " << frame;
    ASSERT_EQ(n, expected_patch.size()) << "frame " << frame;
    EXPECT_TRUE(n == 0 || std::memcmp(patch.data(), expected_patch.data(), n) == 0) << "frame " << frame;
    ASSERT_EQ(previous, current.pixels) << "frame " << frame;
  }
}

TEST_P(DeltaEquality, EncoderPacketsAreThePlainDeltas) {
  const PatternCase& c = GetParam();
  std::mt19937 rng(77);
  ScreenEncoder encoder(c.tile);
  Compressor compressor(kCompressionLevel);
  CapturedFrame current = testing::make_frame(c.width, c.height, 5);
  std::vector<std::uint8_t> previous = current.pixels;
  VideoPacket packet;
  ASSERT_TRUE(encoder.encode_into(current, false, packet));
  for (int frame = 0; frame < 12; ++frame) {
    damage(current, c, rng);
    ASSERT_TRUE(encoder.encode_into(current, false, packet));
    ASSERT_FALSE(packet.is_keyframe());
    const std::vector<TileRect> expected = reference_tiles(previous, current.pixels, c.width, c.height, c.tile);
    ASSERT_EQ(packet.dirty_rects_size(), static_cast<int>(expected.size())) << "frame " << frame;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      const Rect& r = packet.dirty_rects(static_cast<int>(i));
      EXPECT_EQ((TileRect{r.x(), r.y(), r.width(), r.height()}), expected[i]) << "frame " << frame;
    }
    const std::vector<std::uint8_t> patch = reference_patch(expected, current.pixels, c.width);
    EXPECT_EQ(packet.uncompressed_size(), patch.size());
    std::string bytes;
    if (!patch.empty()) {
      ASSERT_TRUE(compressor.compress(patch, bytes));
    }
    EXPECT_EQ(packet.data(), bytes) << "frame " << frame;
    previous = current.pixels;
  }
}

// An encoder that takes each captured frame over (encode_keeping, the frame
// captured into the buffer it hands back) makes exactly the packets of one
// that copies (encode_into): across key frames that are forced, due every
// 120 frames or follow a failure, and deltas in between.
TEST_P(DeltaEquality, TakingTheFrameOverGivesTheSamePackets) {
  const PatternCase& c = GetParam();
  std::mt19937 rng(4242);
  ScreenEncoder copying(c.tile), keeping(c.tile);
  CapturedFrame current = testing::make_frame(c.width, c.height, 9);
  CapturedFrame capture = current;
  VideoPacket copied, kept;
  const int frames = c.width * c.height > 100000 ? 14 : 2 * static_cast<int>(kKeyFrameInterval) + 3;
  for (int frame = 0; frame < frames; ++frame) {
    if (frame > 0) damage(current, c, rng);
    // The capture writes the whole picture into whatever buffer it has.
    capture.pixels.assign(current.pixels.begin(), current.pixels.end());
    const bool force = frame == 6;
    if (frame == 9) {
      copying.fail_next_compression_for_testing();
      keeping.fail_next_compression_for_testing();
    }
    const auto a = copying.encode_into(current, force, copied);
    const auto b = keeping.encode_keeping(capture, force, kept);
    ASSERT_EQ(a.has_value(), b.has_value()) << "frame " << frame;
    if (!b) {
      EXPECT_EQ(capture.pixels, current.pixels) << "a frame that failed to encode is left as it was";
      continue;
    }
    ASSERT_EQ(kept.SerializeAsString(), copied.SerializeAsString()) << "frame " << frame;
  }
}

// The changed pixels between two pictures as rows of damaged runs (what a
// capturer that knows exactly what was drawn would report), plus `extra`
// random rectangles where nothing may have changed.
std::vector<TileRect> changed_runs(const std::vector<std::uint8_t>& previous, const std::vector<std::uint8_t>& current,
                                   std::uint64_t w, std::uint64_t h, int extra, std::mt19937& rng) {
  std::vector<TileRect> out;
  for (std::uint64_t y = 0; y < h; ++y) {
    for (std::uint64_t x = 0; x < w;) {
      auto differs = [&](std::uint64_t at) {
        return std::memcmp(&previous[4 * (y * w + at)], &current[4 * (y * w + at)], 4) != 0;
      };
      if (!differs(x)) {
        ++x;
        continue;
      }
      std::uint64_t end = x;
      while (end < w && differs(end)) ++end;
      out.push_back({static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y),
                     static_cast<std::uint32_t>(end - x), 1});
      x = end;
    }
  }
  auto pick = [&](std::uint64_t n) { return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(rng); };
  for (int i = 0; i < extra; ++i) {
    const std::uint64_t x = pick(w), y = pick(h);
    // Some reach past the picture's edges: they are clipped.
    out.push_back({static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y),
                   static_cast<std::uint32_t>(1 + pick(w)), static_cast<std::uint32_t>(1 + pick(h))});
  }
  std::shuffle(out.begin(), out.end(), rng);
  return out;
}

// An encoder told which rectangles were damaged compares only their tiles
// and still makes exactly the packets of one that compares everything, also
// when the damage over-reports, across forced and periodic key frames.
TEST_P(DeltaEquality, ComparingOnlyDamagedTilesGivesTheSamePackets) {
  const PatternCase& c = GetParam();
  std::mt19937 rng(9001);
  ScreenEncoder full(c.tile), damaged(c.tile);
  CapturedFrame current = testing::make_frame(c.width, c.height, 11);
  std::vector<std::uint8_t> previous = current.pixels;
  VideoPacket a, b;
  const int frames = c.width * c.height > 100000 ? 14 : static_cast<int>(kKeyFrameInterval) + 3;
  for (int frame = 0; frame < frames; ++frame) {
    if (frame > 0) damage(current, c, rng);
    const std::vector<TileRect> runs = changed_runs(previous, current.pixels, c.width, c.height, frame % 3, rng);
    const bool force = frame == 5;
    ASSERT_TRUE(full.encode_into(current, force, a));
    ASSERT_TRUE(damaged.encode_damaged(current, force, frame == 0 ? nullptr : &runs, b));
    ASSERT_EQ(b.SerializeAsString(), a.SerializeAsString()) << "frame " << frame;
    previous = current.pixels;
  }
}

INSTANTIATE_TEST_SUITE_P(
    RandomDamage, DeltaEquality,
    ::testing::Values(PatternCase{"pixels_1080p", 1920, 1080, 32, Damage::Pixels, 40},
                      PatternCase{"rectangles_1080p", 1920, 1080, 32, Damage::Rectangles, 25},
                      PatternCase{"bytes_100x70", 100, 70, 32, Damage::Bytes, 30},
                      PatternCase{"rectangles_257x129_tile_7", 257, 129, 7, Damage::Rectangles, 6},
                      PatternCase{"pixels_33x1", 33, 1, 32, Damage::Pixels, 1},
                      PatternCase{"bytes_1x33_tile_1", 1, 33, 1, Damage::Bytes, 5},
                      PatternCase{"everything_130x90", 130, 90, 32, Damage::Everything, 0},
                      PatternCase{"nothing_130x90", 130, 90, 32, Damage::Nothing, 0},
                      PatternCase{"last_rows_200x100", 200, 100, 32, Damage::LastByteOfEachTileRow, 0},
                      PatternCase{"pixels_wide_tile_64", 640, 200, 64, Damage::Pixels, 15}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DiffIntoPatch, PicturesOfAnotherSizeGiveTheWholePictureAndLeaveThePreviousAlone) {
  CapturedFrame now = testing::make_frame(64, 48);
  std::vector<std::uint8_t> other = testing::make_frame(32, 48).pixels;
  const std::vector<std::uint8_t> other_before = other;
  capture::diff::PatchBuffer patch;
  std::vector<TileRect> rects;
  const std::size_t n = capture::diff::diff_into_patch(other, 32, now.pixels, 64, 48, rects, patch);
  EXPECT_EQ(rects, (std::vector<TileRect>{{0, 0, 64, 48}}));
  ASSERT_EQ(n, now.pixels.size());
  EXPECT_EQ(std::memcmp(patch.data(), now.pixels.data(), n), 0);
  EXPECT_EQ(other, other_before);
}

// Damage is what the encoder compares: a change outside every damaged
// rectangle is not looked for, a change inside one is found.
TEST(EncodeDamaged, ComparesOnlyTheTilesTheDamageTouches) {
  ScreenEncoder encoder;
  CapturedFrame frame = testing::make_frame(256, 128);
  VideoPacket packet;
  ASSERT_TRUE(encoder.encode_damaged(frame, false, nullptr, packet));
  ASSERT_TRUE(packet.is_keyframe());
  testing::touch_pixel(frame, 200, 100);  // tile (6, 3)
  testing::touch_pixel(frame, 10, 10);    // tile (0, 0)
  const std::vector<TileRect> damage{{190, 97, 20, 5}};
  ASSERT_TRUE(encoder.encode_damaged(frame, false, &damage, packet));
  ASSERT_FALSE(packet.is_keyframe());
  ASSERT_EQ(packet.dirty_rects_size(), 1);
  EXPECT_EQ(packet.dirty_rects(0).x(), 192u);
  EXPECT_EQ(packet.dirty_rects(0).y(), 96u);
  const std::vector<TileRect> none;
  ASSERT_TRUE(encoder.encode_damaged(frame, false, &none, packet));
  EXPECT_EQ(packet.dirty_rects_size(), 0);
  // The full compare still finds the change the damage never named.
  ASSERT_TRUE(encoder.encode_damaged(frame, false, nullptr, packet));
  ASSERT_EQ(packet.dirty_rects_size(), 1);
  EXPECT_EQ(packet.dirty_rects(0).x(), 0u);
  EXPECT_EQ(packet.dirty_rects(0).y(), 0u);
}

}  // namespace
}  // namespace telvo::codec
