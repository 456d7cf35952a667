// The whole picture road without a network: a frame source, the encoder, the
// packet on the wire, the decoder.
#include <gtest/gtest.h>

#include "capture/synthetic.h"
#include "codec/decoder.h"
#include "codec/encoder.h"

namespace telvo::capture {
namespace {

TEST(RoundTrip, ThreeHundredSyntheticFramesDecodeBitExact) {
  SyntheticCapturer wide(1280, 720);
  SyntheticCapturer small(640, 360);
  codec::ScreenEncoder encoder;
  codec::DecodeScratch scratch;
  std::optional<CapturedFrame> last;
  CapturedFrame frame;
  int key_frames = 0, empty_deltas = 0;
  for (int i = 1; i <= 300; ++i) {
    // The picture size changes for frames 150 to 199; frame 77 repeats the
    // previous picture; frame 90 is forced to be a key frame.
    SyntheticCapturer& source = (i >= 150 && i < 200) ? small : wide;
    if (i != 77) {
      ASSERT_TRUE(source.capture_into(frame));
    }
    auto packet = codec::encode_frame(encoder, frame, i == 90);
    ASSERT_TRUE(packet) << packet.error().text();
    std::string wire;
    ASSERT_TRUE(packet->SerializeToString(&wire));
    VideoPacket received;
    ASSERT_TRUE(received.ParseFromString(wire));
    key_frames += received.is_keyframe();
    empty_deltas += received.dirty_rects_size() == 0;

    auto decoded = codec::decode_packet(last, received, scratch);
    ASSERT_TRUE(decoded) << "frame " << i << ": " << decoded.error().text();
    ASSERT_EQ(decoded->get().pixels, frame.pixels) << "frame " << i;
    ASSERT_EQ(decoded->get().width, frame.width);
    ASSERT_EQ(decoded->get().timestamp, frame.timestamp);
  }
  // 1, 90, 120, 150 (resize), 200 (resize), 240.
  EXPECT_EQ(key_frames, 6);
  EXPECT_EQ(empty_deltas, 1);
}

}  // namespace
}  // namespace telvo::capture
