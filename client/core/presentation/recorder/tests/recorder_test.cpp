// The recorder on a played screen and file sink: start rules, the handle's
// life, threads, commands and the writer's failures.
#include "presentation/recorder/recorder.h"

#include "presentation/audio/source_buffer.h"
#include "presentation/camera/preview.h"
#include "presentation/recorder/checks.h"
#include "presentation/recorder/state.h"
#include "presentation/recorder/tests/support/fakes.h"
#include "presentation/recorder/tests/support/rig.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace telvo::presentation::recorder {
namespace {

using namespace std::chrono_literals;
using telvo::testing::wait_until;
using testing::make_link;
using testing::Rig;

// Each case changes one thing in an otherwise good set of options. A refused start must also bring
// the thread count back to its level before the loop, so a worker left behind by a refusal fails
// the test.
TEST(Recorder, StartRefusals) {
  struct Case {
    const char* name;
    const char* output;  // relative to the folder; null for none
    std::uint64_t free;
    std::uint32_t stage_width;
    // Puts open_stage_grab in place of the played screen. The fake refuses a stage under 2 pixels
    // with the same error, so without this the case would only test the fake.
    bool real_grab;
    // The whole error chain expected from start(); nullopt means that the start must succeed.
    std::optional<std::string> error;
  };
  // The space limit is inclusive: 500 * 1024 * 1024 = 524288000 bytes is enough, and 524287999 is
  // refused. The other cases get 1 TiB, so that space cannot be the reason for their result.
  const Case cases[] = {
      {"missing folder", "none/a.mp4", 1ull << 40, 320, false, kFolderMissing},
      {"existing file", "taken.mp4", 1ull << 40, 320, false, kFileExists},
      {"exactly 500 MiB", "a.mp4", 524288000, 320, false, std::nullopt},
      {"one byte less", "a.mp4", 524287999, 320, false, kLowSpace},
      {"nothing to do", nullptr, 1ull << 40, 320, false, kNothingToDo},
      {"1-wide stage", "a.mp4", 1ull << 40, 1, true, stage::kCaptureAreaEmpty},
  };
  // Counted once: the threads of a recorder that a case started and dropped
  // may still be listed for a moment when the next case begins.
  const std::size_t threads = telvo::testing::thread_count();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    telvo::testing::write_file(rig.dir / "taken.mp4", "x");
    rig.free->store(c.free);
    // Without a file and without a broadcast link, so the case with a null output leaves the
    // recorder no work at all.
    RecorderOptions o = rig.options(false);
    if (c.output) o.output = rig.dir / c.output;
    o.stage.width = c.stage_width;
    if (c.real_grab) o.seams.open_grab = open_stage_grab;
    auto rec = start(std::move(o));
    if (c.error) {
      ASSERT_FALSE(rec);
      EXPECT_EQ(rec.error().chain_text(), *c.error);
      // Polled, because a thread that has ended may be counted a little longer.
      EXPECT_TRUE(wait_until([&] { return telvo::testing::thread_count() == threads; }));
    } else {
      ASSERT_TRUE(rec) << rec.error().chain_text();
      // Only a case with an output expects success, so c.output is not null here.
      EXPECT_EQ(status(*rec).path, (rig.dir / c.output).string());
    }
  }
}

TEST(Recorder, RecordsTheStageRoundedToEvenSizes) {
  Rig rig;
  RecorderOptions o = rig.options();
  // Both sizes are odd on purpose: 321 becomes 320 and 241 becomes 240, and the status has to
  // report the rounded values, not the requested ones.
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
  // Declared before rec, so the receiving ends are destroyed after the recorder that sends to
  // them.
  common::Receiver<BroadcastVideo> video;
  common::Receiver<BroadcastAudio> audio;
  RecorderOptions o = rig.options(false);
  o.broadcast = make_link(video, audio);
  auto rec = start(std::move(o));
  ASSERT_TRUE(rec) << rec.error().chain_text();
  EXPECT_FALSE(status(*rec).path);
  // A recorder that only broadcasts has no writer thread until a file is started.
  EXPECT_FALSE(RecorderState::of(*rec).writer.joinable());

  // The checks apply to a file started later too.
  auto missing = start_file(*rec, rig.dir / "no/such.mp4");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().chain_text(), kFolderMissing);

  // A file started later begins at its own time 0.
  ASSERT_TRUE(wait_until([&] { return status(*rec).elapsed_ms >= 1000; }));
  // The refusal above must leave no trace: if it counted as a file being written, this start would
  // fail with kAlreadyRecording.
  ASSERT_TRUE(start_file(*rec, rig.dir / "first.mp4"));
  EXPECT_EQ(status(*rec).path, (rig.dir / "first.mp4").string());
  auto again = start_file(*rec, rig.dir / "second.mp4");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().chain_text(), kAlreadyRecording);
  ASSERT_TRUE(wait_until([&] { return rig.sink->video_count() >= 3; }));
  // video_count() takes this same mutex, so it must not be called from here on. The lock is
  // released before rec is destroyed, which lets the writer go on while the recorder stops.
  std::lock_guard lock(rig.sink->mutex);
  // Media times count units of 100 ns, so the limit of 5000000 is 0.5 s. A file that took over the
  // recorder's running time would begin at 10000000 or later.
  EXPECT_GE(rig.sink->video_times.front(), 0);
  EXPECT_LT(rig.sink->video_times.front(), 5000000);  // well under the 1 s that had passed
}

