// The recorder's media flow on a played screen and file sink: pauses,
// grab failures, the broadcast link, stalled consumers and the voices.
#include "presentation/recorder/recorder.h"

#include "presentation/audio/source_buffer.h"
#include "presentation/recorder/state.h"
#include "presentation/recorder/tests/support/fakes.h"
#include "presentation/recorder/tests/support/rig.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace telvo::presentation::recorder {
namespace {

using namespace std::chrono_literals;
using telvo::testing::wait_until;
using testing::frame_at;
using testing::make_link;
using testing::Rig;

TEST(RecorderFlow, PausesLeaveNoGapInTheMediaTimes) {
  Rig rig;
  testing::SteppedClock clock;
  RecorderOptions o = rig.stepped_options(clock);
  auto o_voices = std::make_shared<audio::SourceBuffer>();
  o.voices = o_voices;
  auto rec = start(std::move(o));
  ASSERT_TRUE(rec) << rec.error().chain_text();
  auto has_video_at = [&](std::int64_t t) {
    std::lock_guard lock(rig.sink->mutex);
    const auto& v = rig.sink->video_times;
    return std::find(v.begin(), v.end(), t) != v.end();
  };
  // The mixer's clock starts 60 ms after the mixer reads the time: until it
  // has, the clock stays where the recording started, so the sound due is
  // counted from there (a mixer thread that starts late on a busy machine
  // would otherwise begin after some of the steps, and less would be due).
  ASSERT_TRUE(wait_until([&] { return clock.reads_by("mixer") > 0; }));
  for (int i = 1; i <= 10; ++i) {
    clock.advance(100ms);
    ASSERT_TRUE(wait_until([&] { return has_video_at(i * 1000000); })) << i;
  }
  // The sound due so far: 1 s less the mixer's 60 ms head start.
  ASSERT_TRUE(wait_until([&] { return rig.sink->audio_frames(0) >= 45120; }));

  control(*rec, {RecorderCommandCode::Pause});
  EXPECT_EQ(status(*rec).state, kStatePaused);
  // The mixer keeps pulling (and discarding) sound while paused; the
  // voices it drains with each 100 ms show that it has.
  const std::vector<float> voice_piece(2 * 4800, 0.1f);
  for (int i = 0; i < 100; ++i) {
    clock.advance(100ms);
    o_voices->append(voice_piece);
    ASSERT_TRUE(wait_until([&] { return o_voices->size() == 0; })) << i;
  }
  // The voices are drained halfway through a pass, before it looks at the
  // pause: the resume waits for the next pass (a read of the clock), so the
  // one that mixed paused time has ended and sent nothing.
  const auto passes = clock.reads_by("mixer");
  ASSERT_TRUE(wait_until([&] { return clock.reads_by("mixer") > passes; }));
  EXPECT_EQ(status(*rec).elapsed_ms, 1000u);
  control(*rec, {RecorderCommandCode::Resume});
  for (int i = 11; i <= 20; ++i) {
    clock.advance(100ms);
    ASSERT_TRUE(wait_until([&] { return has_video_at(i * 1000000); })) << i;
  }
  // 12 s on the wall, 10 s of it paused.
  EXPECT_EQ(status(*rec).elapsed_ms, 2000u);
  ASSERT_TRUE(wait_until([&] { return rig.sink->audio_frames(0) >= 93120; }));
  stop(*rec);

  std::lock_guard lock(rig.sink->mutex);
  for (std::int64_t t : rig.sink->video_times) EXPECT_LE(t, 20000000);  // nothing at paused times
  // The sound continues where it paused: blocks back to back, and no more
  // than the unpaused time's worth.
  std::int64_t next = 0;
  std::size_t frames = 0;
  for (const auto& a : rig.sink->audio) {
    EXPECT_EQ(frame_at(a.time), next);
    next = frame_at(a.time) + static_cast<std::int64_t>(a.frames);
    frames += a.frames;
  }
  EXPECT_EQ(frames, 93120u);
}

TEST(RecorderFlow, GrabFailuresAreDroppedFramesForTenSeconds) {
  Rig rig;
  testing::SteppedClock clock;
  auto rec = start(rig.stepped_options(clock));
  ASSERT_TRUE(rec) << rec.error().chain_text();
  rig.screen->failing.store(true);
  clock.advance(100ms);
  ASSERT_TRUE(wait_until([&] { return status(*rec).dropped_frames >= 1; }));
  clock.advance(10s);  // exactly 10 s of failures: still within the grace
  ASSERT_TRUE(wait_until([&] { return status(*rec).dropped_frames >= 2; }));
  EXPECT_FALSE(status(*rec).error);
  clock.advance(100ms);
  ASSERT_TRUE(wait_until([&] { return status(*rec).error.has_value(); }));
  auto s = status(*rec);
  EXPECT_EQ(*s.error, "Screen capture stopped working: The screen went away");
  EXPECT_EQ(s.state, kStateRecording);  // failed only once stopped
  EXPECT_FALSE(is_stopping(*rec));
  EXPECT_EQ(stop(*rec).state, kStateFailed);
}

TEST(RecorderFlow, AGrabThatRecoversRestartsTheGrace) {
  Rig rig;
  testing::SteppedClock clock;
  auto rec = start(rig.stepped_options(clock));
  ASSERT_TRUE(rec) << rec.error().chain_text();
  rig.screen->failing.store(true);
  clock.advance(100ms);
  ASSERT_TRUE(wait_until([&] { return status(*rec).dropped_frames >= 1; }));
  rig.screen->failing.store(false);
  const auto grabs = rig.screen->grabs.load();
  clock.advance(9s);
  ASSERT_TRUE(wait_until([&] { return rig.screen->grabs.load() > grabs; }));
  rig.screen->failing.store(true);
  const auto dropped = status(*rec).dropped_frames;
  clock.advance(9s);  // 18 s after the first failure, 9 s after the last success
  ASSERT_TRUE(wait_until([&] { return status(*rec).dropped_frames > dropped; }));
  EXPECT_FALSE(status(*rec).error);
}

TEST(RecorderFlow, CommandsAndTheBroadcastLink) {
  Rig rig;
  common::Receiver<BroadcastVideo> video;
  common::Receiver<BroadcastAudio> audio;
  RecorderOptions o = rig.options(false);
  o.broadcast = make_link(video, audio);
  auto paused = o.broadcast->paused;
  o.voices = std::make_shared<audio::SourceBuffer>();
  auto rec = start(std::move(o));
  ASSERT_TRUE(rec) << rec.error().chain_text();
  ASSERT_TRUE(wait_until([&] { return video.size() == kBroadcastVideoQueue && audio.size() > 0; }));
  auto picture = video.try_recv();
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->width, 320u);
  EXPECT_EQ(picture->height, 240u);
  EXPECT_EQ(picture->stride, 320u * 4);
  ASSERT_TRUE(picture->pixels);
  EXPECT_EQ(picture->pixels->size(), 320u * 240 * 4);
  auto block = audio.try_recv();
  ASSERT_TRUE(block);
  EXPECT_EQ(block->pcm.size() % 4, 0u);

