// The recorder on a played screen and file sink: start rules, the handle's
// life, threads, commands and the writer's failures.
#include "presentation/recorder/recorder.h"

#include "presentation/audio/source_buffer.h"
#include "presentation/camera/preview.h"
#include "presentation/recorder/checks.h"
#include "presentation/recorder/state.h"
#include "presentation/recorder/status_json.h"
#include "presentation/recorder/tests/support/fakes.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace telvo::presentation::recorder {
namespace {

using namespace std::chrono_literals;
using telvo::testing::TempDir;
using telvo::testing::wait_until;

struct Rig {
  TempDir dir;
  std::shared_ptr<testing::ScreenControl> screen = std::make_shared<testing::ScreenControl>();
  std::shared_ptr<testing::SinkLog> sink = std::make_shared<testing::SinkLog>();
  std::shared_ptr<std::atomic<std::uint64_t>> free = std::make_shared<std::atomic<std::uint64_t>>(1ull << 40);

  RecorderOptions options(bool with_file = true) {
    RecorderOptions o;
    if (with_file) o.output = dir / "talk.mp4";
    o.stage = {0, 0, 320, 240};
    o.fps = 30;
    o.seams.open_grab = testing::fake_screen(screen);
    o.seams.create_sink = testing::fake_sink(sink);
    o.seams.free_space = [free = free](const std::filesystem::path&) -> std::optional<std::uint64_t> {
      return free->load();
    };
    return o;
  }
};

// The 48 kHz frame a media time falls on.
std::int64_t frame_at(std::int64_t time) { return (time * 48000 + 5000000) / 10000000; }

BroadcastLink make_link(common::Receiver<BroadcastVideo>& video, common::Receiver<BroadcastAudio>& audio) {
  auto [vtx, vrx] = common::make_channel<BroadcastVideo>(kBroadcastVideoQueue);
  auto [atx, arx] = common::make_channel<BroadcastAudio>(kBroadcastAudioQueue);
  video = std::move(vrx);
  audio = std::move(arx);
  return BroadcastLink{std::move(vtx), std::move(atx)};
}

TEST(Recorder, StartRefusals) {
  struct Case {
    const char* name;
    const char* output;  // relative to the folder; null for none
    std::uint64_t free;
    std::uint32_t stage_width;
    bool real_grab;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"missing folder", "none/a.mp4", 1ull << 40, 320, false, kFolderMissing},
      {"existing file", "taken.mp4", 1ull << 40, 320, false, kFileExists},
      {"exactly 500 MiB", "a.mp4", 524288000, 320, false, std::nullopt},
      {"one byte less", "a.mp4", 524287999, 320, false, kLowSpace},
      {"nothing to do", nullptr, 1ull << 40, 320, false, kNothingToDo},
      {"1-wide stage", "a.mp4", 1ull << 40, 1, true, stage::kCaptureAreaEmpty},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    telvo::testing::write_file(rig.dir / "taken.mp4", "x");
    rig.free->store(c.free);
    RecorderOptions o = rig.options(false);
    if (c.output) o.output = rig.dir / c.output;
    o.stage.width = c.stage_width;
    if (c.real_grab) o.seams.open_grab = open_stage_grab;
    const std::size_t threads = testing::thread_count();
    auto rec = start(std::move(o));
    if (c.error) {
      ASSERT_FALSE(rec);
      EXPECT_EQ(rec.error().chain_text(), *c.error);
      EXPECT_EQ(testing::thread_count(), threads);
    } else {
      ASSERT_TRUE(rec) << rec.error().chain_text();
      EXPECT_EQ(status(*rec).path, (rig.dir / c.output).string());
    }
  }
}

TEST(Recorder, RecordsTheStageRoundedToEvenSizes) {
  Rig rig;
  RecorderOptions o = rig.options();
  o.stage = {10, 20, 321, 241};
  auto rec = start(std::move(o));
  ASSERT_TRUE(rec) << rec.error().chain_text();
  auto s = status(*rec);
  EXPECT_EQ(s.width, 320u);
  EXPECT_EQ(s.height, 240u);
  EXPECT_EQ(s.fps, 30u);
  EXPECT_EQ(s.state, kStateRecording);
}