TEST(Recorder, StopTwiceGivesTheSameFinalStatus) {
  Rig rig;
  // Taken before the start, so that it counts none of the recorder's threads.
  const std::size_t threads = telvo::testing::thread_count();
  auto rec = start(rig.options());
  ASSERT_TRUE(rec) << rec.error().chain_text();
  ASSERT_TRUE(wait_until([&] { return rig.sink->video_count() >= 5; }));
  auto first = stop(*rec);
  EXPECT_EQ(first.state, kStateFinished);
  EXPECT_FALSE(first.error);
  EXPECT_TRUE(wait_until([&] { return telvo::testing::thread_count() == threads; }));
  EXPECT_TRUE(rig.sink->finished);
  auto second = stop(*rec);
  // The final status is frozen by the first stop: a second stop and a plain status call both have
  // to give an equal value.
  EXPECT_TRUE(second == first);
  EXPECT_TRUE(status(*rec) == first);
}

TEST(Recorder, DroppingTheHandleStopsEverything) {
  Rig rig;
  const std::size_t threads = telvo::testing::thread_count();
  {
    RecorderOptions o = rig.options();
    // Voices add the mixer to the running workers, so the drop has one more thread to end.
    o.voices = std::make_shared<audio::SourceBuffer>();
    auto rec = start(std::move(o));
    ASSERT_TRUE(rec) << rec.error().chain_text();
    // Shows that workers did run; otherwise the return to the old count below would prove nothing.
    EXPECT_GT(telvo::testing::thread_count(), threads);
    ASSERT_TRUE(wait_until([&] { return rig.sink->video_count() >= 2; }));
  }
  EXPECT_TRUE(wait_until([&] { return telvo::testing::thread_count() == threads; }));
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
    // Set in both cases to show that it adds no track by itself: voices as the only sound still
    // give one track, and no sound gives none.
    o.separate_tracks = true;
    if (c.voices) o.voices = std::make_shared<audio::SourceBuffer>();
    auto rec = start(std::move(o));
    ASSERT_TRUE(rec) << rec.error().chain_text();
    // Looks into the recorder's state, because the public status does not tell which workers were
    // started. The reference is good only while rec lives.
    const auto& names = RecorderState::of(*rec).worker_names;
    EXPECT_EQ(RecorderState::of(*rec).audio_tracks, c.tracks);
    EXPECT_EQ(std::count(names.begin(), names.end(), "mixer"), c.mixer ? 1 : 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), "screen"), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), "disk-watch"), 1);
  }
}

