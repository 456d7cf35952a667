// The whole recorder on a private X server and a private sound server: a
// moving window recorded to MP4 with one and with three sound tracks, a
// tone in the output and another in the microphone, checked with ffprobe
// and ffmpeg.
#include "presentation/recorder/recorder.h"

#include "presentation/audio/tests/support/tone.h"
#include "presentation/mp4/tests/support/recording.h"
#include "presentation/recorder/checks.h"
#include "presentation/recorder/tests/support/moving_window.h"
#include "support/pipe_microphone.h"
#include "support/private_pulse.h"
#include "support/private_xvfb.h"
#include "support/test_support.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

namespace telvo::presentation::recorder {
namespace {

using namespace std::chrono_literals;
using telvo::testing::wait_until;

constexpr double kSystemTone = 1000;
constexpr double kMicrophoneTone = 440;
// Nothing plays this tone. It is offered to dominant_tone as a wrong answer, so that a track
// without the expected tone can fail the check.
constexpr double kOtherTone = 2500;

// Video packet times of a file, in seconds, in order.
std::vector<double> video_times(const std::string& path) {
  // The csv option p=0 leaves out the section name, so that each line is a bare number for stod.
  std::string out = telvo::testing::run_command(
      "ffprobe -v error -select_streams v:0 -show_entries packet=pts_time -of csv=p=0 '" + path + "'");
  std::vector<double> times;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) times.push_back(std::stod(line));
  }
  // Packets are stored in decoding order, which may differ from the order of display. The gaps
  // between neighbours mean something only once the times are sorted.
  std::sort(times.begin(), times.end());
  return times;
}

class RecorderX11 : public ::testing::Test {
protected:
  // The microphone tone enters through the pipe source. Making that the default source is what
  // lets MicrophoneMode::Default record it.
  void SetUp() override {
    ASSERT_FALSE(xvfb.display().empty());
    ASSERT_TRUE(pulse.running());
    pulse.pactl("set-default-source pipe_mic");
  }

  // Large enough for the 1921 by 1081 stage of the full drive test.
  telvo::testing::PrivateXvfb xvfb{24, 2000, 1200};
  // Must stay below xvfb, whose display name it reads: members are built in this order and
  // destroyed in reverse.
  telvo::testing::ScopedEnv display{"DISPLAY", xvfb.display()};
  telvo::testing::PrivatePulse pulse{{.sinks = {"out"}, .pipe_source = telvo::testing::PulsePipeSource{}}};
  telvo::testing::TempDir dir;
};

