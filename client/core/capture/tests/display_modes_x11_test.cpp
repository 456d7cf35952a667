// Display modes of a real X server through XRandR. Xvfb offers one mode of
// its own; the test's client adds three more to its output (they live as
// long as that client stays connected).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "capture/display_modes.h"
#include "capture/linux/x11_capturer.h"
#include "support/private_xvfb.h"

// Xlib last: its macros (None, Status) clash with names above.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace telvo::capture {
namespace {

class ModeMaker {
public:
  explicit ModeMaker(const std::string& display) : display_(XOpenDisplay(display.c_str())) {}
  ~ModeMaker() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  bool add(unsigned w, unsigned h, const std::string& suffix = "") {
    if (display_ == nullptr) return false;
    Window root = DefaultRootWindow(display_);
    XRRScreenResources* res = XRRGetScreenResourcesCurrent(display_, root);
    if (res == nullptr || res->noutput == 0) return false;
    std::string name = std::to_string(w) + "x" + std::to_string(h) + suffix;
    XRRModeInfo info;
    std::memset(&info, 0, sizeof info);
    info.width = w;
    info.height = h;
    info.name = name.data();
    info.nameLength = static_cast<unsigned>(name.size());
    info.dotClock = 60ul * (w + 160) * (h + 30);
    info.hTotal = w + 160;
    info.vTotal = h + 30;
    RRMode mode = XRRCreateMode(display_, root, &info);
    XRRAddOutputMode(display_, res->outputs[0], mode);
    XRRFreeScreenResources(res);
    XSync(display_, False);
    return mode != 0;
  }
  std::pair<unsigned, unsigned> root_size() {
    Window r;
    int x, y;
    unsigned w = 0, h = 0, b, d;
    XGetGeometry(display_, DefaultRootWindow(display_), &r, &x, &y, &w, &h, &b, &d);
    return {w, h};
  }

private:
  Display* display_;
};

TEST(DisplayModesX11, ListsChangesAndRestoresTheConsoleMode) {
  telvo::testing::PrivateXvfb server;
  ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
  setenv("DISPLAY", server.display().c_str(), 1);
  ModeMaker maker(server.display());
  ASSERT_TRUE(maker.add(1280, 720));
  ASSERT_TRUE(maker.add(1600, 900));
  ASSERT_TRUE(maker.add(1024, 768));
  // Another timing of a size already listed is listed once.
  ASSERT_TRUE(maker.add(1280, 720, "_50"));

  DisplayModeList list = enumerate_display_modes();
  EXPECT_EQ(list.modes, (std::vector<DisplayMode>{{1920, 1080}, {1280, 720}, {1600, 900}, {1024, 768}}));
  EXPECT_EQ(list.current, (DisplayMode{1920, 1080}));
  EXPECT_EQ(describe_display_modes(), "4 modes: 1920x1080 1600x900 1280x720 1024x768");

  using Kind = ResolutionOutcome::Kind;
  EXPECT_EQ(set_display_resolution(1366, 768), (ResolutionOutcome{Kind::Changed, 1280, 720}));
  EXPECT_EQ(maker.root_size(), (std::pair<unsigned, unsigned>{1280, 720}));
  EXPECT_EQ(enumerate_display_modes().current, (DisplayMode{1280, 720}));
  EXPECT_EQ(set_display_resolution(1366, 768), (ResolutionOutcome{Kind::AlreadySet, 1280, 720}));
  EXPECT_EQ(set_display_resolution(0, 768), (ResolutionOutcome{Kind::NoMode}));

  // The capturer follows the new size.
  auto capturer = X11Capturer::open();
  ASSERT_TRUE(capturer) << capturer.error().text();
  auto frame = (*capturer)->capture_frame();
  ASSERT_TRUE(frame) << frame.error().text();
  EXPECT_EQ(frame->width, 1280u);
  EXPECT_EQ(frame->height, 720u);

  // A second change, then one restore returns to the mode before the first.
  EXPECT_EQ(set_display_resolution(1024, 768), (ResolutionOutcome{Kind::Changed, 1024, 768}));
  EXPECT_TRUE(restore_display_mode());
  EXPECT_EQ(maker.root_size(), (std::pair<unsigned, unsigned>{1920, 1080}));
  EXPECT_EQ(enumerate_display_modes().current, (DisplayMode{1920, 1080}));
  frame = (*capturer)->capture_frame();
  ASSERT_TRUE(frame) << frame.error().text();
  EXPECT_EQ(frame->width, 1920u);
  EXPECT_EQ((*capturer)->display_info().width, 1920u);
}

TEST(DisplayModesX11, NoDisplayMeansNoModes) {
  setenv("DISPLAY", ":9999", 1);
  EXPECT_TRUE(enumerate_display_modes().modes.empty());
  EXPECT_EQ(set_display_resolution(1280, 720), (ResolutionOutcome{ResolutionOutcome::Kind::NoMode}));
  EXPECT_EQ(describe_display_modes(), "0 modes: ");
}

}  // namespace
}  // namespace telvo::capture
