// The stage grab, the monitor list and letterboxed painting against a
// private X server: pixels drawn with plain Xlib must come back as BGRA with
// the cursor at its hotspot, a locked desktop gives black, excluded windows
// show the bar colour, monitors and work areas follow what the test sets.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>

#include "capture/desktop.h"
#include "presentation/stage/letterbox.h"
#include "presentation/stage/stage.h"
#include "support/private_xvfb.h"
#include "support/test_support.h"
#include "support/x11_monitors.h"

// Xlib last: its macros clash with names above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

namespace telvo::presentation::stage {
namespace {

using Bgra = std::array<std::uint8_t, 4>;

Bgra at(std::span<const std::uint8_t> frame, std::uint32_t width, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = frame.data() + (std::uint64_t{y} * width + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

constexpr Bgra bgra(Rgb c) { return {c.b, c.g, c.r, 255}; }

class StageX11 : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_FALSE(server_.display().empty()) << "Xvfb did not start";
    env_.emplace("DISPLAY", server_.display());
    d_ = XOpenDisplay(server_.display().c_str());
    ASSERT_NE(d_, nullptr);
    root_ = DefaultRootWindow(d_);
  }
  void TearDown() override {
    capture::set_lock_state_query({});
    if (d_ != nullptr) XCloseDisplay(d_);
  }

  void fill_root(int x, int y, unsigned w, unsigned h, Rgb c) {
    GC gc = XCreateGC(d_, root_, 0, nullptr);
    XSetForeground(d_, gc, pixel(c));
    XFillRectangle(d_, root_, gc, x, y, w, h);
    XFreeGC(d_, gc);
    XSync(d_, False);
  }
  static unsigned long pixel(Rgb c) { return static_cast<unsigned long>(c.r) << 16 | c.g << 8 | c.b; }

  // A mapped window without a frame, in one colour.
  Window window(int x, int y, unsigned w, unsigned h, Rgb c) {
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.background_pixel = pixel(c);
    Window win = XCreateWindow(d_, root_, x, y, w, h, 0, CopyFromParent, InputOutput, CopyFromParent,
                               CWOverrideRedirect | CWBackPixel, &a);
    XMapRaised(d_, win);
    XSync(d_, False);
    return win;
  }

  // Grabs `g` until its pixel at (`x`, `y`) shows `c`: that frame, or
  // nothing when it does not come within the wait.
  static std::optional<std::span<const std::uint8_t>> grab_showing(StageGrab& g, std::uint32_t x, std::uint32_t y,
                                                                   Rgb c) {
    std::span<const std::uint8_t> frame;
    const bool shown = telvo::testing::wait_until([&] {
      auto f = grab(g);
      if (!f) return false;
      frame = *f;
      return at(frame, g.width, x, y) == bgra(c);
    });
    if (!shown) return std::nullopt;
    return frame;
  }

  telvo::testing::PrivateXvfb server_;
  std::optional<telvo::testing::ScopedEnv> env_;
  Display* d_ = nullptr;
  Window root_ = 0;
};

TEST_F(StageX11, GrabIsEvenSizedWithTheCursorAtItsHotspot) {
  constexpr Rgb background{0x20, 0x40, 0x60}, box{0x10, 0xC0, 0x30}, red{0xFF, 0, 0};
  fill_root(0, 0, 1920, 1080, background);
  fill_root(100, 200, 50, 40, box);
  // An 8 x 8 cursor, solid red, hotspot (3, 2).
  Pixmap bits = XCreatePixmap(d_, root_, 8, 8, 1);
  GC gc = XCreateGC(d_, bits, 0, nullptr);
  XSetForeground(d_, gc, 1);
  XFillRectangle(d_, bits, gc, 0, 0, 8, 8);
  XFreeGC(d_, gc);
  XColor fg{}, bg{};
  fg.red = 0xFFFF;
  fg.flags = bg.flags = DoRed | DoGreen | DoBlue;
  Cursor cursor = XCreatePixmapCursor(d_, bits, bits, &fg, &bg, 3, 2);
  XDefineCursor(d_, root_, cursor);
  XWarpPointer(d_, 0, root_, 0, 0, 0, 0, 500, 400);
  XSync(d_, False);

  auto g = create_grab({0, 0, 1921, 1081});
  ASSERT_TRUE(g) << g.error().message();
  EXPECT_EQ(g->width, 1920u);
  EXPECT_EQ(g->height, 1080u);
  auto frame = grab(*g);
  ASSERT_TRUE(frame) << frame.error().chain_text();
  ASSERT_EQ(frame->size(), 1920u * 1080 * 4);
  EXPECT_EQ(at(*frame, 1920, 0, 0), bgra(background));
  EXPECT_EQ(at(*frame, 1920, 100, 200), bgra(box));
  EXPECT_EQ(at(*frame, 1920, 149, 239), bgra(box));
  EXPECT_EQ(at(*frame, 1920, 150, 239), bgra(background));
  // The cursor covers (497, 398) to (504, 405).
  for (auto [x, y] : {std::pair{497u, 398u}, std::pair{504u, 405u}, std::pair{500u, 400u}}) {
    EXPECT_EQ(at(*frame, 1920, x, y), bgra(red)) << x << "," << y;
  }
  for (auto [x, y] : {std::pair{496u, 400u}, std::pair{505u, 400u}, std::pair{500u, 397u}, std::pair{500u, 406u}}) {
    EXPECT_EQ(at(*frame, 1920, x, y), bgra(background)) << x << "," << y;
  }
  // Without the cursor flag the same spot shows the screen.
  g->draw_cursor = false;
  frame = grab(*g);
  ASSERT_TRUE(frame);
  EXPECT_EQ(at(*frame, 1920, 500, 400), bgra(background));
  XFreeCursor(d_, cursor);
  XFreePixmap(d_, bits);
}

TEST_F(StageX11, AnOffsetGrabReadsItsRectangleAndBlackBeyondTheScreen) {
  constexpr Rgb box{0xAA, 0x11, 0x22};
  fill_root(1900, 1060, 20, 20, box);
  auto g = create_grab({1890, 1050, 41, 40});
  ASSERT_TRUE(g);
  g->draw_cursor = false;
  auto frame = grab(*g);
  ASSERT_TRUE(frame);
  EXPECT_EQ(g->width, 40u);
  EXPECT_EQ(at(*frame, 40, 10, 10), bgra(box));
  EXPECT_EQ(at(*frame, 40, 29, 29), bgra(box));
  EXPECT_EQ(at(*frame, 40, 9, 10), (Bgra{0, 0, 0, 255}));
  // Off the screen: black, alpha 0.
  EXPECT_EQ(at(*frame, 40, 30, 10), (Bgra{0, 0, 0, 0}));
  EXPECT_EQ(at(*frame, 40, 10, 30), (Bgra{0, 0, 0, 0}));
}

TEST_F(StageX11, CreationErrors) {
  const struct {
    StageRect rect;
    const char* error;
    std::uint32_t width, height;
  } cases[] = {{{0, 0, 1, 5}, kCaptureAreaEmpty, 0, 0},
               {{0, 0, 500, 1}, kCaptureAreaEmpty, 0, 0},
               {{0, 0, 0, 0}, kCaptureAreaEmpty, 0, 0},
               {{0, 0, 3, 3}, nullptr, 2, 2},
               {{0, 0, 65536, 65536}, kNotEnoughMemory, 0, 0}};
  for (const auto& c : cases) {
    auto g = create_grab(c.rect);
    if (c.error != nullptr) {
      ASSERT_FALSE(g) << c.rect.width << "x" << c.rect.height;
      EXPECT_EQ(g.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(g);
    EXPECT_EQ(g->width, c.width);
    EXPECT_EQ(g->height, c.height);
    EXPECT_TRUE(grab(*g));
  }
  telvo::testing::ScopedEnv no_display("DISPLAY", std::nullopt);
  auto g = create_grab({0, 0, 100, 100});
  ASSERT_FALSE(g);
  EXPECT_EQ(g.error().message(), kScreenNotAvailable);
}

TEST_F(StageX11, ALockedDesktopGivesBlackFrames) {
  fill_root(0, 0, 1920, 1080, {0x80, 0x80, 0x80});
  auto g = create_grab({0, 0, 64, 32});
  ASSERT_TRUE(g);
  capture::set_lock_state_query([] { return capture::SessionLockState::Locked; });
  auto frame = grab(*g);
  ASSERT_TRUE(frame);
  ASSERT_EQ(frame->size(), 64u * 32 * 4);
  EXPECT_TRUE(std::all_of(frame->begin(), frame->end(), [](std::uint8_t b) { return b == 0; }));
  capture::set_lock_state_query([] { return capture::SessionLockState::Unlocked; });
  frame = grab(*g);
  ASSERT_TRUE(frame);
  EXPECT_EQ(at(*frame, 64, 60, 30), (Bgra{0x80, 0x80, 0x80, 255}));
}

TEST_F(StageX11, ExcludedWindowsShowTheBarColour) {
  constexpr Rgb hidden_colour{0xFF, 0x00, 0xFF}, shown_colour{0x00, 0xFF, 0x00};
  const Window hidden = window(100, 100, 200, 100, hidden_colour);
  const Window shown = window(400, 100, 200, 100, shown_colour);
  exclude_from_capture(hidden);
  auto g = create_grab({0, 0, 800, 400});
  ASSERT_TRUE(g);
  g->draw_cursor = false;
  auto first = grab_showing(*g, 500, 150, shown_colour);
  ASSERT_TRUE(first);
  std::span<const std::uint8_t> frame = *first;
  EXPECT_EQ(at(frame, 800, 100, 100), bgra(kBarColour));
  EXPECT_EQ(at(frame, 800, 299, 199), bgra(kBarColour));
  EXPECT_EQ(at(frame, 800, 300, 150), (Bgra{0, 0, 0, 255}));
  EXPECT_EQ(at(frame, 800, 400, 100), bgra(shown_colour));
  // Unmapped, the window no longer covers anything; forgotten, it is seen.
  XUnmapWindow(d_, hidden);
  XSync(d_, False);
  frame = *grab(*g);
  EXPECT_EQ(at(frame, 800, 150, 150), (Bgra{0, 0, 0, 255}));
  XMapRaised(d_, hidden);
  XSync(d_, False);
  include_in_capture(hidden);
  ASSERT_TRUE(telvo::testing::wait_until([&] { return at(*grab(*g), 800, 150, 150) == bgra(hidden_colour); }));
  // A destroyed window leaves the registry at the next grab.
  exclude_from_capture(shown);
  XDestroyWindow(d_, shown);
  XSync(d_, False);
  ASSERT_TRUE(grab(*g));
  EXPECT_TRUE(excluded_windows().empty());
}

// Every window of a connection registered as excluded (a pop-up that no one
// registered) is painted out whole, also where another window covers it;
// windows of other connections are seen.
TEST_F(StageX11, EveryWindowOfAnExcludedConnectionIsPaintedOutWhole) {
  constexpr Rgb popup_colour{0xFF, 0x00, 0xFF}, cover_colour{0x00, 0xFF, 0x00};
  Display* controls = XOpenDisplay(server_.display().c_str());
  ASSERT_NE(controls, nullptr);
  register_connection(controls, true);
  XSetWindowAttributes a{};
  a.override_redirect = True;
  a.background_pixel = pixel(popup_colour);
  const Window popup = XCreateWindow(controls, DefaultRootWindow(controls), 100, 100, 200, 100, 0, CopyFromParent,
                                     InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
  XMapRaised(controls, popup);
  XSync(controls, False);
  EXPECT_TRUE(window_of_excluded_connection(popup));
  EXPECT_TRUE(window_of_this_process(popup));
  // Another program's window over its right half.
  const Window cover = window(200, 100, 300, 100, cover_colour);
  EXPECT_FALSE(window_of_this_process(cover));
  auto g = create_grab({0, 0, 800, 400});
  ASSERT_TRUE(g);
  g->draw_cursor = false;
  auto first = grab_showing(*g, 450, 150, cover_colour);
  ASSERT_TRUE(first);
  std::span<const std::uint8_t> frame = *first;
  for (auto [x, y] : {std::pair{100, 100}, {199, 150}, {200, 100}, {299, 199}}) {
    EXPECT_EQ(at(frame, 800, x, y), bgra(kBarColour)) << x << "," << y;
  }
  EXPECT_EQ(at(frame, 800, 300, 150), bgra(cover_colour));
  // Forgotten, its windows are seen again.
  forget_connection(controls);
  XLowerWindow(d_, cover);
  XSync(d_, False);
  EXPECT_TRUE(telvo::testing::wait_until([&] { return at(*grab(*g), 800, 150, 150) == bgra(popup_colour); }));
  XCloseDisplay(controls);
}

TEST_F(StageX11, MonitorsPrimaryFirstAndTheWorkAreaNearAPoint) {
  int major = 0, minor = 0;
  ASSERT_TRUE(XRRQueryVersion(d_, &major, &minor));
  // The left monitor holds the server's one output, which gives it its
  // name; the right one is the test's own, named only by itself.
  XRRScreenResources* resources = XRRGetScreenResourcesCurrent(d_, root_);
  ASSERT_NE(resources, nullptr);
  ASSERT_GE(resources->noutput, 1);
  RROutput output = resources->outputs[0];
  XRROutputInfo* info = XRRGetOutputInfo(d_, resources, output);
  ASSERT_NE(info, nullptr);
  const std::string output_name(info->name, info->nameLen);
  XRRFreeOutputInfo(info);
  XRRFreeScreenResources(resources);
  telvo::testing::add_monitors(
      d_, {{"LEFT", 0, 0, 960, 1080, false, output}, {"RIGHT", 960, 0, 960, 1080, true}});
  std::vector<MonitorInfo> monitors;
  ASSERT_TRUE(telvo::testing::wait_until([&] {
    monitors = list_monitors();
    return monitors.size() == 2;
  }));
  EXPECT_EQ(monitors[0], (MonitorInfo{"RIGHT", 0, 960, 0, 960, 1080, true}));
  EXPECT_EQ(monitors[1], (MonitorInfo{output_name, 1, 0, 0, 960, 1080, false}));

  EXPECT_EQ(monitor_rect_at(100, 100), (StageRect{0, 0, 960, 1080}));
  // A work area without a 30-pixel top bar and a 20-pixel bottom bar, on
  // two desktops; the second is current.
  const long area[8] = {0, 0, 1920, 1080, 0, 30, 1920, 1030};
  XChangeProperty(d_, root_, XInternAtom(d_, "_NET_WORKAREA", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(area), 8);
  const long current = 1;
  XChangeProperty(d_, root_, XInternAtom(d_, "_NET_CURRENT_DESKTOP", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&current), 1);
  XSync(d_, False);
  EXPECT_EQ(monitor_rect_at(100, 100), (StageRect{0, 30, 960, 1030}));
  EXPECT_EQ(monitor_rect_at(1500, 5), (StageRect{960, 30, 960, 1030}));
  EXPECT_EQ(monitor_rect_at(4000, 500), (StageRect{960, 30, 960, 1030}));
}

TEST_F(StageX11, LetterboxedPaintingOfAWidePictureInASquare) {
  const Window win = window(0, 0, 1000, 1000, {0xFF, 0xFF, 0xFF});
  constexpr std::uint32_t picture_colour = 0x00336699;  // red 0x33, green 0x66, blue 0x99
  std::vector<std::uint32_t> pixels(1920 * 1080, picture_colour);
  const auto column = [&](int y) {
    XImage* image = XGetImage(d_, win, 500, y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) return 0ul;
    const unsigned long p = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    return p;
  };
  const unsigned long bar = pixel(kBarColour);
  paint_letterboxed(win, {0, 0, 1000, 1000}, Picture{pixels.data(), pixels.size(), 1920, 1080}, "", 1.0);
  const struct {
    int y;
    unsigned long want;
  } rows[] = {{0, bar}, {218, bar}, {219, 0x336699}, {500, 0x336699}, {780, 0x336699}, {781, bar}, {999, bar}};
  for (const auto& r : rows) EXPECT_EQ(column(r.y), r.want) << "row " << r.y;

  // Too few pixels: no picture, bars over the whole area.
  paint_letterboxed(win, {0, 0, 1000, 1000}, Picture{pixels.data(), pixels.size() - 1, 1920, 1080}, "", 1.0);
  for (int y : {0, 219, 500, 999}) EXPECT_EQ(column(y), bar) << "row " << y;

  // A caption sits on a pill near the bottom of the picture area.
  paint_letterboxed(win, {0, 0, 1000, 1000}, Picture{pixels.data(), pixels.size(), 1920, 1080}, "Presenter", 1.0);
  bool pill = false;
  for (int y = 900; y < 960 && !pill; ++y) {
    XImage* image = XGetImage(d_, win, 400, y, 200, 1, AllPlanes, ZPixmap);
    ASSERT_NE(image, nullptr);
    for (int x = 0; x < 200 && !pill; ++x) pill = XGetPixel(image, x, 0) == pixel(kPillColour);
    XDestroyImage(image);
  }
  EXPECT_TRUE(pill);
  EXPECT_EQ(column(500), 0x336699ul);
}

// The test plays the window manager: it takes the root's redirection and
// reads the requests the helpers send.
TEST_F(StageX11, WindowHelpersAskTheWindowManager) {
  const Window w = window(10, 10, 50, 50, {1, 2, 3});
  XSelectInput(d_, root_, SubstructureRedirectMask);
  XSync(d_, False);
  const auto next_message = [&](const char* type) -> std::optional<XClientMessageEvent> {
    XEvent e{};
    const Atom wanted = XInternAtom(d_, type, False);
    std::optional<XClientMessageEvent> found;
    telvo::testing::wait_until([&] {
      while (XPending(d_) > 0) {
        XNextEvent(d_, &e);
        if (e.type == ClientMessage && e.xclient.message_type == wanted) found = e.xclient;
      }
      return found.has_value();
    });
    return found;
  };
  bring_to_front(w);
  auto active = next_message("_NET_ACTIVE_WINDOW");
  ASSERT_TRUE(active);
  EXPECT_EQ(active->window, w);
  make_topmost(w);
  auto state = next_message("_NET_WM_STATE");
  ASSERT_TRUE(state);
  EXPECT_EQ(state->window, w);
  EXPECT_EQ(state->data.l[0], 1);  // add
  EXPECT_EQ(static_cast<Atom>(state->data.l[1]), XInternAtom(d_, "_NET_WM_STATE_ABOVE", False));

  // A window not yet mapped carries the wish in its own property, once.
  Window later = XCreateSimpleWindow(d_, root_, 0, 0, 10, 10, 0, 0, 0);
  XSync(d_, False);
  make_topmost(later);
  make_topmost(later);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  XGetWindowProperty(d_, later, XInternAtom(d_, "_NET_WM_STATE", False), 0, 16, False, XA_ATOM, &type, &format,
                     &count, &after, &data);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(static_cast<Atom>(reinterpret_cast<long*>(data)[0]), XInternAtom(d_, "_NET_WM_STATE_ABOVE", False));
  XFree(data);

  EXPECT_EQ(foreground_window(), 0u);
  const long active_id = static_cast<long>(w);
  XChangeProperty(d_, root_, XInternAtom(d_, "_NET_ACTIVE_WINDOW", False), XA_WINDOW, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&active_id), 1);
  XSync(d_, False);
  EXPECT_EQ(foreground_window(), w);
  XWarpPointer(d_, 0, root_, 0, 0, 0, 0, 321, 123);
  XSync(d_, False);
  EXPECT_EQ(cursor_position(), (std::pair<std::int32_t, std::int32_t>{321, 123}));
  // Without a display: the documented fallbacks.
  telvo::testing::ScopedEnv no_display("DISPLAY", std::nullopt);
  EXPECT_EQ(cursor_position(), (std::pair<std::int32_t, std::int32_t>{0, 0}));
  EXPECT_EQ(foreground_window(), 0u);
  EXPECT_TRUE(list_monitors().empty());
}

}  // namespace
}  // namespace telvo::presentation::stage
