#include "presentation/codec/h264.h"

#include <gtest/gtest.h>

#include <cmath>

namespace telvo::presentation::codec {
namespace {

constexpr std::uint32_t kWidth = 640;
constexpr std::uint32_t kHeight = 480;
constexpr std::uint32_t kFps = 30;

// NV12 picture `index` of a moving pattern: diagonal luma bands and a
// bright square that travel, chroma gradients that drift.
std::vector<std::uint8_t> pattern(std::uint32_t index, std::uint32_t width = kWidth, std::uint32_t height = kHeight) {
  std::vector<std::uint8_t> nv12(width * height * 3 / 2);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint32_t v = 40 + ((x + y + 4 * index) / 2) % 160;
      bool square = x >= 100 + 5 * index && x < 180 + 5 * index && y >= 200 && y < 280;
      nv12[y * width + x] = static_cast<std::uint8_t>(square ? 230 : v);
    }
  }
  for (std::uint32_t y = 0; y < height / 2; ++y) {
    for (std::uint32_t x = 0; x < width / 2; ++x) {
      nv12[width * height + y * width + 2 * x] = static_cast<std::uint8_t>(64 + (x + index) % 128);
      nv12[width * height + y * width + 2 * x + 1] = static_cast<std::uint8_t>(64 + (y + 2 * index) % 128);
    }
  }
  return nv12;
}

double psnr(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  double sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    double d = static_cast<double>(a[i]) - b[i];
    sum += d * d;
  }
  double mse = sum / static_cast<double>(a.size());
  return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// The NAL unit types of an Annex B access unit.
std::vector<int> nal_types(const std::vector<std::uint8_t>& au) {
  std::vector<int> types;
  for (std::size_t i = 0; i + 3 < au.size(); ++i) {
    if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 1) {
      types.push_back(au[i + 3] & 0x1f);
      i += 2;
    }
  }
  return types;
}

bool has(const std::vector<int>& types, int type) {
  return std::find(types.begin(), types.end(), type) != types.end();
}

TEST(H264Encoder, OddSizesAreRefusedBeforeAnyCodecIsMade) {
  struct Case {
    std::uint32_t width, height;
    bool refused;
  } cases[] = {{1281, 720, true}, {1280, 721, true}, {1, 1, true}, {0, 0, false}, {640, 480, false}};
  for (const auto& c : cases) {
    auto encoder = create_h264_encoder(c.width, c.height, 30, 1'000'000);
    bool refused = !encoder && encoder.error().message() == "Video size must be even";
    EXPECT_EQ(refused, c.refused) << c.width << "x" << c.height;
  }
}

