// Device lists against a private sound server.
#include "presentation/audio/devices.h"
#include "support/private_pulse.h"

#include <gtest/gtest.h>

namespace telvo::presentation::audio {
namespace {

// PulseAudio gives each sink a monitor source, so the server also has sources for "speakers" and
// "headset"; neither may be listed. Making mic_b the default shows that the default goes first,
// ahead of the order in which the microphones were given.
TEST(DeviceLists, MicrophonesWithoutMonitorsDefaultFirst) {
  telvo::testing::PrivatePulse pulse({.sinks = {"speakers", "headset"}, .sources = {"mic_a", "mic_b"}});
  ASSERT_TRUE(pulse.running());
  pulse.pactl("set-default-source mic_b");
  pulse.pactl("set-default-sink headset");
  auto list = list_microphones();
  ASSERT_TRUE(list) << list.error().chain_text();
  const std::vector<AudioDeviceInfo> expected = {{"mic_b", "mic_b", true}, {"mic_a", "mic_a", false}};
  EXPECT_EQ(*list, expected);
  EXPECT_EQ(default_output_name(), "headset");
}

// A running server without microphones is a success with no entries, unlike the unreachable server
// below, which is an error.
TEST(DeviceLists, NoMicrophonesIsAnEmptyList) {
  telvo::testing::PrivatePulse pulse;
  ASSERT_TRUE(pulse.running());
  auto list = list_microphones();
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->empty());
}

TEST(DeviceLists, NoSoundServer) {
  telvo::testing::PrivatePulse pulse;
  ASSERT_TRUE(pulse.running());
  pulse.stop();
  // The list reports the lost server as an error, while the output name just comes back empty.
  auto list = list_microphones();
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().message(), "Create audio device enumerator");
  EXPECT_EQ(default_output_name(), std::nullopt);
}

}  // namespace
}  // namespace telvo::presentation::audio
