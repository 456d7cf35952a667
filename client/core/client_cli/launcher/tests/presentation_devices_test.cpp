// The launcher's presentation device lists against a private sound server:
// the microphones with the default one marked and the default output.
#include "client_cli/launcher/presentation_ports.h"

#include "support/private_pulse.h"

#include <gtest/gtest.h>

namespace telvo::launcher {
namespace {

TEST(PresentationDeviceSources, MicrophonesAndOutputComeFromTheSoundServer) {
  telvo::testing::PrivatePulse pulse({.sinks = {"speakers", "headset"}, .sources = {"mic_a", "mic_b"}});
  ASSERT_TRUE(pulse.running());
  pulse.pactl("set-default-source mic_a");
  pulse.pactl("set-default-sink headset");
  const auto devices = presentation::device_lists(media_device_sources());
  const std::vector<presentation::MicrophoneChoice> expected = {{"mic_a", "mic_a", true}, {"mic_b", "mic_b", false}};
  EXPECT_EQ(devices.microphones, expected);
  EXPECT_EQ(devices.system_output, "headset");
}

TEST(PresentationDeviceSources, NoSoundServerLeavesTheSoundListsEmpty) {
  telvo::testing::PrivatePulse pulse({.sinks = {"speakers"}, .sources = {"mic_a"}});
  ASSERT_TRUE(pulse.running());
  pulse.stop();
  const auto devices = presentation::device_lists(media_device_sources());
  EXPECT_TRUE(devices.microphones.empty());
  EXPECT_EQ(devices.system_output, "");
}

}  // namespace
}  // namespace telvo::launcher