TEST(Recorder, ASecondFileIsRefusedWhileOneIsWritten) {
  Rig rig;
  common::Receiver<BroadcastVideo> video;
  common::Receiver<BroadcastAudio> audio;
  RecorderOptions o = rig.options(false);
  o.broadcast = make_link(video, audio);
  auto rec = start(std::move(o));
  ASSERT_TRUE(rec) << rec.error().chain_text();
  EXPECT_FALSE(status(*rec).path);
  EXPECT_FALSE(rec->state().writer.joinable());

  // The checks apply to a file started later too.
  auto missing = start_file(*rec, rig.dir / "no/such.mp4");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().chain_text(), kFolderMissing);

  // A file started later begins at its own time 0.
  ASSERT_TRUE(wait_until([&] { return status(*rec).elapsed_ms >= 1000; }));
  ASSERT_TRUE(start_file(*rec, rig.dir / "first.mp4"));
  EXPECT_EQ(status(*rec).path, (rig.dir / "first.mp4").string());
  auto again = start_file(*rec, rig.dir / "second.mp4");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().chain_text(), kAlreadyRecording);
  ASSERT_TRUE(wait_until([&] { return rig.sink->video_count() >= 3; }));
  std::lock_guard lock(rig.sink->mutex);
  EXPECT_GE(rig.sink->video_times.front(), 0);
  EXPECT_LT(rig.sink->video_times.front(), 5000000);  // well under the 1 s that had passed
}

TEST(Recorder, StopTwiceGivesTheSameFinalStatus) {
  Rig rig;
  const std::size_t threads = testing::thread_count();
  auto rec = start(rig.options());
  ASSERT_TRUE(rec) << rec.error().chain_text();
  ASSERT_TRUE(wait_until([&] { return rig.sink->video_count() >= 5; }));
  auto first = stop(*rec);
  EXPECT_EQ(first.state, kStateFinished);
  EXPECT_FALSE(first.error);
  EXPECT_EQ(testing::thread_count(), threads);
  EXPECT_TRUE(rig.sink->finished);
  auto second = stop(*rec);
  EXPECT_EQ(status_json(second), status_json(first));
  EXPECT_EQ(status_json(status(*rec)), status_json(first));
}

TEST(Recorder, DroppingTheHandleStopsEverything) {
  Rig rig;
  const std::size_t threads = testing::thread_count();
  {
    RecorderOptions o = rig.options();
    o.voices = std::make_shared<audio::SourceBuffer>();
    auto rec = start(std::move(o));
    ASSERT_TRUE(rec) << rec.error().chain_text();
    EXPECT_GT(testing::thread_count(), threads);
    ASSERT_TRUE(wait_until([&] { return rig.sink->video_count() >= 2; }));
  }
  EXPECT_EQ(testing::thread_count(), threads);
  EXPECT_TRUE(rig.sink->finished);
}

TEST(Recorder, NoSoundMeansNoTracksAndNoMixer) {
  struct Case {
    bool voices;
    std::uint32_t tracks;
    bool mixer;
  };
  for (const Case c : {Case{false, 0, false}, Case{true, 1, true}}) {
    Rig rig;
    RecorderOptions o = rig.options();
    o.separate_tracks = true;
    if (c.voices) o.voices = std::make_shared<audio::SourceBuffer>();
    auto rec = start(std::move(o));
    ASSERT_TRUE(rec) << rec.error().chain_text();
    const auto& names = rec->state().worker_names;
    EXPECT_EQ(rec->state().audio_tracks, c.tracks);
    EXPECT_EQ(std::count(names.begin(), names.end(), "mixer"), c.mixer ? 1 : 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), "screen"), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), "disk-watch"), 1);
  }
}