  control(*rec, {RecorderCommandCode::Pause});
  EXPECT_TRUE(paused->load());
  control(*rec, {RecorderCommandCode::Resume});
  EXPECT_FALSE(paused->load());
  control(*rec, {RecorderCommandCode::MuteMicrophone, true});  // no microphone: nothing to do
  EXPECT_FALSE(is_stopping(*rec));
  control(*rec, {RecorderCommandCode::Stop});
  EXPECT_TRUE(is_stopping(*rec));
  EXPECT_EQ(status(*rec).state, kStateFinishing);
  EXPECT_EQ(stop(*rec).state, kStateFinished);
  // Released senders end the pipeline's encoders.
  while (video.try_recv()) {
  }
  while (audio.try_recv()) {
  }
  EXPECT_TRUE(video.is_closed());
  EXPECT_TRUE(audio.is_closed());
}

TEST(RecorderFlow, AStalledBroadcastHoldsNoMoreThanThePool) {
  Rig rig;
  common::Receiver<BroadcastVideo> video;
  common::Receiver<BroadcastAudio> audio;
  RecorderOptions o = rig.options(false);
  o.broadcast = make_link(video, audio);
  o.stage = {0, 0, 1920, 1080};
  o.voices = std::make_shared<audio::SourceBuffer>();
  auto rec = start(std::move(o));
  ASSERT_TRUE(rec) << rec.error().chain_text();
  // Nobody reads the broadcast for 10 s of recording.
  ASSERT_TRUE(wait_until([&] { return status(*rec).elapsed_ms >= 10000; }, 60s));
  const auto grabs = rig.screen->grabs.load();
  const auto& pool = *RecorderState::of(*rec).pool;
  // The queue's pictures and the one being offered to it: at no time was a
  // buffer held anywhere else.
  EXPECT_LE(pool.max_live(), kBroadcastVideoQueue + 1);
  EXPECT_LE(pool.live(), kBroadcastVideoQueue + 1);
  EXPECT_EQ(status(*rec).dropped_frames, 0u);
  // 300 frames were due. A screen thread held up by the stalled queues
  // would have made a handful; a busy machine may miss some.
  EXPECT_GE(grabs, 150u);
  EXPECT_EQ(video.size(), kBroadcastVideoQueue);
  EXPECT_EQ(audio.size(), kBroadcastAudioQueue);
}

