// The recorder's sound sources on a private sound server with a null
// output and a pipe-fed microphone (the screen and the file are played).
#include "presentation/recorder/recorder.h"

#include "presentation/audio/source_buffer.h"
#include "presentation/recorder/state.h"
#include "presentation/recorder/tests/support/fakes.h"
#include "support/pipe_microphone.h"
#include "support/private_pulse.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace telvo::presentation::recorder {
namespace {

using namespace std::chrono_literals;
using telvo::testing::wait_until;

// Each test gets its own sound server, folder, screen and sink. Members are destroyed in reverse
// order, so the server, declared first, goes last; a recorder local to a test body is gone before
// any of them.
class RecorderPulse : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(pulse.running());
    // Set before a recorder starts, so that the default microphone is the pipe the tests can feed.
    pulse.pactl("set-default-source pipe_mic");
  }

  // Sets no sound source and no camera; each test adds what it needs. The seams are built from the
  // current screen and sink, so a test that replaces either must do so before calling this.
  RecorderOptions options() {
    RecorderOptions o;
    o.output = dir / "talk.mp4";
    o.stage = {0, 0, 64, 48};
    o.fps = 15;
    o.seams.open_grab = testing::fake_screen(screen);
    o.seams.create_sink = testing::fake_sink(sink);
    // 2^40 bytes, far above the 500 MiB limit, so the start does not depend on the real disk.
    o.seams.free_space = [](const std::filesystem::path&) { return std::optional<std::uint64_t>(1ull << 40); };
    return o;
  }

  telvo::testing::PrivatePulse pulse{{.sinks = {"out"}, .pipe_source = telvo::testing::PulsePipeSource{}}};
  telvo::testing::TempDir dir;
  std::shared_ptr<testing::ScreenControl> screen = std::make_shared<testing::ScreenControl>();
  std::shared_ptr<testing::SinkLog> sink = std::make_shared<testing::SinkLog>();
};

TEST_F(RecorderPulse, TrackCountsFollowTheSources) {
  struct Case {
    bool system, microphone, separate;
    std::uint32_t tracks;
  };
  const Case cases[] = {
      {true, true, true, 3},
      {false, true, true, 1},
      {true, false, true, 1},
      {true, true, false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.system << c.microphone << c.separate);
    // A new log for each case, put in place before options() hands it to the seam; otherwise sound
    // counted for an earlier case could satisfy the wait below.
    sink = std::make_shared<testing::SinkLog>();
    RecorderOptions o = options();
    // The flags print as 0 or 1, so the second case writes to "t011" and no two cases share an
    // output path.
    o.output = dir / ("t" + std::to_string(c.system) + std::to_string(c.microphone) + std::to_string(c.separate));
    o.system_sound = c.system;
    o.microphone.mode = c.microphone ? MicrophoneMode::Default : MicrophoneMode::Off;
    o.separate_tracks = c.separate;
    auto rec = start(std::move(o));
    ASSERT_TRUE(rec) << rec.error().chain_text();
    EXPECT_EQ(RecorderState::of(*rec).audio_tracks, c.tracks);
    auto s = status(*rec);
    EXPECT_EQ(s.system_audio.has_value(), c.system);
    EXPECT_EQ(s.microphone.has_value(), c.microphone);
    const auto& names = RecorderState::of(*rec).worker_names;
    // One mixer thread serves all the sources, whether they end up in one track or three.
    EXPECT_EQ(std::count(names.begin(), names.end(), "mixer"), 1);
    // Every track gets its sound.
    ASSERT_TRUE(wait_until([&] {
      for (std::uint32_t t = 0; t < c.tracks; ++t) {
        // 9600 frames are 200 ms at 48 kHz. The wait ends only when every expected track has that
        // much.
        if (sink->audio_frames(t) < 9600) return false;
      }
      return true;
    }));
    // Tracks are numbered from 0, so this index is the first one past the last: with three tracks,
    // track 3 must have received nothing.
    EXPECT_EQ(sink->audio_frames(c.tracks), 0u);
    stop(*rec);
  }
}

