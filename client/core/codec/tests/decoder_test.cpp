#include "codec/decoder.h"

#include <gtest/gtest.h>

#include <random>

#include <ostream>

#include "codec/encoder.h"
#include "codec/tests/support/test_frames.h"

namespace telvo::codec {
namespace {

using capture::CapturedFrame;
using testing::compressed_bytes;
using testing::make_frame;
using testing::touch_pixel;

struct R {
  std::uint32_t x, y, w, h;
};

VideoPacket packet_of(std::uint32_t w, std::uint32_t h, bool key, std::vector<R> rects,
                      std::string data, std::int32_t codec = 4) {
  VideoPacket p;
  p.set_codec(codec);
  p.set_is_keyframe(key);
  p.set_screen_width(w);
  p.set_screen_height(h);
  p.set_capture_timestamp(777);
  for (const R& r : rects) {
    Rect* out = p.add_dirty_rects();
    out->set_x(r.x);
    out->set_y(r.y);
    out->set_width(r.w);
    out->set_height(r.h);
  }
  p.set_data(std::move(data));
  return p;
}

VideoPacket key_packet(const CapturedFrame& frame) {
  ScreenEncoder encoder;
  return encode_frame(encoder, frame, true).value();
}

// Refusals that must come before decompression: the data is garbage, so a
// decompression attempt would report a DecompressionError instead.
struct RefusalCase {
  const char* name;
  VideoPacket packet;
  const char* reason;
};

std::vector<RefusalCase> refusal_cases() {
  const std::string junk = "not zstd at all";
  std::vector<R> too_many(65537, R{0, 0, 1, 1});
  std::vector<RefusalCase> cases = {
      {"too_many_pixels", packet_of(8192, 8193, true, {}, junk), kInvalidDimensions},
      {"width_0", packet_of(0, 1080, true, {}, junk), kInvalidDimensions},
      {"height_0_delta", packet_of(1920, 0, false, {{0, 0, 1, 1}}, junk), kInvalidDimensions},
      {"codec_3", packet_of(1920, 1080, true, {{0, 0, 1920, 1080}}, junk, 3), kUnsupportedPacket},
      {"codec_5_delta", packet_of(1920, 1080, false, {{0, 0, 32, 32}}, junk, 5), kUnsupportedPacket},
      {"rect_past_right_edge", packet_of(1920, 1080, false, {{1910, 0, 11, 32}}, junk), kInvalidDirtyRect},
      {"rect_past_bottom_edge", packet_of(1920, 1080, false, {{0, 1070, 32, 11}}, junk), kInvalidDirtyRect},
      {"rect_of_width_0", packet_of(1920, 1080, false, {{0, 0, 0, 32}}, junk), kInvalidDirtyRect},
      {"rect_of_height_0_in_key_frame", packet_of(1920, 1080, true, {{0, 0, 32, 0}}, junk), kInvalidDirtyRect},
      {"rect_x_near_2_pow_32", packet_of(1920, 1080, false, {{0xffffffffu, 0, 2, 1}}, junk), kInvalidDirtyRect},
      {"two_full_rects", packet_of(1920, 1080, false, {{0, 0, 1920, 1080}, {0, 0, 1920, 1080}}, junk),
       kOversizedPatch},
      {"full_full_then_invalid",
       packet_of(1920, 1080, false, {{0, 0, 1920, 1080}, {0, 0, 1920, 1080}, {1910, 0, 11, 1}}, junk),
       kOversizedPatch},
      {"invalid_then_oversized",
       packet_of(1920, 1080, false, {{1910, 0, 11, 1}, {0, 0, 1920, 1080}, {0, 0, 1920, 1080}}, junk),
       kInvalidDirtyRect},
  };
  VideoPacket many = packet_of(1920, 1080, false, {}, junk);
  for (const R& r : too_many) {
    Rect* out = many.add_dirty_rects();
    out->set_width(r.w);
    out->set_height(r.h);
  }
  cases.push_back({"65537_rects", many, kUnsupportedPacket});
  return cases;
}

TEST(DecodePacket, RefusesBadPacketsBeforeDecompressionAndKeepsTheFrame) {
  const CapturedFrame start = make_frame(1920, 1080);
  for (const RefusalCase& c : refusal_cases()) {
    SCOPED_TRACE(c.name);
    std::optional<CapturedFrame> last = start;
    auto result = decode_packet(last, c.packet);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), CodecError::invalid_packet(c.reason));
    EXPECT_EQ(last, start);
  }
}

