// The whole voice link on a private sound server: PCM blocks through the
// encoder, the frames of 17 senders through the decoder into Speakers, and
// the player on the default output, whose monitor the test records.
#include "presentation/audio/source.h"
#include "presentation/audio/source_buffer.h"
#include "presentation/audio/tests/support/tone.h"
#include "presentation/speakers/speakers.h"
#include "presentation/voice/link.h"
#include "support/pipe_speaker.h"
#include "support/private_pulse.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace telvo::presentation::voice {
namespace {

using namespace std::chrono_literals;

PcmBlock tone_block(double frequency, std::size_t& n) {
  PcmBlock block(kBlockBytes);
  for (std::size_t frame = 0; frame < 960; ++frame, ++n) {
    const auto s = static_cast<std::int16_t>(1500 * std::sin(2 * std::numbers::pi * frequency * static_cast<double>(n) / 48000));
    const auto u = static_cast<std::uint16_t>(s);
    for (std::size_t c = 0; c < 4; c += 2) {
      block[4 * frame + c] = static_cast<std::uint8_t>(u & 0xFF);
      block[4 * frame + c + 1] = static_cast<std::uint8_t>(u >> 8);
    }
  }
  return block;
}

TEST(VoiceLinkPulse, SeventeenSendersAreMixedAndPlayed) {
  telvo::testing::PrivatePulse pulse({.sinks = {"room"}});
  ASSERT_TRUE(pulse.running());
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto speakers = std::make_shared<speakers::Speakers>();

  auto [block_tx, block_rx] = common::make_channel<PcmBlock>(50);
  auto [packet_tx, packet_rx] = common::make_channel<codec::CodecPacket>(64);
  auto [frame_tx, frame_rx] = common::make_channel<VoiceFrame>(256);
  auto encoder = spawn_encoder(std::move(block_rx), std::move(packet_tx), stop);
  auto decoder = spawn_decoder(std::move(frame_rx), speakers, nullptr, stop);
  auto player = spawn_player(speakers, stop);
  ASSERT_TRUE(encoder && decoder && player);

  auto recording = audio::AudioSource::start(audio::AudioSourceKind::SystemAudio, std::nullopt);
  ASSERT_TRUE(recording);
  std::vector<float> heard;
  std::size_t n = 0;
  // The speaking side at the pace of a microphone's blocks, each of its
  // frames relayed as if 17 people had said it; until the output plays all
  // of them at once: louder than one sender's tone (about 0.046). Under load
  // the first blocks played can hold only a few of the senders, whose
  // buffers fill one after another.
  float peak = 0;
  const bool played = telvo::testing::wait_until(
      [&] {
        if (!block_tx.send(tone_block(440, n))) return false;
        while (auto packet = packet_rx.try_recv()) {
          for (int sender = 0; sender < 17; ++sender) {
            frame_tx.try_send({"attendee-" + std::to_string(sender), packet->data});
          }
        }
        (*recording)->buffer()->with_samples([&](std::deque<float>& s) {
          heard.insert(heard.end(), s.begin(), s.end());
          s.clear();
        });
        if (heard.size() > 2 * 9600) heard.erase(heard.begin(), heard.end() - 2 * 9600);
        if (heard.size() < 2 * 9600 || presentation::testing::tone_share(heard, 440) <= 0.8) return false;
        peak = 0;
        for (float s : heard) peak = std::max(peak, std::fabs(s));
        return peak > 0.3f;
      },
      30s, 20ms);
  EXPECT_TRUE(played) << "loudest sample of the last 0.2 s: " << peak;
  stop->store(true);
  encoder->join();
  decoder->join();
  player->join();
}

// Outputs with a fixed latency (a pipe the test drains at the pace of a
// sound card): the server's own start threshold for a stream there depends
// on the sink's latency, and for the float and the mono sink it lies above
// the 60 ms the player keeps queued.
class VoicePlayerFixedLatency : public ::testing::TestWithParam<telvo::testing::PulsePipeSink> {};

TEST_P(VoicePlayerFixedLatency, AVoiceIsHeard) {
  const auto sink = GetParam();
  telvo::testing::PrivatePulse pulse({.sinks = {}, .pipe_sinks = {sink}});
  ASSERT_TRUE(pulse.running());
  telvo::testing::PipeSpeaker speaker(pulse.pipe_sink_path(sink.name), sink);
  ASSERT_TRUE(telvo::testing::wait_until([&] { return speaker.opened(); }));
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto speakers = std::make_shared<speakers::Speakers>();
  auto player = spawn_player(speakers, stop);
  ASSERT_TRUE(player);

  // One sender's voice as the decoder would push it: a 440 Hz tone kept
  // 100 ms ahead of real time, so its buffer neither runs dry nor overflows.
  const auto tone = presentation::testing::stereo_tone(440, 1.0, 0.5f);
  const auto started = std::chrono::steady_clock::now();
  std::size_t pushed = 0;  // frames
  presentation::testing::ToneMeasure measured;
  const bool heard = telvo::testing::wait_until(
      [&] {
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        const std::size_t due = static_cast<std::size_t>(elapsed.count() + 100) * 48;
        while (pushed < due) {
          const std::size_t at = pushed % 48000;
          const std::size_t n = std::min(due - pushed, 48000 - at);
          speakers->push("attendee", std::span<const float>(tone).subspan(2 * at, 2 * n));
          pushed += n;
        }
        const auto sound = speaker.newest(9600);
        if (sound.size() < 2 * 9600) return false;
        measured = presentation::testing::measure_tone(sound, 440, sink.rate);
        return measured.share > 0.8 && measured.peak > 0.3f;
      },
      30s, 10ms);
  EXPECT_TRUE(heard) << "on " << sink.format << " x " << sink.channels << ": loudest sample of the last 0.2 s " << measured.peak
                     << ", share of the tone " << measured.share << ", frames the sink played " << speaker.frames_heard();
  stop->store(true);
  player->join();
}

INSTANTIATE_TEST_SUITE_P(PipeSinks, VoicePlayerFixedLatency,
                         ::testing::ValuesIn(telvo::testing::fixed_latency_sinks()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace telvo::presentation::voice
