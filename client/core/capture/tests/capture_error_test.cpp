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

TEST(CaptureError, SizeLimits) {
  struct Case {
    std::uint64_t w, h;
    bool sign_in;
    const char* error;  // nullptr: accepted
  };
  const Case cases[] = {
      {8192, 8192, false, nullptr},
      {8193, 8192, false, kDisplayExceedsLimit},
      {8192, 8193, false, kDisplayExceedsLimit},
      {1ull << 40, 1ull << 40, false, kDisplayExceedsLimit},  // the product would overflow
      {0, 1080, false, kDisplayUnavailable},
      {1920, 0, true, kDisplayUnavailable},
      {4096, 4096, true, kSignInDisplayExceedsLimit},
      {16777215, 1, true, kSignInDisplayExceedsLimit},
      {16777214, 1, true, nullptr},
      {4096, 4096, false, nullptr},
      {8193, 8192, true, kDisplayExceedsLimit},
  };
  for (const Case& c : cases) {
    auto result = check_capture_size(c.w, c.h, c.sign_in);
    if (c.error == nullptr) {
      EXPECT_TRUE(result) << c.w << "x" << c.h;
    } else {
      ASSERT_FALSE(result) << c.w << "x" << c.h;
      EXPECT_EQ(result.error(), CaptureError::platform(c.error)) << c.w << "x" << c.h;
    }
  }
}

TEST(X11Capturer, AMissingDisplayIsAnError) {
  auto capturer = X11Capturer::open({.display = ":9999.0"});
  ASSERT_FALSE(capturer);
  EXPECT_EQ(capturer.error().text(), "X11 capture XOpenDisplay failed: cannot open display :9999.0");
}

}  // namespace
}  // namespace telvo::capture
