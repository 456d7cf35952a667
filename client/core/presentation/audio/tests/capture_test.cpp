// Capture sources against a private sound server with null sinks.
#include "common/log.h"
#include "presentation/audio/linux/pulse_other_programs.h"
#include "presentation/audio/source.h"
#include "presentation/audio/source_buffer.h"
#include "presentation/audio/tests/support/tone.h"
#include "support/child_process.h"
#include "support/private_pulse.h"
#include "support/test_support.h"

#include "presentation/audio/tests/support/log_capture.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace telvo::presentation::audio {
namespace {

using telvo::testing::PrivatePulse;
using telvo::testing::wait_until;
using namespace std::chrono_literals;
using presentation::testing::DetachedPacat;
using presentation::testing::InProcessTone;
using presentation::testing::tone_share;
using presentation::testing::write_tone_file;

// Takes what the source captured; the newest `frames` once at least that
// many arrived since the call started.
std::vector<float> newest(AudioSource& source, std::size_t frames) {
  std::vector<float> taken;
  wait_until([&] {
    source.buffer()->with_samples([&](std::deque<float>& samples) {
      taken.insert(taken.end(), samples.begin(), samples.end());
      samples.clear();
    });
    return taken.size() >= 2 * frames;
  });
  if (taken.size() > 2 * frames) taken.erase(taken.begin(), taken.end() - static_cast<std::ptrdiff_t>(2 * frames));
  return taken;
}

// Waits until the captured sound is mostly `frequency`; the last block seen.
bool hears(AudioSource& source, double frequency, double share = 0.8) {
  return wait_until([&] { return tone_share(newest(source, 9600), frequency) > share; }, 20s);
}

class CaptureTest : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(log_.installed()); }

  bool logged(const std::string& text) const { return log_.logged(text); }

  telvo::testing::TempDir dir_;
  presentation::testing::LogCapture log_{256};
};

TEST_F(CaptureTest, SystemAudioHearsTheDefaultOutputAndFollowsItsChange) {
  PrivatePulse pulse({.sinks = {"one", "two"}});
  ASSERT_TRUE(pulse.running());
  write_tone_file(dir_ / "a440.raw", 440, 30);
  write_tone_file(dir_ / "a880.raw", 880, 30);
  std::optional<DetachedPacat> first;
  first.emplace(dir_ / "a440.raw", "one", dir_ / "first.pid");
  DetachedPacat second(dir_ / "a880.raw", "two", dir_ / "second.pid");

  auto source = AudioSource::start(AudioSourceKind::SystemAudio, std::nullopt);
  ASSERT_TRUE(source);
  ASSERT_TRUE(hears(**source, 440));
  auto status = (*source)->status();
  EXPECT_EQ(status.device, "one");
  EXPECT_TRUE(status.connected);
  EXPECT_EQ(status.problem, std::nullopt);
  newest(**source, 4800);
  EXPECT_GT((*source)->status().level, 0.0f);

  pulse.pactl("set-default-sink two");
  ASSERT_TRUE(wait_until([&] { return (*source)->status().device == "two"; }, 20s));
  // The server moves the first tone to the new default as well; without it,
  // only the tone that was always on the second sink remains.
  first.reset();
  EXPECT_TRUE(hears(**source, 880, 0.95));
  EXPECT_TRUE(logged("Reopening audio source: Default audio device changed kind=SystemAudio"));
  (*source)->stop();
  EXPECT_FALSE((*source)->status().connected);
}

TEST_F(CaptureTest, MissingMicrophoneIsRetriedUntilItAppears) {
  PrivatePulse pulse;
  ASSERT_TRUE(pulse.running());
  auto source = AudioSource::start(AudioSourceKind::Microphone, "later_mic");
  ASSERT_TRUE(source);
  ASSERT_TRUE(wait_until([&] { return (*source)->status().problem.has_value(); }));
  const auto status = (*source)->status();
  EXPECT_TRUE(status.problem->starts_with("No audio device available: ")) << *status.problem;
  EXPECT_FALSE(status.connected);
  // The source keeps trying: once a microphone of that name exists, it opens.
  pulse.pactl("load-module module-null-source source_name=later_mic description=Later");
  ASSERT_TRUE(wait_until([&] { return (*source)->status().connected; }));
  EXPECT_EQ((*source)->status().device, "Later");
  EXPECT_EQ((*source)->status().problem, std::nullopt);
}

