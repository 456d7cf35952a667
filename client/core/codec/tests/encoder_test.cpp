#include "codec/encoder.h"

#include <gtest/gtest.h>

#include <ostream>

#include <cstring>

#include "codec/tests/support/test_frames.h"

namespace telvo::codec {
namespace {

using capture::CapturedFrame;
using testing::make_frame;
using testing::touch_pixel;

std::vector<std::uint8_t> unpack(const VideoPacket& packet) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(packet.data().data());
  auto bytes = decompress_exact({p, packet.data().size()}, packet.uncompressed_size());
  EXPECT_TRUE(bytes.has_value()) << bytes.error().text();
  return bytes.value_or(std::vector<std::uint8_t>{});
}

TEST(ScreenEncoder, FirstFrameIsAWholeKeyFrame) {
  ScreenEncoder encoder;
  CapturedFrame frame = make_frame(1920, 1080, 1, 4242);
  auto packet = encode_frame(encoder, frame, false);
  ASSERT_TRUE(packet) << packet.error().text();
  EXPECT_EQ(packet->codec(), 4);
  EXPECT_EQ(packet->frame_id(), 1u);
  EXPECT_TRUE(packet->is_keyframe());
  EXPECT_EQ(packet->capture_timestamp(), 4242u);
  EXPECT_EQ(packet->screen_width(), 1920u);
  EXPECT_EQ(packet->screen_height(), 1080u);
  ASSERT_EQ(packet->dirty_rects_size(), 1);
  EXPECT_EQ(packet->dirty_rects(0).x(), 0u);
  EXPECT_EQ(packet->dirty_rects(0).y(), 0u);
  EXPECT_EQ(packet->dirty_rects(0).width(), 1920u);
  EXPECT_EQ(packet->dirty_rects(0).height(), 1080u);
  EXPECT_EQ(packet->uncompressed_size(), 1920u * 1080u * 4u);
  EXPECT_EQ(unpack(*packet), frame.pixels);
}

TEST(ScreenEncoder, IdenticalFrameGivesTheEmptyDelta) {
  ScreenEncoder encoder;
  CapturedFrame frame = make_frame(1920, 1080);
  ASSERT_TRUE(encode_frame(encoder, frame, false));
  frame.timestamp = 2000;
  auto packet = encode_frame(encoder, frame, false);
  ASSERT_TRUE(packet);
  EXPECT_FALSE(packet->is_keyframe());
  EXPECT_EQ(packet->frame_id(), 2u);
  EXPECT_EQ(packet->dirty_rects_size(), 0);
  EXPECT_TRUE(packet->data().empty());
  EXPECT_EQ(packet->uncompressed_size(), 0u);
  EXPECT_EQ(packet->screen_width(), 1920u);
  EXPECT_EQ(packet->capture_timestamp(), 2000u);
}

TEST(ScreenEncoder, OneChangedPixelSendsItsTile) {
  ScreenEncoder encoder;
  CapturedFrame frame = make_frame(1920, 1080);
  ASSERT_TRUE(encode_frame(encoder, frame, false));
  touch_pixel(frame, 33, 5);
  auto packet = encode_frame(encoder, frame, false);
  ASSERT_TRUE(packet);
  EXPECT_FALSE(packet->is_keyframe());
  ASSERT_EQ(packet->dirty_rects_size(), 1);
  const Rect& r = packet->dirty_rects(0);
  EXPECT_EQ((std::array{r.x(), r.y(), r.width(), r.height()}), (std::array{32u, 0u, 32u, 32u}));
  EXPECT_EQ(packet->uncompressed_size(), 4096u);
  std::vector<std::uint8_t> patch = unpack(*packet);
  ASSERT_EQ(patch.size(), 4096u);
  for (std::size_t row = 0; row < 32; ++row) {
    EXPECT_EQ(std::memcmp(patch.data() + row * 128, frame.pixels.data() + row * 1920 * 4 + 32 * 4, 128), 0)
        << "row " << row;
  }
  // The next identical frame compares against the changed one.
  auto again = encode_frame(encoder, frame, false);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->dirty_rects_size(), 0);
}