TEST(DecodePacket, KeyFrameStartsTheDecoderAndDeltasFollowExactly) {
  CapturedFrame frame = make_frame(1920, 1080, 3, 50);
  ScreenEncoder encoder;
  std::optional<CapturedFrame> last;
  DecodeScratch scratch;
  auto first = decode_packet(last, encode_frame(encoder, frame, false).value(), scratch);
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(first->get(), frame);
  EXPECT_EQ(&first->get(), &*last);  // a view of the caller's frame

  touch_pixel(frame, 33, 5);
  touch_pixel(frame, 1919, 1079);
  frame.timestamp = 60;
  auto second = decode_packet(last, encode_frame(encoder, frame, false).value(), scratch);
  ASSERT_TRUE(second) << second.error().text();
  EXPECT_EQ(*last, frame);
}

TEST(DecodePacket, EmptyDeltaReturnsTheFrameWithItsOldTimestamp) {
  CapturedFrame frame = make_frame(1920, 1080, 1, 50);
  std::optional<CapturedFrame> last;
  ASSERT_TRUE(decode_packet(last, key_packet(frame)));
  auto empty = decode_packet(last, packet_of(1920, 1080, false, {}, ""));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->get().timestamp, 50u);
  EXPECT_EQ(empty->get(), frame);
  // Rectangles without data also count as nothing changed.
  EXPECT_TRUE(decode_packet(last, packet_of(1920, 1080, false, {{0, 0, 32, 32}}, "")));
  EXPECT_EQ(*last, frame);
}

TEST(DecodePacket, DeltaBeforeAnyKeyFrameIsRefused) {
  std::optional<CapturedFrame> last;
  for (const VideoPacket& p : {packet_of(64, 48, false, {}, ""),
                               packet_of(64, 48, false, {{0, 0, 32, 32}}, compressed_bytes(4096))}) {
    auto result = decode_packet(last, p);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), "Invalid packet: Delta frame received before keyframe");
    EXPECT_FALSE(last.has_value());
  }
}

TEST(DecodePacket, DeltaOfAnotherSizeIsADimensionMismatch) {
  std::optional<CapturedFrame> last;
  const CapturedFrame frame = make_frame(1920, 1080);
  ASSERT_TRUE(decode_packet(last, key_packet(frame)));
  auto result = decode_packet(last, packet_of(1280, 720, false, {{0, 0, 32, 32}}, compressed_bytes(4096)));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), CodecError::dimension_mismatch(1920, 1080, 1280, 720));
  EXPECT_EQ(result.error().text(), "Dimension mismatch: expected 1920x1080, got 1280x720");
  EXPECT_EQ(last, frame);
}

TEST(DecodePacket, KeyFrameOfAnotherSizeReplacesTheFrame) {
  std::optional<CapturedFrame> last;
  ASSERT_TRUE(decode_packet(last, key_packet(make_frame(1920, 1080))));
  const CapturedFrame small = make_frame(1280, 720, 9);
  auto result = decode_packet(last, key_packet(small));
  ASSERT_TRUE(result);
  EXPECT_EQ(*last, small);
}

struct LengthCase {
  const char* name;
  bool key;
  std::size_t produced;  // bytes the data decompresses to
};

void PrintTo(const LengthCase& c, std::ostream* os) { *os << c.name; }

class DecodeLength : public ::testing::TestWithParam<LengthCase> {};