TEST(RecorderFlow, ASlowDiskCostsFramesNotTheBroadcast) {
  Rig rig;
  common::Receiver<BroadcastVideo> video;
  common::Receiver<BroadcastAudio> audio;
  RecorderOptions o = rig.options();
  o.broadcast = make_link(video, audio);
  o.voices = std::make_shared<audio::SourceBuffer>();
  o.seams.writer_queue = 8;
  // The writer is held until the broadcast has shown it goes on, which a busy
  // machine can stretch past the usual bound on the gaps that are filled.
  o.seams.max_sound_gap = std::chrono::hours(1);
  rig.sink->set_hold(true);
  auto rec = start(std::move(o));
  ASSERT_TRUE(rec) << rec.error().chain_text();
  // A check that fails while the writer is held must not leave the
  // recorder's stop waiting on it for ever: the hold ends before `rec` goes.
  struct Release {
    testing::SinkLog& sink;
    ~Release() { sink.set_hold(false); }
  } release{*rig.sink};
  // The writer takes one item and sits on it; the broadcast goes on.
  std::size_t pictures = 0;
  std::size_t blocks = 0;
  ASSERT_TRUE(wait_until([&] {
    while (video.try_recv()) ++pictures;
    while (audio.try_recv()) ++blocks;
    return pictures >= 60 && blocks >= 100;
  })) << pictures << " pictures, " << blocks << " sound blocks";
  EXPECT_GT(status(*rec).dropped_frames, 0u);
  rig.sink->set_hold(false);
  ASSERT_TRUE(wait_until([&] { return rig.sink->audio_frames(0) >= 48000 * 3; }));
  stop(*rec);

  // Sound blocks dropped on the way were filled with silence.
  std::lock_guard lock(rig.sink->mutex);
  ASSERT_FALSE(rig.sink->audio.empty());
  std::int64_t next = frame_at(rig.sink->audio.front().time);
  for (const auto& a : rig.sink->audio) {
    ASSERT_EQ(frame_at(a.time), next);
    next = frame_at(a.time) + static_cast<std::int64_t>(a.frames);
  }
}

TEST(RecorderFlow, PausedVoicesAreDrainedAndDiscarded) {
  Rig rig;
  RecorderOptions o = rig.options();
  auto voices = std::make_shared<audio::SourceBuffer>();
  o.voices = voices;
  auto rec = start(std::move(o));
  ASSERT_TRUE(rec) << rec.error().chain_text();
  control(*rec, {RecorderCommandCode::Pause});
  // Attendees keep speaking: 2 s in 20 ms pieces at their own pace.
  std::vector<float> piece(1920, 0.25f);
  std::size_t largest = 0;
  auto next = std::chrono::steady_clock::now();
  for (int i = 0; i < 100; ++i) {
    voices->append(piece);
    largest = std::max(largest, voices->size());
    next += 20ms;
    std::this_thread::sleep_until(next);  // the speakers' pace, not a wait for the recorder
  }
  // The mixer's high-water mark plus a few pieces, far below the 2 s sent.
  EXPECT_LE(largest, 2u * 12000 + 4 * piece.size());
  EXPECT_EQ(rig.sink->audio_frames(0), 0u);  // nothing written while paused
}

TEST(RecorderFlow, VoicesAreRecordedButNeverSentBack) {
  Rig rig;
  common::Receiver<BroadcastVideo> video;
  common::Receiver<BroadcastAudio> audio;
  RecorderOptions o = rig.options();
  o.broadcast = make_link(video, audio);
  auto voices = std::make_shared<audio::SourceBuffer>();
  o.voices = voices;
  auto rec = start(std::move(o));
  ASSERT_TRUE(rec) << rec.error().chain_text();
  std::vector<float> piece(1920, 0.25f);
  std::size_t blocks = 0;
  int broadcast_peak = 0;
  auto next = std::chrono::steady_clock::now();
  for (int i = 0; i < 50; ++i) {
    voices->append(piece);
    next += 20ms;
    std::this_thread::sleep_until(next);  // the speakers' pace
    while (auto block = audio.try_recv()) {
      ++blocks;
      for (std::size_t k = 0; k + 1 < block->pcm.size(); k += 2) {
        broadcast_peak = std::max(broadcast_peak, std::abs(static_cast<int>(static_cast<std::int16_t>(
                                                      block->pcm[k] | (block->pcm[k + 1] << 8)))));
      }
    }
  }
  stop(*rec);
  EXPECT_GT(blocks, 10u);
  EXPECT_EQ(broadcast_peak, 0);  // the attendees never hear themselves
  std::lock_guard lock(rig.sink->mutex);
  int file_peak = 0;
  for (const auto& a : rig.sink->audio) file_peak = std::max(file_peak, a.peak);
  EXPECT_EQ(file_peak, 8192);  // 0.25 x 32767, rounded
}

}  // namespace
}  // namespace telvo::presentation::recorder
