// The drawing overlay on a private X server, with a compositing manager and
// without one: pen ink that the stage grab captures while the rest of the
// stage keeps its pixels, the highlighter's translucency, clicks that pass
// through with no tool (with a ripple, but none for a window of this
// process), Clear, and this process's topmost windows above the overlay
// with and without a window manager.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "presentation/annotate/overlay.h"
#include "presentation/stage/stage.h"
#include "support/child_process.h"
#include "support/private_xvfb.h"
#include "support/test_support.h"
#include "support/window_manager.h"
#include "support/x11_click.h"

// Xlib last: its macros clash with names above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#undef None

namespace telvo::presentation::annotate {
namespace {

using telvo::testing::wait_until;
using Rgb = std::array<int, 3>;

constexpr stage::StageRect kStage{100, 50, 800, 600};
constexpr Rgb kLeft{0x30, 0x60, 0x90}, kRight{0xC0, 0xC0, 0xC0};

class OverlayX11 : public ::testing::TestWithParam<bool> {
protected:
  void SetUp() override {
    ASSERT_FALSE(server_.display().empty());
    env_.emplace("DISPLAY", server_.display());
    d_ = XOpenDisplay(server_.display().c_str());
    ASSERT_NE(d_, nullptr);
    if (GetParam()) {
      telvo::testing::ChildOptions options;
      options.environment = {"DISPLAY=" + server_.display()};
      compositor_.emplace(std::vector<std::string>{"/usr/bin/xcompmgr"}, options);
      const Atom cm = XInternAtom(d_, "_NET_WM_CM_S0", False);
      ASSERT_TRUE(wait_until([&] { return XGetSelectionOwner(d_, cm) != 0; }));
    }
    // The desktop: two colours, side by side, and a window that counts the
    // clicks it gets.
    background_ = window(0, 0, 500, 1080, kLeft, false);
    window(500, 0, 1420, 1080, kRight, false);
    XSync(d_, False);
    auto g = stage::create_grab(kStage);
    ASSERT_TRUE(g);
    grab_ = std::move(*g);
    grab_.draw_cursor = false;
    ASSERT_TRUE(wait_until([&] { return pixel(10, 10) == kLeft && pixel(700, 10) == kRight; }));
  }
  void TearDown() override {
    overlay_.reset();
    if (d_ != nullptr) XCloseDisplay(d_);
  }

  Window window(int x, int y, unsigned w, unsigned h, Rgb c, bool clicks) {
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.background_pixel = static_cast<unsigned long>(c[0]) << 16 | c[1] << 8 | c[2];
    a.event_mask = clicks ? ButtonPressMask : 0;
    Window win = XCreateWindow(d_, DefaultRootWindow(d_), x, y, w, h, 0, CopyFromParent, InputOutput,
                               CopyFromParent, CWOverrideRedirect | CWBackPixel | CWEventMask, &a);
    XMapRaised(d_, win);
    XSync(d_, False);
    return win;
  }

  // The attributes of the first top-level window of class `name`.
  std::optional<XWindowAttributes> top_level(const char* name) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    XQueryTree(d_, DefaultRootWindow(d_), &root, &parent, &children, &count);
    std::optional<XWindowAttributes> found;
    for (unsigned i = 0; i < count && !found; ++i) {
      XClassHint hint{};
      if (XGetClassHint(d_, children[i], &hint) == 0) continue;
      if (std::string(hint.res_class) == name) {
        XWindowAttributes a{};
        if (XGetWindowAttributes(d_, children[i], &a) != 0) found = a;
      }
      XFree(hint.res_name);
      XFree(hint.res_class);
    }
    if (children != nullptr) XFree(children);
    return found;
  }

  // A pixel of the stage, as the recorder grabs it.
  Rgb pixel(int x, int y) {
    auto frame = stage::grab(grab_);
    if (!frame) return {-1, -1, -1};
    frame_.assign(frame->begin(), frame->end());
    return at(x, y);
  }
  Rgb at(int x, int y) const {
    const std::uint8_t* p = frame_.data() + (std::size_t(y) * kStage.width + x) * 4;
    return {p[2], p[1], p[0]};
  }
  Rgb background(int x) const { return kStage.x + x < 500 ? kLeft : kRight; }

