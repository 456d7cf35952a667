// A whole broadcast with the platform's encoders: the pictures and sound an
// attendee receives through the hub double open with the delivered key and
// decode back to what the recorder handed over.
#include "presentation/broadcast/pipeline.h"

#include "presentation/audio/tests/support/tone.h"
#include "presentation/codec/aac.h"
#include "presentation/codec/h264.h"
#include "presentation/color/convert.h"
#include "presentation/crypto/base64.h"
#include "presentation/hub_client/messages.h"
#include "support/session_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <numbers>

namespace telvo::presentation::broadcast {
namespace {

using namespace std::chrono_literals;
using telvo::testing::wait_until;

constexpr std::uint32_t kWidth = 320;
constexpr std::uint32_t kHeight = 240;
constexpr std::uint32_t kFps = 10;
constexpr int kPictures = 12;

// Soft shapes that move from picture to picture.
std::shared_ptr<std::vector<std::uint8_t>> scene(int n) {
  auto pixels = std::make_shared<std::vector<std::uint8_t>>(std::size_t{kWidth} * kHeight * 4);
  for (std::uint32_t y = 0; y < kHeight; ++y) {
    for (std::uint32_t x = 0; x < kWidth; ++x) {
      auto* p = pixels->data() + (std::size_t{y} * kWidth + x) * 4;
      p[0] = static_cast<std::uint8_t>((x + 4 * n) % 256);
      p[1] = static_cast<std::uint8_t>(y);
      p[2] = static_cast<std::uint8_t>(128 + 100 * std::sin((x + y + 3.0 * n) / 40.0));
      p[3] = 255;
    }
  }
  return pixels;
}

// PSNR of the decoded 0x00RRGGBB pixels against the BGRA source, over the
// three colour channels.
double psnr(const std::vector<std::uint32_t>& decoded, const std::vector<std::uint8_t>& source) {
  double sum = 0;
  for (std::size_t i = 0; i < decoded.size(); ++i) {
    for (int c = 0; c < 3; ++c) {
      const double d = static_cast<double>((decoded[i] >> (8 * c)) & 0xff) - source[i * 4 + c];
      sum += d * d;
    }
  }
  const double mse = sum / (static_cast<double>(decoded.size()) * 3);
  return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

std::vector<std::uint8_t> tone_block(std::uint64_t first_frame, std::size_t frames) {
  std::vector<std::uint8_t> pcm(frames * 4);
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(first_frame + i) / 48000.0;
    const auto s = static_cast<std::int16_t>(8000 * std::sin(2 * std::numbers::pi * 440 * t));
    for (int ch = 0; ch < 2; ++ch) {
      pcm[i * 4 + ch * 2] = static_cast<std::uint8_t>(s & 0xff);
      pcm[i * 4 + ch * 2 + 1] = static_cast<std::uint8_t>((s >> 8) & 0xff);
    }
  }
  return pcm;
}

class PipelineMediaTest : public ::testing::Test, public testing::HubFixture {};

TEST_F(PipelineMediaTest, AnAttendeeDecodesThePicturesAndSoundThatWereSent) {
  auto live = make_live_channels();
  auto [event_tx, event_rx] = common::make_channel<PresenterEvent>(kUnbounded);
  auto handle = start_broadcast({std::nullopt, testing::presenter_credentials(hub), presentation_id, kWidth, kHeight,
                                 kFps, true, std::move(live.pictures), std::move(live.sound), live.link.paused,
                                 std::move(event_tx)});
  ASSERT_TRUE(handle);
  auto ann = join("ann1");
  ASSERT_TRUE(wait_until([&] {
    handle->send(Admit{"ann1"});
    return wait_until([&] { return ann->keys().contains(1); }, 300ms);
  }));

  std::map<std::uint64_t, std::shared_ptr<std::vector<std::uint8_t>>> sent;
  std::uint64_t sound_frames = 0;
  for (int n = 0; n < kPictures; ++n) {
    const std::uint64_t time = static_cast<std::uint64_t>(n) * 1'000'000;
    sent[time] = scene(n);
    ASSERT_TRUE(live.link.video.send(recorder::BroadcastVideo{sent[time], kWidth * 4, static_cast<std::int64_t>(time), kWidth, kHeight}));
    for (int b = 0; b < 5; ++b) {  // 100 ms of sound in 20 ms blocks
      ASSERT_TRUE(live.link.audio.send(recorder::BroadcastAudio{tone_block(sound_frames, 960), static_cast<std::int64_t>(sound_frames * 10'000'000 / 48'000)}));
      sound_frames += 960;
    }
  }
  auto count_of = [&](crypto::FrameKind kind) {
    std::size_t n = 0;
    for (const auto& f : ann->frames()) n += f.kind == kind;
    return n;
  };
  ASSERT_TRUE(wait_until([&] { return count_of(crypto::FrameKind::Video) >= kPictures - 2; }));
  ASSERT_TRUE(wait_until([&] { return count_of(crypto::FrameKind::Audio) >= 50; }));
  stop_broadcast(std::move(*handle));

  const auto frames = ann->frames();
  auto first_config = std::find_if(frames.begin(), frames.end(),
                                   [](const auto& f) { return f.kind == crypto::FrameKind::Config; });
  ASSERT_NE(first_config, frames.end());
  auto config = hub_client::read_stream_config(first_config->payload);
  ASSERT_TRUE(config);
  EXPECT_EQ(config->width, kWidth);
  EXPECT_EQ(config->height, kHeight);
  EXPECT_EQ(config->fps, kFps);
  ASSERT_TRUE(config->audio);

  // Pictures from the first key frame on decode to what was sent: H.264 is
  // lossy, but these soft shapes keep above 30 dB.
  auto decoder = codec::create_h264_decoder();
  ASSERT_TRUE(decoder);
  int compared = 0;
  bool started = false;
  for (const auto& f : frames) {
    if (f.kind != crypto::FrameKind::Video) continue;
    started = started || f.key_frame;
    if (!started) continue;
    auto pictures = codec::decode_h264(*decoder, f.payload, static_cast<std::int64_t>(f.media_time));
    ASSERT_TRUE(pictures);
    for (const auto& p : *pictures) {
      auto source = sent.find(static_cast<std::uint64_t>(p.time));
      ASSERT_NE(source, sent.end()) << p.time;
      std::vector<std::uint32_t> bgra;
      ASSERT_TRUE(color::nv12_to_bgra(p.data, p.width, p.height, kWidth, kHeight, bgra));
      EXPECT_GT(psnr(bgra, *source->second), 30.0) << p.time;
      ++compared;
    }
  }
  EXPECT_GE(compared, kPictures / 2);

  // The sound decodes with the configuration the stream announced, to the
  // 440 Hz tone that was sent, at about its level (8000 peak, RMS about
  // 5657). A tone at another pitch (a wrong rate on the way) or noise of
  // the same level fails.
  auto bytes = crypto::decode_base64(*config->audio);
  ASSERT_TRUE(bytes);
  auto sound = codec::create_aac_decoder(*bytes);
  ASSERT_TRUE(sound);
  std::vector<float> stereo;
  for (const auto& f : frames) {
    if (f.kind != crypto::FrameKind::Audio) continue;
    auto pcm = codec::decode_aac(*sound, f.payload, static_cast<std::int64_t>(f.media_time));
    ASSERT_TRUE(pcm);
    for (const auto& chunk : *pcm) {
      for (std::size_t i = 0; i + 1 < chunk.data.size(); i += 2)
        stereo.push_back(static_cast<std::int16_t>(chunk.data[i] | (chunk.data[i + 1] << 8)) / 32768.0f);
    }
  }
  const std::size_t skip = 2 * 9600;  // the encoder's warm-up, 200 ms of both channels
  ASSERT_GT(stereo.size(), skip + 2 * 38400);
  const std::vector<float> settled(stereo.begin() + static_cast<std::ptrdiff_t>(skip), stereo.end());
  double sum = 0;
  for (float v : settled) sum += double(v) * v;
  const double rms = 32768 * std::sqrt(sum / static_cast<double>(settled.size()));
  EXPECT_GT(rms, 4000.0);
  EXPECT_LT(rms, 7500.0);
  EXPECT_GT(presentation::testing::tone_share(settled, 440), 0.8);
  EXPECT_LT(presentation::testing::tone_share(settled, 400), 0.05);
}

}  // namespace
}  // namespace telvo::presentation::broadcast