TEST_F(CaptureTest, DefaultMicrophoneFollowsAChangeAndANamedOneStays) {
  PrivatePulse pulse({.sinks = {"out"}, .sources = {"mic_a", "mic_b"}});
  ASSERT_TRUE(pulse.running());
  pulse.pactl("set-default-source mic_a");
  auto named = AudioSource::start(AudioSourceKind::Microphone, "mic_a");
  auto following = AudioSource::start(AudioSourceKind::Microphone, std::nullopt);
  ASSERT_TRUE(named && following);
  ASSERT_TRUE(wait_until([&] { return (*named)->status().connected && (*following)->status().connected; }));
  EXPECT_EQ((*following)->status().device, "mic_a");
  pulse.pactl("set-default-source mic_b");
  // Both look at the default every 2 s; only the default one reopens.
  ASSERT_TRUE(wait_until([&] { return (*following)->status().device == "mic_b"; }));
  EXPECT_EQ((*named)->status().device, "mic_a");
  EXPECT_TRUE((*named)->status().connected);
  std::size_t reopened = 0;
  for (const auto& line : log_.lines()) {
    if (line.find("Reopening audio source: Default audio device changed kind=Microphone") != std::string::npos) ++reopened;
  }
  EXPECT_EQ(reopened, 1u);
}

// Whether a thread of this process has the name (as Linux keeps it, cut to
// 15 characters).
bool has_thread(const std::string& name) {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string comm = telvo::testing::read_file(task.path() / "comm");
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    if (comm == name.substr(0, 15)) return true;
  }
  return false;
}

TEST_F(CaptureTest, StopDuringTheRetryWaitEndsTheSource) {
  PrivatePulse pulse;
  ASSERT_TRUE(pulse.running());
  CaptureOptions options;
  options.open_retry_wait = 1h;
  auto source = AudioSource::start(AudioSourceKind::Microphone, "no_such_mic", options);
  ASSERT_TRUE(source);
  // The open failed: the thread now waits an hour before the next one.
  ASSERT_TRUE(wait_until([&] { return (*source)->status().problem.has_value(); }));
  ASSERT_TRUE(has_thread("audio-Microphone"));
  // A stop that waited the retry out would hang here until the test's
  // time-out.
  (*source)->stop();
  EXPECT_TRUE(wait_until([&] { return !has_thread("audio-Microphone"); }));
  EXPECT_FALSE((*source)->status().connected);
}

TEST_F(CaptureTest, NoSoundServerIsAnOpenFailureAndARestartedServerIsPickedUp) {
  PrivatePulse pulse;
  ASSERT_TRUE(pulse.running());
  pulse.stop();
  auto source = AudioSource::start(AudioSourceKind::SystemAudio, std::nullopt);
  ASSERT_TRUE(source);
  ASSERT_TRUE(wait_until([&] { return (*source)->status().problem.has_value(); }));
  EXPECT_TRUE((*source)->status().problem->starts_with("No audio device available: "));
  ASSERT_TRUE(pulse.restart());
  ASSERT_TRUE(wait_until([&] { return (*source)->status().connected; }));
  EXPECT_EQ((*source)->status().device, "telvo_sink");
  EXPECT_EQ((*source)->status().problem, std::nullopt);
  // A server that goes away under a running stream: the stream is reopened
  // (failing while the server is away) and picked up again.
  pulse.stop();
  ASSERT_TRUE(wait_until([&] { return !(*source)->status().connected; }));
  ASSERT_TRUE(wait_until([&] { return logged("info Reopening audio source: Audio stream lost"); }));
  ASSERT_TRUE(pulse.restart());
  EXPECT_TRUE(wait_until([&] { return (*source)->status().connected; }));
  EXPECT_EQ((*source)->status().device, "telvo_sink");  // kept through the failed opens
}

TEST_F(CaptureTest, OtherProgramsAreHeardButNotThisOne) {
  PrivatePulse pulse;
  ASSERT_TRUE(pulse.running());
  write_tone_file(dir_ / "other.raw", 660, 30);
  DetachedPacat other(dir_ / "other.raw", "telvo_sink", dir_ / "other.pid");
  InProcessTone own(1500, "telvo_sink");
  ASSERT_TRUE(wait_until([&] { return own.playing(); }));
  // A child of this process belongs to it too.
  write_tone_file(dir_ / "child.raw", 1200, 30);
  telvo::testing::ChildProcess child({"/usr/bin/pacat", "--raw", "--format=float32le", "--rate=48000", "--channels=2",
                                      "--device=telvo_sink", (dir_ / "child.raw").string()});

  auto source = AudioSource::start(AudioSourceKind::SystemAudioExceptThisApp, std::nullopt);
  ASSERT_TRUE(source);
  ASSERT_TRUE(hears(**source, 660, 0.9));
  const auto heard = newest(**source, 9600);
  EXPECT_GT(tone_share(heard, 660), 0.9);
  EXPECT_LT(tone_share(heard, 1500), 0.01);
  EXPECT_LT(tone_share(heard, 1200), 0.01);
  EXPECT_TRUE(child.running());
  EXPECT_EQ((*source)->status().device, "System sound (except this app)");
  EXPECT_FALSE(logged("Using full system loopback"));
}