TEST(Recorder, AScreenThatCannotOpenIsRecorded) {
  Rig rig;
  // The first open, the probe made by start(), still succeeds. The next one fails, so the error
  // arises after start() has returned a handle and can only show up in the status.
  rig.screen->refuse_thread_grab.store(true);
  auto rec = start(rig.options());
  ASSERT_TRUE(rec) << rec.error().chain_text();
  ASSERT_TRUE(wait_until([&] { return status(*rec).error.has_value(); }));
  EXPECT_EQ(*status(*rec).error, "Start screen capture: Screen is not available");
  // A screen error is reported but does not by itself make the recorder stop.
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
    // Each failure needs its own sign that it was reached before the stop. A refused write shows
    // in the status while the state is still recording.
    if (c.fail_video) {
      ASSERT_TRUE(wait_until([&] { return status(*rec).error.has_value(); }));
      EXPECT_EQ(status(*rec).state, kStateRecording);
    } else if (!c.throw_on_video) {
      // The failure comes only at the finish, so pictures are accepted as usual until then.
      ASSERT_TRUE(wait_until([&] { return rig.sink->video_count() >= 2; }));
    } else {
      // The sink throws before it logs a picture, so video_count() would stay at 0 and the wait
      // has to go by the screen's grabs.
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
  const std::size_t threads = telvo::testing::thread_count();
  RecorderOptions o = rig.options();
  // With voices there is sound work to undo as well when the sink is refused.
  o.voices = std::make_shared<audio::SourceBuffer>();
  auto rec = start(std::move(o));
  ASSERT_FALSE(rec);
  EXPECT_EQ(rec.error().chain_text(), "No encoder here");
  EXPECT_TRUE(wait_until([&] { return telvo::testing::thread_count() == threads; }));
}

TEST(Recorder, AWriterThreadThatEndsWithoutReplyIsWriterStopped) {
  Rig rig;
  RecorderOptions o = rig.options();
  // Throws where a factory would normally return an error. start() must still come back, with
  // kWriterStopped, and the exception must not reach the caller.
  o.seams.create_sink = [](const mp4::Mp4Options&) -> common::Result<std::unique_ptr<MediaSink>> {
    throw std::runtime_error("gone");
  };
  auto rec = start(std::move(o));
  ASSERT_FALSE(rec);
  EXPECT_EQ(rec.error().chain_text(), kWriterStopped);
}

TEST(Recorder, CameraWindowThatCannotStartLeavesNoThread) {
  Rig rig;
  const std::size_t threads = telvo::testing::thread_count();
  RecorderOptions o = rig.options();
  o.voices = std::make_shared<audio::SourceBuffer>();
  o.camera = CameraOptions{};
  // Fails as a thread that cannot be created would. The recorder has to undo what it had already
  // started and pass on both parts of the error chain.
  o.seams.start_camera_window = [](const CameraOptions&,
                                   const stage::StageRect&) -> std::expected<std::thread, common::Error> {
    return common::fail("Cannot start the camera window", common::Error("Resource temporarily unavailable"));
  };
  auto rec = start(std::move(o));
  ASSERT_FALSE(rec);
  EXPECT_EQ(rec.error().chain_text(), "Cannot start the camera window: Resource temporarily unavailable");
  EXPECT_TRUE(wait_until([&] { return telvo::testing::thread_count() == threads; }));
}

TEST(Recorder, TheCameraWindowGetsTheEvenStageAndIsStopped) {
  Rig rig;
  RecorderOptions o = rig.options();
  o.stage = {5, 6, 101, 81};
  // The window flags are left null here; the recorder has to fill them in before it calls the
  // seam, since the thread below uses them.
  o.camera = CameraOptions{.choice = "cam-1", .window = nullptr, .corner = camera::Corner::TopLeft};
  auto seen = std::make_shared<stage::StageRect>();
  auto flags_seen = std::make_shared<std::shared_ptr<camera::CameraWindowFlags>>();
  o.seams.start_camera_window = [seen, flags_seen](const CameraOptions& cam, const stage::StageRect& rect)
      -> std::expected<std::thread, common::Error> {
    *seen = rect;
    *flags_seen = cam.window;
    // The thread holds its own share of the flags, so they stay alive however long it runs.
    auto flags = cam.window;
    return std::thread([flags] {
      {
        // Held only for this inner block. If the lock lasted through the loop below, a status call
        // could not read the text.
        std::lock_guard lock(flags->problem.mutex);
        flags->problem.text = "The camera is not connected";
      }
      while (!flags->stop.load()) std::this_thread::sleep_for(5ms);
    });
  };
  auto rec = start(std::move(o));
  ASSERT_TRUE(rec) << rec.error().chain_text();
  // Only the size is rounded, 101 to 100 and 81 to 80; the odd corner at 5, 6 stays where it was.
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
  // One byte under the reserve is enough to end the recording.
  rig.free->store(kKeepFreeBytes - 1);
  // Has a longer limit, since the drop is noticed only when the recorder next asks for the free
  // space.
  ASSERT_TRUE(wait_until([&] { return is_stopping(*rec); }, 15s));
  // The recorder has begun to end by itself, but the final state is given only by stop().
  EXPECT_EQ(status(*rec).state, kStateFinishing);
  auto final_status = stop(*rec);
  EXPECT_EQ(final_status.state, kStateFailed);
  EXPECT_EQ(final_status.error, kDriveFull);
  EXPECT_TRUE(rig.sink->finished);  // the file so far is finished normally
}

}  // namespace
}  // namespace telvo::presentation::recorder