TEST(Recorder, PausesLeaveNoGapInTheMediaTimes) {
  Rig rig;
  testing::SteppedClock clock;
  RecorderOptions o = rig.options();
  o.fps = 10;
  auto o_voices = std::make_shared<audio::SourceBuffer>();
  o.voices = o_voices;
  o.seams.now = clock.function();
  auto rec = start(std::move(o));
  ASSERT_TRUE(rec) << rec.error().chain_text();
  auto has_video_at = [&](std::int64_t t) {
    std::lock_guard lock(rig.sink->mutex);
    const auto& v = rig.sink->video_times;
    return std::find(v.begin(), v.end(), t) != v.end();
  };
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

TEST(Recorder, GrabFailuresAreDroppedFramesForTenSeconds) {
  Rig rig;
  testing::SteppedClock clock;
  RecorderOptions o = rig.options();
  o.fps = 10;
  o.seams.now = clock.function();
  auto rec = start(std::move(o));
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

TEST(Recorder, AGrabThatRecoversRestartsTheGrace) {
  Rig rig;
  testing::SteppedClock clock;
  RecorderOptions o = rig.options();
  o.fps = 10;
  o.seams.now = clock.function();
  auto rec = start(std::move(o));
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

TEST(Recorder, AScreenThatCannotOpenIsRecorded) {
  Rig rig;
  rig.screen->refuse_thread_grab.store(true);
  auto rec = start(rig.options());
  ASSERT_TRUE(rec) << rec.error().chain_text();
  ASSERT_TRUE(wait_until([&] { return status(*rec).error.has_value(); }));
  EXPECT_EQ(*status(*rec).error, "Start screen capture: Screen is not available");
  EXPECT_FALSE(is_stopping(*rec));
}

TEST(Recorder, WriterFailures) {
  struct Case {
    const char* name;
    bool fail_video, throw_on_video, fail_finish;
    std::string error;
  };
  const Case cases[] = {
      {"write", true, false, false, "Writing the recording failed: Disk said no"},
      {"throw", false, true, false, kWriterCrashed},
      {"finish", false, false, true, "Finish MP4: Flush refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.sink->fail_video = c.fail_video;
    rig.sink->throw_on_video = c.throw_on_video;
    rig.sink->fail_finish = c.fail_finish;
    auto rec = start(rig.options());
    ASSERT_TRUE(rec) << rec.error().chain_text();
    if (c.fail_video) {
      ASSERT_TRUE(wait_until([&] { return status(*rec).error.has_value(); }));
      EXPECT_EQ(status(*rec).state, kStateRecording);
    } else if (!c.throw_on_video) {
      ASSERT_TRUE(wait_until([&] { return rig.sink->video_count() >= 2; }));
    } else {
      ASSERT_TRUE(wait_until([&] { return rig.screen->grabs.load() >= 2; }));
    }
    auto final_status = stop(*rec);
    EXPECT_EQ(final_status.state, kStateFailed);
    EXPECT_EQ(final_status.error, c.error);
  }
}

TEST(Recorder, AWriterThatCannotBeCreatedLeavesNothingRunning) {
  Rig rig;
  rig.sink->fail_create = true;
  const std::size_t threads = testing::thread_count();
  RecorderOptions o = rig.options();
  o.voices = std::make_shared<audio::SourceBuffer>();
  auto rec = start(std::move(o));
  ASSERT_FALSE(rec);
  EXPECT_EQ(rec.error().chain_text(), "No encoder here");
  EXPECT_EQ(testing::thread_count(), threads);
}

TEST(Recorder, AWriterThreadThatEndsWithoutReplyIsWriterStopped) {
  Rig rig;
  RecorderOptions o = rig.options();
  o.seams.create_sink = [](const mp4::Mp4Options&) -> common::Result<std::unique_ptr<MediaSink>> {
    throw std::runtime_error("gone");
  };
  auto rec = start(std::move(o));
  ASSERT_FALSE(rec);
  EXPECT_EQ(rec.error().chain_text(), kWriterStopped);
}

TEST(Recorder, CameraWindowThatCannotStartLeavesNoThread) {
  Rig rig;
  const std::size_t threads = testing::thread_count();
  RecorderOptions o = rig.options();
  o.voices = std::make_shared<audio::SourceBuffer>();
  o.camera = CameraOptions{};
  o.seams.start_camera_window = [](const CameraOptions&,
                                   const stage::StageRect&) -> std::expected<std::thread, common::Error> {
    return common::fail("Cannot start the camera window", common::Error("Resource temporarily unavailable"));
  };
  auto rec = start(std::move(o));
  ASSERT_FALSE(rec);
  EXPECT_EQ(rec.error().chain_text(), "Cannot start the camera window: Resource temporarily unavailable");
  EXPECT_EQ(testing::thread_count(), threads);
}

TEST(Recorder, TheCameraWindowGetsTheEvenStageAndIsStopped) {
  Rig rig;
  RecorderOptions o = rig.options();
  o.stage = {5, 6, 101, 81};
  o.camera = CameraOptions{.choice = "cam-1", .window = nullptr, .corner = camera::Corner::TopLeft};
  auto seen = std::make_shared<stage::StageRect>();
  auto flags_seen = std::make_shared<std::shared_ptr<camera::CameraWindowFlags>>();
  o.seams.start_camera_window = [seen, flags_seen](const CameraOptions& cam, const stage::StageRect& rect)
      -> std::expected<std::thread, common::Error> {
    *seen = rect;
    *flags_seen = cam.window;
    auto flags = cam.window;
    return std::thread([flags] {
      {
        std::lock_guard lock(flags->problem.mutex);
        flags->problem.text = "The camera is not connected";
      }
      while (!flags->stop.load()) std::this_thread::sleep_for(5ms);
    });
  };
  auto rec = start(std::move(o));
  ASSERT_TRUE(rec) << rec.error().chain_text();
  EXPECT_EQ(*seen, (stage::StageRect{5, 6, 100, 80}));
  ASSERT_TRUE(wait_until([&] { return status(*rec).camera_problem.has_value(); }));
  EXPECT_EQ(*status(*rec).camera_problem, "The camera is not connected");
  stop(*rec);  // returns only once the window thread saw its stop flag
  EXPECT_TRUE((*flags_seen)->stop.load());
}

TEST(Recorder, TheDriveFillingUpStopsTheRecording) {
  Rig rig;
  auto rec = start(rig.options());
  ASSERT_TRUE(rec) << rec.error().chain_text();
  ASSERT_TRUE(wait_until([&] { return rig.sink->video_count() >= 2; }));
  rig.free->store(kKeepFreeBytes - 1);
  ASSERT_TRUE(wait_until([&] { return is_stopping(*rec); }, 15s));
  EXPECT_EQ(status(*rec).state, kStateFinishing);
  auto final_status = stop(*rec);
  EXPECT_EQ(final_status.state, kStateFailed);
  EXPECT_EQ(final_status.error, kDriveFull);
  EXPECT_TRUE(rig.sink->finished);  // the file so far is finished normally
}

TEST(Recorder, CommandsAndTheBroadcastLink) {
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

TEST(Recorder, AStalledBroadcastHoldsNoMoreThanThePool) {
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
  const auto& pool = *rec->state().pool;
  EXPECT_LE(pool.max_live(), pool.capacity());
  EXPECT_LE(pool.live(), kBroadcastVideoQueue + 1);
  EXPECT_EQ(status(*rec).dropped_frames, 0u);
  // 300 frames were due; a loaded machine may miss a few.
  EXPECT_GE(grabs, 240u);
  EXPECT_EQ(video.size(), kBroadcastVideoQueue);
  EXPECT_EQ(audio.size(), kBroadcastAudioQueue);
}

TEST(Recorder, ASlowDiskCostsFramesNotTheBroadcast) {
  Rig rig;
  common::Receiver<BroadcastVideo> video;
  common::Receiver<BroadcastAudio> audio;
  RecorderOptions o = rig.options();
  o.broadcast = make_link(video, audio);
  o.voices = std::make_shared<audio::SourceBuffer>();
  o.seams.writer_queue = 8;
  rig.sink->set_hold(true);
  auto rec = start(std::move(o));
  ASSERT_TRUE(rec) << rec.error().chain_text();
  // The writer takes one item and sits on it; the broadcast goes on.
  std::size_t pictures = 0;
  std::size_t blocks = 0;
  ASSERT_TRUE(wait_until([&] {
    while (video.try_recv()) ++pictures;
    while (audio.try_recv()) ++blocks;
    return pictures >= 60 && blocks >= 100;
  }));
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

TEST(Recorder, PausedVoicesAreDrainedAndDiscarded) {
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

TEST(Recorder, VoicesAreRecordedButNeverSentBack) {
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

TEST(Recorder, StatusJsonKeys) {
  RecorderStatus s;
  s.state = kStateFailed;
  s.path = "/tmp/a.mp4";
  s.elapsed_ms = 1500;
  s.width = 1280;
  s.height = 720;
  s.fps = 30;
  s.microphone = AudioSourceStatus{.device = "Mic", .connected = true, .muted = false, .level = 0.5f, .problem = std::nullopt};
  s.dropped_frames = 3;
  s.error = kDriveFull;
  EXPECT_EQ(status_json(s),
            "{\"state\":\"failed\",\"path\":\"/tmp/a.mp4\",\"elapsed_ms\":1500,\"width\":1280,\"height\":720,"
            "\"fps\":30,\"system_audio\":null,\"microphone\":{\"device\":\"Mic\",\"connected\":true,"
            "\"muted\":false,\"level\":0.5,\"problem\":null},\"dropped_frames\":3,"
            "\"error\":\"Recording stopped: the drive is almost full\",\"camera_problem\":null}");
}

}  // namespace
}  // namespace telvo::presentation::recorder