// A program whose monitor cannot be made (refused, or not ready in time on a
// busy server) is tried again, although its sink input never changes.
TEST_F(CaptureTest, AProgramWhoseMonitorWasRefusedIsCapturedAfterTheRetry) {
  PrivatePulse pulse;
  ASSERT_TRUE(pulse.running());
  write_tone_file(dir_ / "other.raw", 660, 30);
  DetachedPacat other(dir_ / "other.raw", "telvo_sink", dir_ / "other.pid");
  ASSERT_TRUE(wait_until([&] { return !pulse.pactl("list short sink-inputs").empty(); }));
  auto connection = pulse::Connection::open("telvo test");
  ASSERT_TRUE(connection);
  int opened = 0;
  auto stream = pulse::open_other_programs(
      **connection,
      [&](pulse::Connection& c, const std::string& monitor,
          std::uint32_t input) -> common::Result<std::unique_ptr<pulse::RecordStream>> {
        if (++opened == 1) return common::fail("Start audio stream", common::Error("Timeout"));
        return pulse::open_monitor(c, monitor, input);
      });
  ASSERT_TRUE(stream) << stream.error().chain_text();
  SourceBuffer buffer;
  std::vector<float> heard;
  const bool captured = wait_until(
      [&] {
        auto pumped = (*stream)->pump(buffer);
        EXPECT_TRUE(pumped);
        if (!pumped) return true;
        buffer.with_samples([&](std::deque<float>& samples) {
          heard.insert(heard.end(), samples.begin(), samples.end());
          samples.clear();
        });
        if (heard.size() > 2 * 9600) heard.erase(heard.begin(), heard.end() - 2 * 9600);
        return heard.size() == 2 * 9600 && tone_share(heard, 660) > 0.9;
      },
      20s, 5ms);
  EXPECT_TRUE(captured);
  EXPECT_GE(opened, 2);
}

TEST_F(CaptureTest, OtherProgramMovedToAnotherOutputIsFollowed) {
  PrivatePulse pulse({.sinks = {"one", "two"}});
  ASSERT_TRUE(pulse.running());
  write_tone_file(dir_ / "other.raw", 660, 30);
  DetachedPacat other(dir_ / "other.raw", "one", dir_ / "other.pid");
  auto source = AudioSource::start(AudioSourceKind::SystemAudioExceptThisApp, std::nullopt);
  ASSERT_TRUE(source);
  ASSERT_TRUE(hears(**source, 660, 0.9));
  // The only sink input is the other program's; it moves to the second output.
  const std::string listed = pulse.pactl("list short sink-inputs");
  const std::string index = listed.substr(0, listed.find('\t'));
  // pactl returns once the server has moved it; its old monitor ends.
  pulse.pactl("move-sink-input " + index + " two");
  EXPECT_TRUE(hears(**source, 660, 0.9));
}

TEST_F(CaptureTest, RefusedPerProgramCaptureFallsBackToTheFullMonitor) {
  PrivatePulse pulse;
  ASSERT_TRUE(pulse.running());
  InProcessTone own(1500, "telvo_sink");
  CaptureOptions options;
  options.allow_stream_monitor = false;
  auto source = AudioSource::start(AudioSourceKind::SystemAudioExceptThisApp, std::nullopt, options);
  ASSERT_TRUE(source);
  // The full monitor hears this program too.
  ASSERT_TRUE(hears(**source, 1500));
  EXPECT_EQ((*source)->status().device, "telvo_sink");
  EXPECT_TRUE(logged("info Using full system loopback: Process loopback refused"));
}

TEST_F(CaptureTest, CaptureSideCapHoldsAnUndrainedSource) {
  PrivatePulse pulse;
  ASSERT_TRUE(pulse.running());
  InProcessTone own(440, "telvo_sink");
  CaptureOptions options;
  options.buffer_cap_samples = 4800;
  auto source = AudioSource::start(AudioSourceKind::SystemAudio, std::nullopt, options);
  ASSERT_TRUE(source);
  ASSERT_TRUE(wait_until([&] { return (*source)->buffer()->size() == 4800; }));
  // More sound keeps arriving (the level rises again), the size does not.
  for (int round = 0; round < 3; ++round) {
    (*source)->status();
    ASSERT_TRUE(wait_until([&] { return (*source)->buffer()->take_peak() > 0.0f; }));
    EXPECT_LE((*source)->buffer()->size(), 4800u);
  }
}

}  // namespace
}  // namespace telvo::presentation::audio