TEST_P(DecodeLength, DataMustFillThePictureOrPatchExactly) {
  const LengthCase& c = GetParam();
  const CapturedFrame frame = make_frame(64, 48);
  std::optional<CapturedFrame> last = frame;
  VideoPacket p = c.key ? packet_of(64, 48, true, {{0, 0, 64, 48}}, compressed_bytes(c.produced))
                        : packet_of(64, 48, false, {{0, 0, 32, 32}, {32, 32, 32, 16}},
                                    compressed_bytes(c.produced));
  const std::size_t needed = c.key ? 64 * 48 * 4 : 4096 + 2048;
  auto result = decode_packet(last, p);
  if (c.produced == needed) {
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_EQ(last->pixels[0], 7);
  } else {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), "Invalid packet: Screen packet length mismatch");
    EXPECT_EQ(last, frame);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, DecodeLength,
                         ::testing::Values(LengthCase{"key_exact", true, 12288},
                                           LengthCase{"key_one_less", true, 12287},
                                           LengthCase{"key_one_more", true, 12289},
                                           LengthCase{"delta_exact", false, 6144},
                                           LengthCase{"delta_one_less", false, 6143},
                                           LengthCase{"delta_one_more", false, 6145}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DecodePacket, CorruptDataIsADecompressionErrorAndKeepsTheFrame) {
  const CapturedFrame frame = make_frame(64, 48);
  std::optional<CapturedFrame> last = frame;
  std::string data = compressed_bytes(12288);
  for (std::string broken : {std::string("garbage bytes"), data.substr(0, data.size() - 3)}) {
    auto result = decode_packet(last, packet_of(64, 48, true, {}, broken));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, CodecError::Kind::DecompressionError);
    EXPECT_TRUE(result.error().text().starts_with("Decompression error: ")) << result.error().text();
    EXPECT_EQ(last, frame);
  }
}

TEST(DecodePacket, DamagedPacketsNeverCorruptTheFrame) {
  // Valid packets of a small stream, damaged at random (fixed seed): every
  // decode either succeeds with a frame of the claimed size or fails and
  // leaves the frame exactly as it was.
  CapturedFrame a = make_frame(96, 64, 1), b = a;
  touch_pixel(b, 40, 40);
  touch_pixel(b, 95, 63);
  ScreenEncoder encoder;
  const std::vector<VideoPacket> originals = {encode_frame(encoder, a, false).value(),
                                              encode_frame(encoder, b, false).value()};
  std::mt19937 rng(20261221);
  for (int round = 0; round < 3000; ++round) {
    VideoPacket p = originals[rng() % 2];
    switch (rng() % 6) {
      case 0: p.set_screen_width(p.screen_width() + (rng() % 5) - 2); break;
      case 1: p.set_screen_height(rng() % 3 ? p.screen_height() ^ (1u << (rng() % 32)) : 0); break;
      case 2:
        if (p.dirty_rects_size() > 0) {
          Rect* r = p.mutable_dirty_rects(rng() % p.dirty_rects_size());
          r->set_x(r->x() ^ (1u << (rng() % 8)));
          r->set_height(r->height() + (rng() % 3));
        }
        break;
      case 3: p.set_is_keyframe(!p.is_keyframe()); break;
      case 4:
        if (!p.data().empty()) (*p.mutable_data())[rng() % p.data().size()] ^= static_cast<char>(1 << (rng() % 8));
        break;
      case 5: p.mutable_data()->resize(rng() % (p.data().size() + 8)); break;
    }
    std::optional<CapturedFrame> last;
    if (rng() % 2) last = a;
    const std::optional<CapturedFrame> before = last;
    auto result = decode_packet(last, p);
    if (result) {
      ASSERT_EQ(result->get().width, p.screen_width());
      ASSERT_EQ(result->get().pixels.size(), 4ull * p.screen_width() * p.screen_height());
    } else {
      ASSERT_EQ(last, before) << "round " << round << ": " << result.error().text();
    }
  }
}

}  // namespace
}  // namespace telvo::codec
