// The voice thread's paths with scripted ends and a manual clock.
#include "common/log.h"
#include "presentation/voice/tests/support/manual_clock.h"
#include "presentation/voice/paths.h"
#include "support/private_pulse.h"
#include "support/test_support.h"

#include "presentation/audio/tests/support/log_capture.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <mutex>
#include <thread>

namespace telvo::presentation::voice {
namespace {

using namespace std::chrono_literals;
using presentation::testing::ManualClock;

// Ends whose near end delivers what the test queues.
class ScriptedInput final : public EchoInput {
public:
  // Called from the test's thread while the voice thread reads, hence the lock.
  void queue_near(std::size_t samples, std::int16_t value) {
    std::lock_guard lock(mutex_);
    near_.insert(near_.end(), samples, value);
  }
  // Hands over everything queued in one go and appends to what the caller already holds. The far
  // end gets 160 zeros, 10 ms at 16 kHz, on each call, so it keeps flowing even when the near end
  // is silent.
  common::Result<void> read(std::vector<std::int16_t>& near_end, std::vector<std::int16_t>& far_end) override {
    std::lock_guard lock(mutex_);
    near_end.insert(near_end.end(), near_.begin(), near_.end());
    near_.clear();
    far_end.insert(far_end.end(), 160, 0);
    return {};
  }
  int delay_ms() override { return 0; }

private:
  std::mutex mutex_;
  std::vector<std::int16_t> near_;
};

// Passes the near end through.
class PassThrough final : public EchoProcessor {
public:
  // The far end and the delay are ignored, so the blocks depend on the queued near end alone. out
  // must be at least as long as near_end.
  common::Result<void> process(std::span<const std::int16_t> near_end, std::span<const std::int16_t>, int,
                               std::span<std::int16_t> out) override {
    std::copy(near_end.begin(), near_end.end(), out.begin());
    return {};
  }
};

// Holds all that run_echo_path refers to, so these members must outlive the thread. A test that
// starts the path ends it with finish() or joins it itself, and reads result_ only afterwards.
class VoiceTest : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(log_.installed()); }
  bool logged(const std::string& text) const { return log_.logged(text); }

  // Runs the echo path on its own thread against the manual clock.
  void start_echo_path() {
    // Room for 50 blocks of 20 ms, which is one second of sound.
    auto [tx, rx] = common::make_channel<PcmBlock>(50);
    rx_ = std::move(rx);
    thread_ = std::thread([this, tx = std::move(tx)] {
      result_ = run_echo_path(input_, processor_, clock_, tx, stop_, echo_);
      clock_.thread_ended();
    });
  }
  void finish() {
    // The flag is set before the release: a thread woken first would run through sleeps that
    // return at once until it saw the flag.
    stop_.store(true);
    clock_.release();
    if (thread_.joinable()) thread_.join();
  }

  presentation::testing::LogCapture log_{64};
  ManualClock clock_;
  ScriptedInput input_;
  PassThrough processor_;
  common::Receiver<PcmBlock> rx_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> echo_{false};
  common::Result<void> result_;
  std::thread thread_;
};

TEST_F(VoiceTest, EchoPathWithoutSoundForMoreThanThreeSecondsGivesUp) {
  start_echo_path();
  // 300 ticks of 10 ms make exactly 3 s; the step after the loop is the first one past the limit.
  for (int tick = 0; tick < 300; ++tick) ASSERT_TRUE(clock_.step(10ms)) << "tick " << tick;
  // Exactly 3 s without sound is not yet more than 3 s.
  EXPECT_FALSE(clock_.ended());
  EXPECT_FALSE(clock_.step(10ms));
  thread_.join();
  ASSERT_FALSE(result_);
  EXPECT_EQ(result_.error().message(), "Echo cancellation produced no sound");
  EXPECT_FALSE(echo_.load());
}

