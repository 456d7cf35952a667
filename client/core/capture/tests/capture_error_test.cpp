#include "capture/capture_error.h"

#include <gtest/gtest.h>

#include "capture/linux/x11_capturer.h"

namespace telvo::capture {
namespace {

TEST(CaptureError, Texts) {
  EXPECT_EQ(CaptureError::windows_native("BitBlt", "Access is denied.").text(),
            "Windows capture BitBlt failed: Access is denied.");
  EXPECT_EQ(CaptureError::x11_native("XShmGetImage", "BadMatch").text(), "X11 capture XShmGetImage failed: BadMatch");
  EXPECT_EQ(CaptureError::platform(kSignInDisplayExceedsLimit).text(),
            "Platform capture failed: Sign-in display exceeds capture limit");
  EXPECT_EQ(CaptureError::display_not_found(3).text(), "Display not found: 3");
  EXPECT_EQ(CaptureError::permission_denied().text(), "Permission denied (Screen Recording permission required)");
  EXPECT_EQ(CaptureError::desktop_unavailable().text(), "Windows input desktop is unavailable or protected");
  EXPECT_EQ(CaptureError::desktop_unavailable().error().message(),
            "Windows input desktop is unavailable or protected");
}

TEST(X11Capturer, AMissingDisplayIsAnError) {
  auto capturer = X11Capturer::open({.display = ":9999.0"});
  ASSERT_FALSE(capturer);
  EXPECT_EQ(capturer.error().text(), "X11 capture XOpenDisplay failed: cannot open display :9999.0");
}

}  // namespace
}  // namespace telvo::capture