TEST_F(RecorderX11, RecordsTheScreenAndBothSoundsToMp4) {
  struct Case {
    bool separate;
    std::uint32_t tracks;
  };
  testing::MovingWindow window(xvfb.display());
  ASSERT_TRUE(wait_until([&] { return window.mapped(); }));
  presentation::testing::InProcessTone system_tone(kSystemTone, "out");
  telvo::testing::PipeMicrophone microphone(pulse.pipe_path(), kMicrophoneTone, 16000);
  ASSERT_TRUE(wait_until([&] { return system_tone.playing(); }));

  // Separate tracks give three: the mix, the system sound and the microphone. Otherwise the mix is
  // the only one.
  for (const Case c : {Case{true, 3}, Case{false, 1}}) {
    SCOPED_TRACE(c.tracks);
    const std::string path = (dir / ("talk" + std::to_string(c.tracks) + ".mp4")).string();
    RecorderOptions o;
    o.output = path;
    o.stage = {0, 0, 640, 480};
    o.fps = 15;
    o.system_sound = true;
    o.microphone.mode = MicrophoneMode::Default;
    o.separate_tracks = c.separate;
    auto rec = start(std::move(o));
    ASSERT_TRUE(rec) << rec.error().chain_text();
    // Waits until both sounds are connected, so that the tones cover most of the recording. Both
    // status entries are expected to be set because the options ask for both sounds.
    ASSERT_TRUE(wait_until([&] {
      auto s = status(*rec);
      return s.microphone->connected && s.system_audio->connected;
    }));
    ASSERT_TRUE(wait_until([&] { return status(*rec).elapsed_ms >= 2500; }));
    control(*rec, {RecorderCommandCode::Pause});
    const auto paused_at = std::chrono::steady_clock::now();
    // Timed by the steady clock, because the recorder's own elapsed time has to stand still during
    // the pause.
    ASSERT_TRUE(wait_until([&] { return std::chrono::steady_clock::now() - paused_at >= 1500ms; }));
    // The pause came soon after 2500 ms, so 200 ms are left for delay. Without a working pause the
    // value would be at least 2500 + 1500 = 4000.
    EXPECT_LE(status(*rec).elapsed_ms, 2700u);
    control(*rec, {RecorderCommandCode::Resume});
    ASSERT_TRUE(wait_until([&] { return status(*rec).elapsed_ms >= 5000; }));
    auto final_status = stop(*rec);
    ASSERT_EQ(final_status.state, kStateFinished) << final_status.error.value_or("");

    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    auto streams = mp4::testing::probe_streams(path);
    // One video stream and the sound tracks: 4 streams in the first case, 2 in the second.
    ASSERT_EQ(streams.size(), 1u + c.tracks);
    EXPECT_EQ(streams[0], "h264,High,video,640,480");
    // The first 12 characters are exactly "aac,LC,audio"; what follows them is not checked.
    for (std::uint32_t t = 1; t <= c.tracks; ++t) EXPECT_EQ(streams[t].substr(0, 12), "aac,LC,audio") << t;

    const double duration = mp4::testing::probe_duration(path);
    const double elapsed = static_cast<double>(final_status.elapsed_ms) / 1000.0;
    // At 5 s the tolerance is 0.25 s, so a file that kept the 1.5 s pause would be too long.
    EXPECT_NEAR(duration, elapsed, elapsed * 0.05);

    auto times = video_times(path);
    // 5 s at 15 pictures a second are about 75, which leaves room for a slow machine.
    ASSERT_GT(times.size(), 40u);
    double largest_gap = 0;
    for (std::size_t i = 1; i < times.size(); ++i) largest_gap = std::max(largest_gap, times[i] - times[i - 1]);
    // The pause lasted 1.5 s: a hole left by it would be at least that long,
    // while a loaded machine may delay a picture or two of the 15 a second.
    EXPECT_LT(largest_gap, 0.75);  // the pause left no hole

    // Track 0 holds both sounds; tracks 1 and 2 one each.
    EXPECT_EQ(mp4::testing::dominant_tone(path, 0, {kSystemTone, kOtherTone}), kSystemTone);
    // The system tone is in this track too and might be the louder one, so it is not among the
    // choices here.
    EXPECT_EQ(mp4::testing::dominant_tone(path, 0, {kMicrophoneTone, kOtherTone}), kMicrophoneTone);
    if (c.tracks == 3) {
      EXPECT_EQ(mp4::testing::dominant_tone(path, 1, {kSystemTone, kMicrophoneTone, kOtherTone}), kSystemTone);
      EXPECT_EQ(mp4::testing::dominant_tone(path, 2, {kSystemTone, kMicrophoneTone, kOtherTone}),
                kMicrophoneTone);
    }
  }
}

TEST_F(RecorderX11, AFullDriveEndsWithAPlayableFileAtTheEvenStageSize) {
  testing::MovingWindow window(xvfb.display());
  ASSERT_TRUE(wait_until([&] { return window.mapped(); }));
  auto free = std::make_shared<std::atomic<std::uint64_t>>(1ull << 40);
  const std::string path = (dir / "full.mp4").string();
  RecorderOptions o;
  o.output = path;
  o.stage = {0, 0, 1921, 1081};
  o.fps = 10;
  // Only the free space is played; the screen and the file writer are the real ones.
  o.seams.free_space = [free](const std::filesystem::path&) -> std::optional<std::uint64_t> {
    return free->load();
  };
  auto rec = start(std::move(o));
  ASSERT_TRUE(rec) << rec.error().chain_text();
  EXPECT_EQ(status(*rec).width, 1920u);
  EXPECT_EQ(status(*rec).height, 1080u);
  ASSERT_TRUE(wait_until([&] { return status(*rec).elapsed_ms >= 2500; }));
  free->store(kKeepFreeBytes - 1);
  ASSERT_TRUE(wait_until([&] { return is_stopping(*rec); }, 15s));
  auto final_status = stop(*rec);
  EXPECT_EQ(final_status.state, kStateFailed);
  EXPECT_EQ(final_status.error, kDriveFull);

  auto streams = mp4::testing::probe_streams(path);
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(streams[0], "h264,High,video,1920,1080");
  // The state is failed, yet the file must hold what was recorded before the stop: about 2.5 s, or
  // 25 pictures at 10 a second.
  EXPECT_GT(mp4::testing::probe_duration(path), 2.0);
  EXPECT_GT(video_times(path).size(), 20u);
}

}  // namespace
}  // namespace telvo::presentation::recorder