  void start(DrawingTool tool) {
    overlay_.emplace(start_overlay(kStage, false));
    select(tool);
  }
  void select(DrawingTool tool) {
    overlay_->set_tool(tool);
    ASSERT_TRUE(wait_until([&] { return overlay_->applied_tool() == int(tool); }));
  }
  // A drag in stage coordinates.
  void drag(int x0, int y0, int x1, int y1) {
    XTestFakeMotionEvent(d_, -1, kStage.x + x0, kStage.y + y0, 0);
    XTestFakeButtonEvent(d_, 1, True, 0);
    for (int i = 1; i <= 10; ++i) {
      XTestFakeMotionEvent(d_, -1, kStage.x + x0 + (x1 - x0) * i / 10, kStage.y + y0 + (y1 - y0) * i / 10, 0);
    }
    XTestFakeButtonEvent(d_, 1, False, 0);
    XSync(d_, False);
  }

  telvo::testing::PrivateXvfb server_;
  std::optional<telvo::testing::ScopedEnv> env_;
  std::optional<telvo::testing::ChildProcess> compositor_;
  Display* d_ = nullptr;
  Window background_ = 0;
  stage::StageGrab grab_;
  std::vector<std::uint8_t> frame_;
  std::optional<DrawingOverlay> overlay_;
};

TEST_P(OverlayX11, PenInkIsGrabbedAndTheRestKeepsItsPixelsUntilCleared) {
  start(DrawingTool::Pen);
  drag(300, 300, 500, 300);
  const Rgb red{0xE0, 0x2A, 0x2A};
  ASSERT_TRUE(wait_until([&] { return pixel(400, 300) == red && pixel(500, 300) == red; }));
  EXPECT_EQ(at(300, 303), red);
  // Every pixel away from the stroke shows the desktop unchanged.
  int changed = 0;
  for (int y = 0; y < int(kStage.height); y += 3) {
    for (int x = 0; x < int(kStage.width); x += 3) {
      const bool near_stroke = x >= 296 && x <= 504 && y >= 296 && y <= 304;
      if (!near_stroke && at(x, y) != background(x)) ++changed;
    }
  }
  EXPECT_EQ(changed, 0);
  // Clear empties the ink and keeps the tool.
  overlay_->clear();
  ASSERT_TRUE(wait_until([&] { return pixel(400, 300) == background(400); }));
  EXPECT_EQ(overlay_->applied_tool(), int(DrawingTool::Pen));
  drag(300, 400, 320, 400);
  EXPECT_TRUE(wait_until([&] { return pixel(310, 400) == red; }));
}

TEST_P(OverlayX11, WithoutAToolClicksReachTheWindowBelowAndRipple) {
  const Window target = window(kStage.x + 400, kStage.y + 200, 300, 300, kRight, true);
  start(DrawingTool::Pen);
  // Ink elsewhere keeps the overlay on the screen over the target.
  drag(20, 20, 60, 20);
  ASSERT_TRUE(wait_until([&] { return pixel(40, 20) == Rgb{0xE0, 0x2A, 0x2A}; }));
  select(DrawingTool::None);
  XSelectInput(d_, target, ButtonPressMask);
  XSync(d_, False);
  XTestFakeMotionEvent(d_, -1, kStage.x + 550, kStage.y + 350, 0);
  XTestFakeButtonEvent(d_, 1, True, 0);
  XTestFakeButtonEvent(d_, 1, False, 0);
  XSync(d_, False);
  XEvent e{};
  EXPECT_TRUE(wait_until([&] { return XCheckTypedWindowEvent(d_, target, ButtonPress, &e) == True; }));
  // The click on another program shows its ripple to the grab.
  EXPECT_TRUE(wait_until([&] {
    pixel(0, 0);
    for (int dx = -60; dx <= 60; ++dx) {
      if (at(550 + dx, 350) != kRight) return true;
    }
    return false;
  }));
  // The ink stays with no tool.
  EXPECT_EQ(pixel(40, 20), (Rgb{0xE0, 0x2A, 0x2A}));
}

TEST_P(OverlayX11, ThePaletteSetsToolsAndStaysOutOfTheGrab) {
  overlay_.emplace(start_overlay(kStage, true));
  ASSERT_TRUE(wait_until([&] { return overlay_->applied_tool() == int(DrawingTool::None); }));
  // No tool and no ink: nothing of the overlay is on the screen.
  for (const char* name : {kOverlayClass, kPaletteClass}) {
    const auto a = top_level(name);
    ASSERT_TRUE(a) << name;
    EXPECT_NE(a->map_state, IsViewable) << name;
  }
  select(DrawingTool::Pen);
  // 470 x 40, centred under the stage's top edge.
  const int px = kStage.x + (800 - 470) / 2, py = kStage.y + 58;
  const auto palette_viewable = [&] {
    const auto a = top_level(kPaletteClass);
    return a && a->map_state == IsViewable && a->x == px && a->y == py && a->width == 470 && a->height == 40;
  };
  ASSERT_TRUE(wait_until(palette_viewable));
  // This program's grabs show the bar colour where the palette is.
  EXPECT_TRUE(wait_until([&] { return pixel(px - kStage.x + 235, py - kStage.y + 2) == Rgb{0x1B, 0x1B, 0x1F}; }));
  const auto click = [&](int x) {
    XTestFakeMotionEvent(d_, -1, px + x, py + 20, 0);
    XTestFakeButtonEvent(d_, 1, True, 0);
    XTestFakeButtonEvent(d_, 1, False, 0);
    XSync(d_, False);
  };
  click(130);  // Highlighter: 80 to 180
  EXPECT_TRUE(wait_until([&] { return overlay_->applied_tool() == int(DrawingTool::Highlighter); }));
  click(215);  // Laser: 184 to 254
  EXPECT_TRUE(wait_until([&] { return overlay_->applied_tool() == int(DrawingTool::Laser); }));
  click(400);  // Done: 332 to 462
  EXPECT_TRUE(wait_until([&] { return overlay_->applied_tool() == int(DrawingTool::None); }));
  EXPECT_TRUE(wait_until([&] { return !palette_viewable(); }));
}

// A window of this process: made through a connection of its own that is
// registered as this process's, as the camera preview's is.
struct OwnWindow {
  OwnWindow(const std::string& display, int x, int y, unsigned w, unsigned h, Rgb c, bool override_redirect) {
    d = XOpenDisplay(display.c_str());
    if (d == nullptr) return;
    stage::register_connection(d, false);
    XSetWindowAttributes a{};
    a.override_redirect = override_redirect ? True : False;
    a.background_pixel = static_cast<unsigned long>(c[0]) << 16 | c[1] << 8 | c[2];
    a.event_mask = ButtonPressMask;
    window = XCreateWindow(d, DefaultRootWindow(d), x, y, w, h, 0, CopyFromParent, InputOutput, CopyFromParent,
                           CWOverrideRedirect | CWBackPixel | CWEventMask, &a);
    XStoreName(d, window, "own");
    XMapRaised(d, window);
    XSync(d, False);
  }
  ~OwnWindow() {
    if (d == nullptr) return;
    stage::forget_window(window);
    stage::forget_connection(d);
    XCloseDisplay(d);
  }
  bool clicked() {
    XEvent e{};
    return XCheckTypedWindowEvent(d, window, ButtonPress, &e) == True;
  }
  Display* d = nullptr;
  Window window = 0;
};

using telvo::testing::click_at;

TEST_P(OverlayX11, AClickOnAWindowOfThisProcessLeavesNoRipple) {
  const Rgb own_colour{0x20, 0xA0, 0x40};
  OwnWindow own(server_.display(), kStage.x + 100, kStage.y + 300, 200, 200, own_colour, true);
  ASSERT_NE(own.d, nullptr);
  const Window other = window(kStage.x + 500, kStage.y + 300, 200, 200, kRight, true);
  start(DrawingTool::None);
  ASSERT_TRUE(wait_until([&] { return pixel(200, 400) == own_colour; }));
  const auto rippled = [&](int cx) {
    pixel(0, 0);
    for (int dx = -90; dx <= 90; ++dx) {
      const int x = cx + dx;
      const Rgb want = x >= 100 && x < 300 ? own_colour : x >= 500 && x < 700 ? kRight : background(x);
      if (at(x, 400) != want) return true;
    }
    return false;
  };
  // The ripple is placed where the pointer is when the overlay reads the
  // press, so the pointer stays until the overlay has read it: a pass that
  // applies a new tool has read every press before it, and has put what
  // it drew.
  click_at(d_, kStage.x + 200, kStage.y + 400);
  ASSERT_TRUE(wait_until([&] { return own.clicked(); }));
  select(DrawingTool::Pen);
  EXPECT_FALSE(rippled(200));
  // Another program's window ripples.
  select(DrawingTool::None);
  XSelectInput(d_, other, ButtonPressMask);
  click_at(d_, kStage.x + 600, kStage.y + 400);
  EXPECT_TRUE(wait_until([&] { return rippled(600); }));
}

// This process's topmost window stays above the overlay's windows when a
// tool is selected after it was made topmost, and takes its clicks.
class TopmostX11 : public ::testing::TestWithParam<bool> {};

TEST_P(TopmostX11, AWindowMadeTopmostStaysAboveTheOverlayAndTakesItsClicks) {
  telvo::testing::PrivateXvfb server;
  ASSERT_FALSE(server.display().empty());
  telvo::testing::ScopedEnv env("DISPLAY", server.display());
  Display* d = XOpenDisplay(server.display().c_str());
  ASSERT_NE(d, nullptr);
  std::optional<telvo::testing::PrivateOpenbox> wm;
  if (GetParam()) {
    wm.emplace(server.display());
    ASSERT_TRUE(wm->ready());
  }
  {
    // A managed window under a window manager, like the presenter's toolbar.
    OwnWindow bar(server.display(), kStage.x + 300, kStage.y + 20, 200, 60, {0x29, 0x2A, 0x2F}, false);
    ASSERT_NE(bar.d, nullptr);
    XWindowAttributes a{};
    // A map request a starting window manager dropped is sent again.
    ASSERT_TRUE(wait_until(
        [&] {
          if (XGetWindowAttributes(d, bar.window, &a) != 0 && a.map_state == IsViewable) return true;
          XMapRaised(bar.d, bar.window);
          XSync(bar.d, False);
          return false;
        },
        std::chrono::seconds(30), std::chrono::milliseconds(250)));
    stage::make_topmost(bar.window);
    DrawingOverlay overlay = start_overlay(kStage, false);
    overlay.set_tool(DrawingTool::Pen);
    ASSERT_TRUE(wait_until([&] { return overlay.applied_tool() == int(DrawingTool::Pen); }));
    const auto above_overlay = [&] {
      const auto order = telvo::testing::root_stack(d);
      const auto bar_at = std::find(order.begin(), order.end(), telvo::testing::root_child_of(d, bar.window));
      if (bar_at == order.end()) return false;
      for (auto it = bar_at + 1; it != order.end(); ++it) {
        XClassHint hint{};
        if (XGetClassHint(d, *it, &hint) == 0) continue;
        const bool drawing = std::string(hint.res_class) == kOverlayClass;
        XFree(hint.res_name);
        XFree(hint.res_class);
        XWindowAttributes wa{};
        if (drawing && XGetWindowAttributes(d, *it, &wa) != 0 && wa.map_state == IsViewable) return false;
      }
      return true;
    };
    EXPECT_TRUE(wait_until(above_overlay));
    // A click on it reaches it, not the overlay's pen.
    XGetWindowAttributes(d, bar.window, &a);
    Window child = 0;
    int x = 0, y = 0;
    XTranslateCoordinates(d, bar.window, DefaultRootWindow(d), 0, 0, &x, &y, &child);
    click_at(d, x + 100, y + 30);
    EXPECT_TRUE(wait_until([&] { return bar.clicked(); }));
    // Made topmost again while the tool stays, it stays above.
    stage::make_topmost(bar.window);
    EXPECT_TRUE(above_overlay());
  }
  XCloseDisplay(d);
}

INSTANTIATE_TEST_SUITE_P(WindowManager, TopmostX11, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "UnderOpenbox" : "WithoutWindowManager"; });

INSTANTIATE_TEST_SUITE_P(Compositing, OverlayX11, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "WithCompositor" : "WithoutCompositor"; });

// The highlighter's alpha blends over the desktop where a compositing
// manager runs.
class HighlighterX11 : public OverlayX11 {};

TEST_P(HighlighterX11, BlendsItsAlphaOverTheDesktop) {
  start(DrawingTool::Highlighter);
  drag(100, 100, 200, 100);
  // 0x60605600 premultiplied over the desktop: colour + desktop x 159 / 255.
  const Rgb want{0x60 + kLeft[0] * 159 / 255, 0x56 + kLeft[1] * 159 / 255, kLeft[2] * 159 / 255};
  ASSERT_TRUE(wait_until([&] {
    const Rgb p = pixel(150, 100);
    return std::abs(p[0] - want[0]) <= 2 && std::abs(p[1] - want[1]) <= 2 && std::abs(p[2] - want[2]) <= 2;
  }));
}

INSTANTIATE_TEST_SUITE_P(Compositing, HighlighterX11, ::testing::Values(true),
                         [](const auto&) { return "WithCompositor"; });

}  // namespace
}  // namespace telvo::presentation::annotate
