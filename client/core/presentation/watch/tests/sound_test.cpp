#include "presentation/watch/sound.h"

#include "common/log.h"
#include "presentation/audio/source.h"
#include "presentation/audio/source_buffer.h"
#include "presentation/audio/tests/support/tone.h"
#include "presentation/speakers/speakers.h"
#include "presentation/watch/decoder.h"
#include "presentation/watch/tests/support/stream.h"
#include "support/pipe_speaker.h"
#include "support/private_pulse.h"
#include "support/test_support.h"

#include "presentation/audio/tests/support/log_capture.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <cmath>
#include <thread>

namespace telvo::presentation::watch {
namespace {

using namespace std::chrono_literals;

SoundChunk chunk(std::int64_t time, std::size_t samples, float value = 0.5f) {
  return {time, std::vector<float>(samples, value)};
}

TEST(SoundFiller, StartsAt125MsQueuedAndPausesWhenTheQueueRunsDry) {
  SoundQueue queue;
  SoundFiller filler;
  std::vector<float> out(960 * 2, 9.0f);
  queue.push(chunk(1'000'000, 11'998));
  EXPECT_FALSE(filler.fill(queue, out, 960, 1.0f));
  EXPECT_FALSE(filler.playing());
  for (float s : out) ASSERT_EQ(s, 0.0f);
  queue.push(chunk(1'000'000 + 59'990, 2));  // 12,000 samples: 125 ms
  auto first = filler.fill(queue, out, 960, 0.5f);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, 1'000'000);
  EXPECT_TRUE(filler.playing());
  EXPECT_EQ(out[0], 0.25f);
  // 960 frames used; the next pass starts 20 ms into the chunk.
  first = filler.fill(queue, out, 960, 1.0f);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, 1'000'000 + 200'000);
  // 12,000 samples = 6,000 frames in all; drain them and run dry.
  std::vector<float> big(2 * 6000, 9.0f);
  first = filler.fill(queue, big, 6000, 1.0f);
  ASSERT_TRUE(first);
  EXPECT_FALSE(filler.playing());
  const std::size_t left = 12'000 - 2 * 1920;
  EXPECT_EQ(big[left - 1], 0.5f);
  EXPECT_EQ(big[left], 0.0f);
  // Under 125 ms queued again: nothing plays.
  queue.push(chunk(9'000'000, 2000));
  EXPECT_FALSE(filler.fill(queue, out, 960, 1.0f));
  EXPECT_EQ(queue.size(), 1u);
}

// Sound that queued up while the output took none (an output that starts
// late, a burst after the network stalled) is late: more than 250 ms queued
// is cut back in one step to the newest 125 ms, so the sound, and the
// pictures that follow its clock, do not stay behind for good.
TEST(SoundFiller, MoreThan250MsQueuedIsCutBackToTheNewest125Ms) {
  // Chunks of 1024 frames (21.33 ms) with times running on: chunk k
  // starts at at(k).
  auto at = [](std::int64_t k) { return k * 1024 * 10'000'000 / 48'000; };
  auto queue_chunks = [&](SoundQueue& queue, std::int64_t from, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) queue.push(chunk(at(from + static_cast<std::int64_t>(i)), 2048));
  };
  const struct {
    std::size_t chunks;
    std::int64_t first;  // the pass's first frame
    std::size_t left;    // chunks still queued after a 20 ms pass
  } cases[] = {
      {11, 0, 10},  // 234 ms: kept whole
      {12, at(6), 5},   // 256 ms: the newest 6 chunks (128 ms) are kept
      {94, at(88), 5},  // 2 s behind: the newest 6 as well
  };
  for (const auto& c : cases) {
    SoundQueue queue;
    SoundFiller filler;
    queue_chunks(queue, 0, c.chunks);
    std::vector<float> out(960 * 2, 9.0f);
    const auto first = filler.fill(queue, out, 960, 1.0f);
    ASSERT_TRUE(first) << c.chunks << " chunks";
    EXPECT_EQ(*first, c.first) << c.chunks << " chunks";
    EXPECT_EQ(queue.size(), c.left) << c.chunks << " chunks";
    EXPECT_TRUE(filler.playing());
    for (float v : out) ASSERT_EQ(v, 0.5f);
  }
  // Playing, partway through a chunk: a burst that takes the queue past
  // 250 ms cuts the chunk being played as well.
  SoundQueue queue;
  SoundFiller filler;
  queue_chunks(queue, 0, 6);
  std::vector<float> out(960 * 2);
  ASSERT_EQ(filler.fill(queue, out, 960, 1.0f), 0);
  queue_chunks(queue, 6, 8);
  const auto first = filler.fill(queue, out, 960, 1.0f);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, at(8));
  EXPECT_EQ(queue.size(), 5u);
  // One long chunk alone: the part being played is cut to its newest
  // 125 ms (6,000 frames of 15,000).
  SoundQueue one;
  SoundFiller long_chunk;
  one.push(chunk(0, 30'000));
  ASSERT_EQ(long_chunk.fill(one, out, 960, 1.0f), 0);
  EXPECT_EQ(long_chunk.fill(one, out, 960, 1.0f), std::int64_t{9'000} * 10'000'000 / 48'000);
  EXPECT_EQ(long_chunk.fill(one, out, 960, 1.0f), std::int64_t{9'960} * 10'000'000 / 48'000);
}

// The clock is the first frame's time less everything queued before it:
// what the output holds beyond the stream's own padding counts too.
TEST(SoundClock, CountsTheWholeDelayTheServerReports) {
  const struct {
    std::size_t padding_frames;
    std::optional<std::uint64_t> delay_us;
    std::int64_t heard;
  } cases[] = {
      {4800, std::nullopt, 9'000'000},  // no timing yet: the padding (100 ms)
      {4800, 180'000, 8'200'000},       // 80 ms more held by the output
      {4800, 50'000, 9'000'000},        // a delay under the padding is not believed
      {0, 0, 10'000'000},
      {0, 19'000, 9'810'000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(heard_time(10'000'000, c.padding_frames, c.delay_us), c.heard)
        << c.padding_frames << " frames padding, " << (c.delay_us ? std::to_string(*c.delay_us) : "no") << " us delay";
  }
}

TEST(SoundFiller, MuteGivesZeroGainAndVolumeScales) {
  WatchMedia media;
  EXPECT_EQ(playback_gain(media), 1.0f);
  media.volume = 40;
  EXPECT_FLOAT_EQ(playback_gain(media), 0.4f);
  media.sound_muted = true;
  EXPECT_EQ(playback_gain(media), 0.0f);
}

// The default output's sound as this test hears it.
class Listener {
public:
  Listener() : source_(audio::AudioSource::start(audio::AudioSourceKind::SystemAudio, std::nullopt)) {
    EXPECT_TRUE(source_);
  }
  // The newest 200 ms.
  std::vector<float> heard() {
    (*source_)->buffer()->with_samples([&](std::deque<float>& s) {
      heard_.insert(heard_.end(), s.begin(), s.end());
      s.clear();
    });
    if (heard_.size() > kWindow) heard_.erase(heard_.begin(), heard_.end() - kWindow);
    return heard_;
  }

private:
  static constexpr std::size_t kWindow = 2 * 9600;
  common::Result<std::unique_ptr<audio::AudioSource>> source_;
  std::vector<float> heard_;
};

TEST(SoundPulse, ThePresentersToneAndAnotherAttendeesVoiceArePlayedAndMuteSilencesBoth) {
  telvo::testing::PrivatePulse pulse({.sinks = {"attendee_out"}});
  ASSERT_TRUE(pulse.running());
  auto media = std::make_shared<WatchMedia>();
  // The presenter's tone through the real AAC encoder and the decoder.
  const auto tone = testing::encode_tone(440, 6.0);
  Decoder decoder(*media);
  ASSERT_TRUE(decoder.handle(ConfigInput{{320, 240, 30, tone.configuration}}));
  std::size_t next = 0;
  auto feed = [&](std::size_t frames) {
    for (std::size_t i = 0; i < frames && next < tone.frames.size(); ++i, ++next)
      ASSERT_TRUE(decoder.handle(AudioInput{tone.frames[next].time, tone.frames[next].data}));
  };
  feed(20);
  std::thread thread(sound_thread, media);
  Listener listener;
  const auto voice = presentation::testing::stereo_tone(1000, 0.02, 0.3f);
  bool both = telvo::testing::wait_until(
      [&] {
        feed(1);
        media->speakers->push("b2", voice);
        const auto heard = listener.heard();
        return heard.size() == 2 * 9600 && presentation::testing::tone_share(heard, 440) > 0.2 &&
               presentation::testing::tone_share(heard, 1000) > 0.2;
      },
      30s, 20ms);
  EXPECT_TRUE(both);
  EXPECT_TRUE(media->sound_clock_valid.load());
  EXPECT_GT(media->sound_clock.load(), 0);

  media->sound_muted = true;
  const bool silent = telvo::testing::wait_until(
      [&] {
        feed(1);
        media->speakers->push("b2", voice);
        const auto heard = listener.heard();
        float peak = 0;
        for (float s : heard) peak = std::max(peak, std::fabs(s));
        return heard.size() == 2 * 9600 && peak < 1e-4f;
      },
      30s, 20ms);
  EXPECT_TRUE(silent);
  media->stop = true;
  thread.join();
  EXPECT_FALSE(media->sound_clock_valid.load());
}

// A 3 s tone of 440 Hz through the real AAC encoder, handed to a decoder
// over and over with times running on, as the network delivers it.
class LoopedTone {
public:
  explicit LoopedTone(Decoder& decoder) : decoder_(decoder), tone_(testing::encode_tone(440, 3.0)) {}
  bool configure() { return bool(decoder_.handle(ConfigInput{{320, 240, 30, tone_.configuration}})); }
  // Hands over the frames before frame number `due`; false when the
  // decoder refused one.
  bool feed(std::size_t due) {
    for (; fed_ < due; ++fed_) {
      const auto& frame = tone_.frames[fed_ % tone_.frames.size()];
      const auto time = frame.time + static_cast<std::int64_t>(fed_ / tone_.frames.size()) * 30'000'000;
      if (!decoder_.handle(AudioInput{time, frame.data})) return false;
      newest_ = time + std::int64_t{1024} * 10'000'000 / 48'000;
    }
    return true;
  }
  // The end of the newest sound handed over.
  std::int64_t newest() const { return newest_; }

private:
  Decoder& decoder_;
  testing::SoundStream tone_;
  std::size_t fed_ = 0;
  std::int64_t newest_ = 0;
};

// Two seconds of the presenter's sound queued before the output takes any
// (an output that starts late): once sound plays, its clock is near the
// newest sound that has arrived, not two seconds behind it.
TEST(SoundPulse, SoundQueuedBeforeTheOutputTookAnyIsNotPlayedLate) {
  telvo::testing::PrivatePulse pulse({.sinks = {"attendee_out"}});
  ASSERT_TRUE(pulse.running());
  auto media = std::make_shared<WatchMedia>();
  Decoder decoder(*media);
  LoopedTone tone(decoder);
  ASSERT_TRUE(tone.configure());
  const std::size_t backlog = 2 * 48'000 / 1024;
  ASSERT_TRUE(tone.feed(backlog));
  ASSERT_GT(media->sound.queued_samples(), 2 * 48'000u * 19 / 10);
  std::thread thread(sound_thread, media);
  // From now on the frames arrive at the pace of real time.
  const auto started = std::chrono::steady_clock::now();
  const bool playing = telvo::testing::wait_until(
      [&] {
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        EXPECT_TRUE(tone.feed(backlog + static_cast<std::size_t>(elapsed.count()) * 48 / 1024));
        return media->sound_clock_valid.load();
      },
      30s, 10ms);
  ASSERT_TRUE(playing);
  // Behind the newest arrival by at most the 250 ms queue and the output's
  // 200 ms buffer.
  EXPECT_LT(tone.newest() - media->sound_clock.load(), 4'500'000)
      << "newest " << tone.newest() << ", heard " << media->sound_clock.load();
  media->stop = true;
  thread.join();
}

TEST(SoundPulse, WithoutADefaultOutputTheSoundStopsWithAWarning) {
  telvo::testing::PrivatePulse pulse({.sinks = {}});
  ASSERT_TRUE(pulse.running());
  presentation::testing::LogCapture log(16, "%l %n %v");
  ASSERT_TRUE(log.installed());
  WatchMedia media;
  auto outcome = run_sound(media);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message(), "No speakers or headphones");
  sound_thread(std::make_shared<WatchMedia>());
  EXPECT_TRUE(log.logged_line("warning telvo_presentation::watch_windows Sound playback stopped: No speakers or headphones"));
}

// Outputs with a fixed latency (a pipe the test drains at the pace of a
// sound card), where the server grants the stream a buffer and a start
// threshold of its own that grow with the output's latency.
class SoundFixedLatency : public ::testing::TestWithParam<telvo::testing::PulsePipeSink> {};

TEST_P(SoundFixedLatency, ThePresentersToneIsHeard) {
  const auto sink = GetParam();
  telvo::testing::PrivatePulse pulse({.sinks = {}, .pipe_sinks = {sink}});
  ASSERT_TRUE(pulse.running());
  telvo::testing::PipeSpeaker speaker(pulse.pipe_sink_path(sink.name), sink);
  ASSERT_TRUE(telvo::testing::wait_until([&] { return speaker.opened(); }));
  auto media = std::make_shared<WatchMedia>();
  Decoder decoder(*media);
  LoopedTone tone(decoder);
  ASSERT_TRUE(tone.configure());
  std::thread thread(sound_thread, media);
  // The presenter's frames as the network delivers them: 200 ms ahead of
  // real time.
  const auto started = std::chrono::steady_clock::now();
  auto feed = [&] {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    EXPECT_TRUE(tone.feed(static_cast<std::size_t>(elapsed.count() + 200) * 48 / 1024));
  };
  presentation::testing::ToneMeasure measured;
  const bool heard = telvo::testing::wait_until(
      [&] {
        feed();
        const auto sound = speaker.newest(9600);
        if (sound.size() < 2 * 9600) return false;
        measured = presentation::testing::measure_tone(sound, 440, sink.rate);
        return measured.share > 0.5 && measured.peak > 0.1f;
      },
      30s, 10ms);
  EXPECT_TRUE(heard) << "on " << sink.format << " x " << sink.channels << ": loudest sample of the last 0.2 s " << measured.peak
                     << ", share of the tone " << measured.share << ", frames the sink played " << speaker.frames_heard();
  EXPECT_TRUE(media->sound_clock_valid.load());
  media->stop = true;
  thread.join();
}

INSTANTIATE_TEST_SUITE_P(PipeSinks, SoundFixedLatency,
                         ::testing::ValuesIn(telvo::testing::fixed_latency_sinks()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace telvo::presentation::watch