struct CadenceCase {
  const char* name;
  std::uint64_t frames_before;  // identical frames encoded first
  bool force;
  bool resize;
  bool expect_key;
};

void PrintTo(const CadenceCase& c, std::ostream* os) { *os << c.name; }

class KeyFrameCadence : public ::testing::TestWithParam<CadenceCase> {};

TEST_P(KeyFrameCadence, ChoosesTheKind) {
  const CadenceCase& c = GetParam();
  ScreenEncoder encoder;
  CapturedFrame frame = make_frame(64, 48);
  for (std::uint64_t i = 0; i < c.frames_before; ++i) ASSERT_TRUE(encode_frame(encoder, frame, false));
  CapturedFrame next = c.resize ? make_frame(80, 48) : frame;
  auto packet = encode_frame(encoder, next, c.force);
  ASSERT_TRUE(packet);
  EXPECT_EQ(packet->frame_id(), c.frames_before + 1);
  EXPECT_EQ(packet->is_keyframe(), c.expect_key);
  if (c.expect_key) {
    EXPECT_EQ(unpack(*packet), next.pixels);
    EXPECT_EQ(encoder.width(), next.width);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KeyFrameCadence,
    ::testing::Values(CadenceCase{"first", 0, false, false, true},
                      CadenceCase{"second", 1, false, false, false},
                      CadenceCase{"frame_119", 118, false, false, false},
                      CadenceCase{"frame_120", 119, false, false, true},
                      CadenceCase{"frame_121", 120, false, false, false},
                      CadenceCase{"frame_240", 239, false, false, true},
                      CadenceCase{"forced", 5, true, false, true},
                      CadenceCase{"size_change", 5, false, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ScreenEncoder, FailedKeyFrameForcesTheNextKeyFrame) {
  ScreenEncoder encoder;
  ASSERT_TRUE(encode_frame(encoder, make_frame(64, 48), false));
  // The size change is taken over, but its key frame fails to compress.
  CapturedFrame bigger = make_frame(96, 64);
  encoder.fail_next_compression_for_testing();
  auto failed = encode_frame(encoder, bigger, false);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, CodecError::Kind::CompressionError);
  EXPECT_EQ(failed.error().text(), "Compression error: injected failure");
  EXPECT_EQ(encoder.width(), 96u);
  EXPECT_EQ(encoder.frame_counter(), 2u);

  auto next = encode_frame(encoder, bigger, false);
  ASSERT_TRUE(next);
  EXPECT_TRUE(next->is_keyframe());
  EXPECT_EQ(next->frame_id(), 3u);
  EXPECT_EQ(unpack(*next), bigger.pixels);
  // Once a key frame went out, deltas resume.
  auto after = encode_frame(encoder, bigger, false);
  ASSERT_TRUE(after);
  EXPECT_FALSE(after->is_keyframe());
}

TEST(ScreenEncoder, FailedDeltaForcesTheNextKeyFrame) {
  ScreenEncoder encoder;
  CapturedFrame frame = make_frame(64, 48);
  ASSERT_TRUE(encode_frame(encoder, frame, false));
  touch_pixel(frame, 1, 1);
  encoder.fail_next_compression_for_testing();
  ASSERT_FALSE(encode_frame(encoder, frame, false));
  auto next = encode_frame(encoder, frame, false);
  ASSERT_TRUE(next);
  EXPECT_TRUE(next->is_keyframe());
}

TEST(ScreenEncoder, RefusesAFrameWhosePixelsDoNotMatchItsSize) {
  ScreenEncoder encoder;
  CapturedFrame frame = make_frame(64, 48);
  frame.pixels.resize(frame.pixels.size() - 4);
  auto packet = encode_frame(encoder, frame, false);
  ASSERT_FALSE(packet);
  EXPECT_EQ(packet.error().text(), "Invalid packet: Invalid frame dimensions");
  EXPECT_EQ(encoder.frame_counter(), 1u);
  CapturedFrame empty;
  EXPECT_FALSE(encode_frame(encoder, empty, false));
}

}  // namespace
}  // namespace telvo::codec