TEST(H264Encoder, FrameDurationFollowsTheFrameRate) {
  struct Case {
    std::uint32_t fps;
    std::int64_t duration;
  } cases[] = {{0, 10'000'000}, {1, 10'000'000}, {15, 666'666}, {30, 333'333}, {60, 166'666}};
  for (const auto& c : cases) {
    EXPECT_EQ(frame_duration(c.fps), c.duration) << c.fps;
    auto encoder = create_h264_encoder(320, 240, c.fps, 500'000);
    ASSERT_TRUE(encoder) << encoder.error().chain_text();
    EXPECT_EQ(encoder->frame_duration(), c.duration) << c.fps;
  }
}

TEST(H264Encoder, PicturesOfTheWrongSizeAreRefused) {
  auto encoder = create_h264_encoder(320, 240, 30, 500'000);
  ASSERT_TRUE(encoder);
  std::vector<std::uint8_t> short_picture(320 * 240, 0);
  EXPECT_FALSE(encode_h264(*encoder, short_picture, 0, false));
  auto good = pattern(0, 320, 240);
  EXPECT_TRUE(encode_h264(*encoder, good, 0, false));
}

struct Stream {
  std::vector<CodecPacket> packets;
  // The picture index each packet was returned for.
  std::vector<std::uint32_t> returned_for;
};

Stream encode_pattern(std::uint32_t frames, std::uint32_t force_at, std::uint32_t bitrate) {
  Stream stream;
  auto encoder = create_h264_encoder(kWidth, kHeight, kFps, bitrate);
  EXPECT_TRUE(encoder) << encoder.error().chain_text();
  if (!encoder) return stream;
  for (std::uint32_t i = 0; i < frames; ++i) {
    auto packets = encode_h264(*encoder, pattern(i), i * encoder->frame_duration(), i == force_at);
    EXPECT_TRUE(packets) << packets.error().chain_text();
    if (!packets) return stream;
    for (auto& p : *packets) {
      stream.packets.push_back(std::move(p));
      stream.returned_for.push_back(i);
    }
  }
  return stream;
}

TEST(H264RoundTrip, MovingPatternDecodesBackAbove35Db) {
  auto stream = encode_pattern(60, 1000, 2'000'000);
  // Low latency: every picture gives its access unit right away.
  ASSERT_EQ(stream.packets.size(), 60u);
  auto decoder = create_h264_decoder();
  ASSERT_TRUE(decoder) << decoder.error().chain_text();
  std::uint32_t decoded = 0;
  double worst = 99;
  for (std::size_t i = 0; i < stream.packets.size(); ++i) {
    const auto& p = stream.packets[i];
    EXPECT_EQ(p.time, static_cast<std::int64_t>(i) * 333'333);
    auto pictures = decode_h264(*decoder, p.data, p.time);
    ASSERT_TRUE(pictures) << pictures.error().chain_text();
    for (const auto& picture : *pictures) {
      EXPECT_EQ(picture.height, kHeight);
      EXPECT_EQ(picture.width, kWidth);
      EXPECT_EQ(picture.width, picture_width(picture.data.size(), picture.height));
      EXPECT_EQ(picture.time, static_cast<std::int64_t>(decoded) * 333'333);
      worst = std::min(worst, psnr(picture.data, pattern(decoded)));
      ++decoded;
    }
  }
  EXPECT_EQ(decoded, 60u);
  EXPECT_GE(worst, 35.0);
}

TEST(H264Encoder, KeyFramesCarryParameterSetsAndComeWhenForced) {
  const std::uint32_t force_at = 17;
  auto stream = encode_pattern(40, force_at, 1'000'000);
  ASSERT_EQ(stream.packets.size(), 40u);
  for (std::size_t i = 0; i < stream.packets.size(); ++i) {
    const auto& p = stream.packets[i];
    bool key_expected = i == 0 || i == force_at;
    EXPECT_EQ(p.key, key_expected) << "picture " << i;
    EXPECT_EQ(stream.returned_for[i], i);
    auto types = nal_types(p.data);
    // Key frames are IDR pictures with SPS (7) and PPS (8) in front.
    EXPECT_EQ(has(types, 7) && has(types, 8) && has(types, 5), key_expected) << "picture " << i;
  }
  // A decoder that joins at the forced key frame needs nothing else.
  auto late = create_h264_decoder();
  ASSERT_TRUE(late);
  std::uint32_t decoded = 0;
  for (std::size_t i = force_at; i < stream.packets.size(); ++i) {
    auto pictures = decode_h264(*late, stream.packets[i].data, stream.packets[i].time);
    ASSERT_TRUE(pictures) << pictures.error().chain_text();
    for (const auto& picture : *pictures) {
      EXPECT_GE(psnr(picture.data, pattern(force_at + decoded)), 30.0);
      ++decoded;
    }
  }
  EXPECT_EQ(decoded, 40 - force_at);
}

TEST(H264Encoder, KeyFrameAtLeastEveryTwoSeconds) {
  auto stream = encode_pattern(2 * kFps + 1, 1000, 1'000'000);
  ASSERT_EQ(stream.packets.size(), 2 * kFps + 1);
  EXPECT_TRUE(stream.packets[0].key);
  EXPECT_TRUE(stream.packets[2 * kFps].key);
}

TEST(H264Decoder, GarbageFailsAndTheDecoderRecoversAtTheNextKeyFrame) {
  auto stream = encode_pattern(3, 1000, 1'000'000);
  ASSERT_EQ(stream.packets.size(), 3u);
  auto decoder = create_h264_decoder();
  ASSERT_TRUE(decoder);
  std::vector<std::uint8_t> garbage = {0, 0, 0, 1, 0x65, 0xff, 0x00, 0x13, 0x37};
  EXPECT_FALSE(decode_h264(*decoder, garbage, 0));
  std::size_t pictures = 0;
  for (const auto& p : stream.packets) {
    auto decoded = decode_h264(*decoder, p.data, p.time);
    ASSERT_TRUE(decoded) << decoded.error().chain_text();
    pictures += decoded->size();
  }
  EXPECT_EQ(pictures, 3u);
}

// A picture handed back is filled again with the next one: the same bytes
// as a fresh buffer gets (nothing left over from the old picture), without
// a new allocation.
TEST(H264Decoder, AHandedBackBufferIsFilledAgainWithTheSameBytesAsAFreshOne) {
  auto stream = encode_pattern(12, 1000, 1'000'000);
  ASSERT_EQ(stream.packets.size(), 12u);
  auto reusing = create_h264_decoder();
  auto fresh = create_h264_decoder();
  ASSERT_TRUE(reusing && fresh);
  const std::uint8_t* handed_back = nullptr;
  int refilled = 0;
  for (const auto& p : stream.packets) {
    auto a = decode_h264(*reusing, p.data, p.time);
    auto b = decode_h264(*fresh, p.data, p.time);
    ASSERT_TRUE(a && b);
    ASSERT_EQ(a->size(), b->size());
    for (std::size_t i = 0; i < a->size(); ++i) {
      ASSERT_EQ((*a)[i].data, (*b)[i].data);
      if ((*a)[i].data.data() == handed_back) ++refilled;
      handed_back = (*a)[i].data.data();
      recycle_picture(*reusing, std::move((*a)[i]));
    }
  }
  EXPECT_EQ(refilled, 11);
}

TEST(H264Decoder, OversizedAccessUnitsAreRefusedBeforeCopying) {
  auto decoder = create_h264_decoder();
  ASSERT_TRUE(decoder);
  std::vector<std::uint8_t> huge(kMaxAccessUnit + 1, 0);
  auto decoded = decode_h264(*decoder, huge, 0);
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error().message(), "Access unit is too large");
}

}  // namespace
}  // namespace telvo::presentation::codec
