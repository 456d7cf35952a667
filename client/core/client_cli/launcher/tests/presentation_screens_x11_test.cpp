// The launcher's screen list on a private X server: the monitors in the
// order and with the names that the recorder child uses for its --screen
// number; without a display there is nothing to present.
#include "client_cli/launcher/presentation_ports.h"

#include "presentation/stage/stage.h"
#include "support/private_xvfb.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

namespace telvo::launcher {
namespace {

TEST(PresentationScreensX11, TheMonitorsOfTheDisplayAreTheScreens) {
  testing::PrivateXvfb xvfb;
  ASSERT_FALSE(xvfb.display().empty());
  testing::ScopedEnv display("DISPLAY", xvfb.display());
  const auto monitors = presentation::stage::list_monitors();
  ASSERT_FALSE(monitors.empty());
  const auto devices = presentation::device_lists(media_device_sources());
  EXPECT_TRUE(devices.available);
  ASSERT_EQ(devices.screens.size(), monitors.size());
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    EXPECT_EQ(devices.screens[i].index, i);
    EXPECT_EQ(devices.screens[i].label, monitors[i].device_name);
    EXPECT_FALSE(devices.screens[i].label.empty());
  }
}

TEST(PresentationScreensX11, WithoutADisplayNothingCanBePresented) {
  testing::ScopedEnv display("DISPLAY", std::nullopt);
  const auto devices = presentation::device_lists(media_device_sources());
  EXPECT_FALSE(devices.available);
  EXPECT_TRUE(devices.screens.empty());
}

}  // namespace
}  // namespace telvo::launcher