TEST_F(RecorderPulse, SystemSoundLeavesThisProgramOutWhenBroadcasting) {
  for (bool broadcasting : {false, true}) {
    SCOPED_TRACE(broadcasting);
    RecorderOptions o = options();
    o.output = dir / (broadcasting ? "b.mp4" : "f.mp4");
    o.system_sound = true;
    // Declared outside the branch so that the receiving ends stay open while the recorder runs; in
    // the file-only pass they stay unconnected.
    common::Receiver<BroadcastVideo> video;
    common::Receiver<BroadcastAudio> audio;
    if (broadcasting) {
      auto [vtx, vrx] = common::make_channel<BroadcastVideo>(kBroadcastVideoQueue);
      auto [atx, arx] = common::make_channel<BroadcastAudio>(kBroadcastAudioQueue);
      video = std::move(vrx);
      audio = std::move(arx);
      o.broadcast = BroadcastLink{std::move(vtx), std::move(atx)};
    }
    auto rec = start(std::move(o));
    ASSERT_TRUE(rec) << rec.error().chain_text();
    // A broadcast must not carry this program's own output back to the attendees, so the source
    // kind changes with the link. A plain recording captures all system sound.
    EXPECT_EQ(RecorderState::of(*rec).system_kind, broadcasting ? audio::AudioSourceKind::SystemAudioExceptThisApp
                                                     : audio::AudioSourceKind::SystemAudio);
  }
}

TEST_F(RecorderPulse, MuteCommandsReachTheSources) {
  RecorderOptions o = options();
  o.system_sound = true;
  o.microphone.mode = MicrophoneMode::Default;
  auto rec = start(std::move(o));
  ASSERT_TRUE(rec) << rec.error().chain_text();
  // Muting one source and checking both shows that a command reaches the right one. The next two
  // commands swap the states, which also covers unmuting.
  control(*rec, {RecorderCommandCode::MuteMicrophone, true});
  auto s = status(*rec);
  EXPECT_TRUE(s.microphone->muted);
  EXPECT_FALSE(s.system_audio->muted);
  control(*rec, {RecorderCommandCode::MuteSystemAudio, true});
  control(*rec, {RecorderCommandCode::MuteMicrophone, false});
  s = status(*rec);
  EXPECT_FALSE(s.microphone->muted);
  EXPECT_TRUE(s.system_audio->muted);
}

// Reading the status resets the level, so every poll in these waits uses up the peak it sees.
TEST_F(RecorderPulse, MicrophoneLevelIsThePeakSinceTheLastRead) {
  RecorderOptions o = options();
  o.microphone.mode = MicrophoneMode::Default;
  auto rec = start(std::move(o));
  ASSERT_TRUE(rec) << rec.error().chain_text();
  // Waits for the connection first, so that the tone is not played before the source can hear it.
  ASSERT_TRUE(wait_until([&] { return status(*rec).microphone->connected; }));
  {
    // The tone lasts as long as this object; the closing brace ends it before the wait for
    // silence.
    telvo::testing::PipeMicrophone tone(pulse.pipe_path(), 440, 16000);
    ASSERT_TRUE(wait_until([&] { return status(*rec).microphone->level > 0.2f; }));
  }
  // With the microphone silent again, a read right after another shows 0.
  ASSERT_TRUE(wait_until([&] { return status(*rec).microphone->level == 0.0f; }));
  EXPECT_EQ(status(*rec).microphone->level, 0.0f);
}

// Both sound sources are requested in each case, and then a later step is made to fail. The start
// must return an error and leave none of the threads it created running.
TEST_F(RecorderPulse, AFailedStartStopsTheSourcesItOpened) {
  struct Case {
    const char* name;
    bool camera_fails;
    bool writer_fails;
  };
  // Counted once: a thread joined by one case may still be listed for a
  // moment when the next begins.
  const std::size_t threads = telvo::testing::thread_count();
  for (const Case c : {Case{"camera window", true, false}, Case{"file writer", false, true}}) {
    SCOPED_TRACE(c.name);
    RecorderOptions o = options();
    o.output = dir / (std::string(c.name) + ".mp4");
    o.system_sound = true;
    o.microphone.mode = MicrophoneMode::Default;
    o.separate_tracks = true;
    if (c.camera_fails) {
      o.camera = CameraOptions{};
      o.seams.start_camera_window = [](const CameraOptions&,
                                       const stage::StageRect&) -> std::expected<std::thread, common::Error> {
        return common::fail("Cannot start the camera window");
      };
    }
    // The sink log is shared by both cases, so the flag is set each time: off for the camera case,
    // on for the writer case.
    sink->fail_create = c.writer_fails;
    auto rec = start(std::move(o));
    ASSERT_FALSE(rec);
    // Polled because a joined thread may still be listed briefly. The count must return exactly to
    // the starting number, so one leftover source thread fails the test.
    EXPECT_TRUE(wait_until([&] { return telvo::testing::thread_count() == threads; }))
        << telvo::testing::thread_count() << " threads, " << threads << " before";
  }
}

}  // namespace
}  // namespace telvo::presentation::recorder
