// The echo-cancelled microphone wired to a private sound server: the
// microphone is a pipe source that the test feeds, the far end is a tone
// played into the output.
#include "presentation/audio/tests/support/tone.h"
#include "presentation/voice/voice.h"
#include "support/pipe_microphone.h"
#include "support/private_pulse.h"
#include "support/test_support.h"


#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <thread>

namespace telvo::presentation::voice {
namespace {

using namespace std::chrono_literals;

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
  telvo::testing::PipeMicrophone microphone(pulse.pipe_path(), 440, 16000);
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
