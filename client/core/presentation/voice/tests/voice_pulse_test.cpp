// The echo-cancelled microphone wired to a private sound server: the
// microphone is a pipe source that the test feeds, the far end is a tone
// played into the output.
#include "presentation/audio/tests/support/tone.h"
#include "presentation/voice/voice.h"
#include "support/private_pulse.h"
#include "support/test_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <thread>

namespace telvo::presentation::voice {
namespace {

using namespace std::chrono_literals;

// Writes a 16 kHz mono tone into the pipe source, 10 ms at a time at the
// pace a microphone would deliver it, until destroyed.
class PipeMicrophone {
public:
  PipeMicrophone(const std::filesystem::path& fifo, double frequency) {
    thread_ = std::thread([this, fifo, frequency] {
      const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd < 0) return;
      std::vector<std::int16_t> chunk(160);
      std::size_t n = 0;
      auto next = std::chrono::steady_clock::now();
      while (!stop_.load()) {
        for (auto& s : chunk) {
          s = static_cast<std::int16_t>(12000 * std::sin(2 * std::numbers::pi * frequency * static_cast<double>(n++) / 16000));
        }
        if (::write(fd, chunk.data(), chunk.size() * 2) < 0) break;
        next += 10ms;
        std::this_thread::sleep_until(next);  // the signal's own pace
      }
      ::close(fd);
    });
  }
  ~PipeMicrophone() {
    stop_.store(true);
    thread_.join();
  }

private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

std::vector<float> to_float(const std::vector<PcmBlock>& blocks) {
  std::vector<float> out;
  for (const auto& block : blocks) {
    for (std::size_t i = 0; i + 1 < block.size(); i += 2) {
      out.push_back(static_cast<std::int16_t>(block[i] | (block[i + 1] << 8)) / 32768.0f);
    }
  }
  return out;
}

TEST(VoicePulse, MicrophoneThroughEchoCancellationBecomesBlocks) {
  telvo::testing::PrivatePulse pulse({.sinks = {"out"}, .pipe_source = telvo::testing::PulsePipeSource{}});
  ASSERT_TRUE(pulse.running());
  pulse.pactl("set-default-source pipe_mic");
  PipeMicrophone microphone(pulse.pipe_path(), 440);
  presentation::testing::InProcessTone far_end(1800, "out");

  auto [tx, rx] = common::make_channel<PcmBlock>(50);
  auto capture = spawn_voice(std::move(tx));
  ASSERT_TRUE(capture->running());
  std::vector<PcmBlock> blocks;
  // A second of sound (50 blocks) once echo cancellation runs.
  ASSERT_TRUE(telvo::testing::wait_until([&] {
    while (auto block = rx.try_recv()) {
      if (capture->echo_cancelling()) blocks.push_back(std::move(*block));
    }
    return blocks.size() >= 50;
  }));
  EXPECT_TRUE(capture->echo_cancelling());
  for (const auto& block : blocks) ASSERT_EQ(block.size(), kBlockBytes);
  // The microphone's tone comes through, now at 48 kHz; the output's tone,
  // which never reached the microphone, is not added.
  const auto heard = to_float(blocks);
  EXPECT_GT(presentation::testing::tone_share(heard, 440), 0.5);
  EXPECT_LT(presentation::testing::tone_share(heard, 1800), 0.05);
  capture->stop();
}

}  // namespace
}  // namespace telvo::presentation::voice