TEST_F(VoiceTest, EchoPathThatDeliveredOnceSurvivesSilence) {
  start_echo_path();
  // 320 samples at 16 kHz fill exactly one block. step returns only when the thread sleeps again,
  // so the block is already in the channel when try_recv looks.
  input_.queue_near(320, 300);
  ASSERT_TRUE(clock_.step(10ms));
  EXPECT_TRUE(echo_.load());
  auto block = rx_.try_recv();
  ASSERT_TRUE(block);
  EXPECT_EQ(block->size(), kBlockBytes);
  // Six seconds of silence, twice the limit: the limit no longer applies once sound has come
  // through.
  for (int tick = 0; tick < 600; ++tick) ASSERT_TRUE(clock_.step(10ms));
  EXPECT_FALSE(clock_.ended());
  EXPECT_TRUE(echo_.load());
  finish();
  EXPECT_TRUE(result_);
}

TEST_F(VoiceTest, FullChannelDropsBlocksAndTheCaptureGoesOn) {
  start_echo_path();
  for (int tick = 0; tick < 60; ++tick) {
    input_.queue_near(320, 1);  // one block a tick
    ASSERT_TRUE(clock_.step(10ms));
  }
  // Of 60 blocks 10 are lost. Sending must not wait for room, or the thread would never reach its
  // next sleep and step would fail.
  EXPECT_EQ(rx_.size(), 50u);  // the channel's room; the rest was dropped
  rx_.reset();                 // the receiver goes away
  input_.queue_near(320, 1);
  // Even without a receiver the path keeps ticking; only the stop flag ends it here.
  ASSERT_TRUE(clock_.step(10ms));
  EXPECT_FALSE(clock_.ended());
  finish();
  EXPECT_TRUE(result_);
}

TEST_F(VoiceTest, RefusedProcessingFallsBackToThePlainMicrophoneOnItsClock) {
  // The private server offers a plain source, so the fallback has a default microphone to open.
  telvo::testing::PrivatePulse pulse({.sinks = {"out"}, .sources = {"mic"}});
  ASSERT_TRUE(pulse.running());
  pulse.pactl("set-default-source mic");
  auto clock = std::make_shared<ManualClock>();
  VoiceOptions options;
  // run_voice asks for the processor first, so this refusal ends the echo path before open_input
  // is called.
  options.make_processor = [] {
    return common::Result<std::unique_ptr<EchoProcessor>>(
        common::fail("Voice Capture DSP", common::Error("refused for the test")));
  };
  // Returns at once, so no player is needed; run_voice still starts and joins its thread.
  options.silent_playback = [](const std::atomic<bool>&) { return common::Result<void>(); };
  options.clock = clock;
  auto [tx, rx] = common::make_channel<PcmBlock>(50);
  auto capture = spawn_voice(std::move(tx), options);
  ASSERT_TRUE(capture->running());
  // The fallback's first tick: 20 ms after it started, before its clock.
  ASSERT_TRUE(clock->step(20ms));
  // The step came back only after the fallback had gone to sleep again, so the warning is already
  // logged.
  EXPECT_TRUE(logged("warning Echo cancellation unavailable, using the plain microphone: Voice Capture DSP: refused for the test"));
  EXPECT_FALSE(capture->echo_cancelling());
  ASSERT_TRUE(clock->step(20ms));  // 40 ms
  ASSERT_TRUE(clock->step(20ms));  // 60 ms: the clock starts, nothing is due
  EXPECT_EQ(rx.size(), 0u);
  ASSERT_TRUE(clock->step(20ms));  // 80 ms: one block
  EXPECT_EQ(rx.size(), 1u);
  // The fallback makes up for a long sleep: 60 ms are three blocks, and with the one waiting that
  // makes four.
  ASSERT_TRUE(clock->step(60ms));  // 140 ms: three more at once
  EXPECT_EQ(rx.size(), 4u);
  auto block = rx.try_recv();
  ASSERT_TRUE(block);
  EXPECT_EQ(block->size(), kBlockBytes);
  // Released before stop(), which joins: a thread asleep on the manual clock would otherwise never
  // wake to see the flag.
  clock->release();
  capture->stop();
}

}  // namespace
}  // namespace telvo::presentation::voice
