#include "input/linux/xtest_injector.h"

#include "input/tests/support/input_events.h"
#include "support/test_support.h"
#include "support/x11_monitors.h"

#include <gtest/gtest.h>
// Xlib's macros (None, Bool, Status) collide with gtest's names: after it.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

namespace telvo::input {
namespace {

using namespace std::chrono_literals;
using test_events::button;
using test_events::key;
using test_events::move;
using test_events::scroll;

// A window of the test's own, with the keyboard focus, that collects the
// pointer and key events it receives.
class TestWindow {
public:
  explicit TestWindow(const std::string& display_name) {
    display_ = XOpenDisplay(display_name.c_str());
    if (!display_) return;
    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;
    attrs.event_mask = ButtonPressMask | ButtonReleaseMask | KeyPressMask | KeyReleaseMask | StructureNotifyMask;
    window_ = XCreateWindow(display_, DefaultRootWindow(display_), kX, kY, kSize, kSize, 0, CopyFromParent,
                            InputOutput, CopyFromParent, CWOverrideRedirect | CWEventMask, &attrs);
    XMapRaised(display_, window_);
    wait([](const XEvent& e) { return e.type == MapNotify; });
    XSetInputFocus(display_, window_, RevertToPointerRoot, CurrentTime);
    XSync(display_, False);
  }
  ~TestWindow() {
    if (!display_) return;
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
  }
  bool ok() const { return display_ != nullptr; }
  Display* display() const { return display_; }

  // The next event that `match` accepts, within two seconds.
  std::optional<XEvent> wait(const std::function<bool(const XEvent&)>& match) {
    auto deadline = std::chrono::steady_clock::now() + 2s;
    while (std::chrono::steady_clock::now() < deadline) {
      while (XPending(display_)) {
        XEvent e;
        XNextEvent(display_, &e);
        if (match(e)) return e;
      }
      std::this_thread::sleep_for(5ms);
    }
    return std::nullopt;
  }
  std::optional<XEvent> wait_button(int type, unsigned x_button) {
    return wait([&](const XEvent& e) { return e.type == type && e.xbutton.button == x_button; });
  }
  std::optional<XEvent> wait_key(int type) {
    return wait([&](const XEvent& e) { return e.type == type; });
  }
  // Drops what has arrived so far.
  void drain() {
    XSync(display_, False);
    while (XPending(display_)) {
      XEvent e;
      XNextEvent(display_, &e);
    }
  }

  static constexpr int kX = 300, kY = 200, kSize = 200;
  // Relative coordinates of the window's centre on a 1920x1080 screen.
  static constexpr float kCentreX = (kX + kSize / 2) / 1919.0f;
  static constexpr float kCentreY = (kY + kSize / 2) / 1079.0f;

private:
  Display* display_ = nullptr;
  Window window_ = 0;
};

struct Pointer {
  int x = 0, y = 0;
  unsigned mask = 0;
};

Pointer query_pointer(Display* display) {
  Window root, child;
  int rx, ry, wx, wy;
  unsigned mask;
  XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rx, &ry, &wx, &wy, &mask);
  return {rx, ry, mask};
}

std::unique_ptr<XTestInjector> open_injector(const std::string& display) {
  auto injector = XTestInjector::open(display);
  EXPECT_TRUE(injector) << injector.error().text();
  return injector ? std::move(*injector) : nullptr;
}

TEST(XTestInjector, MotionPutsThePointerWhereTheServerReadsIt) {
  const std::string display = testing::xvfb_display(0);
  auto injector = open_injector(display);
  ASSERT_TRUE(injector);
  Display* probe = XOpenDisplay(display.c_str());
  ASSERT_NE(probe, nullptr);
  struct Row {
    float x, y;
    int px, py;
  };
  // 0..65535 maps onto 0..1919 and 0..1079; out-of-range values clamp.
  for (const Row& row : {Row{0.5f, 0.5f, 959, 539}, Row{0.0f, 0.0f, 0, 0}, Row{1.0f, 1.0f, 1919, 1079},
                         Row{-2.0f, 7.0f, 0, 1079}, Row{0.25f, 0.75f, 480, 809}}) {
    ASSERT_TRUE(injector->inject(move(row.x, row.y)));
    auto p = query_pointer(probe);
    EXPECT_EQ(p.x, row.px) << row.x;
    EXPECT_EQ(p.y, row.py) << row.y;
  }
  XCloseDisplay(probe);
}

TEST(XTestInjector, ClicksWheelAndKeysReachAWindow) {
  const std::string display = testing::xvfb_display(0);
  TestWindow window(display);
  ASSERT_TRUE(window.ok());
  auto injector = open_injector(display);
  ASSERT_TRUE(injector);
  window.drain();

  const float cx = TestWindow::kCentreX, cy = TestWindow::kCentreY;
  struct Click {
    int button;
    unsigned x_button;
  };
  for (const Click& c : {Click{0, Button1}, Click{1, Button3}, Click{2, Button2}, Click{4, Button2}, Click{7, Button1}}) {
    SCOPED_TRACE(c.button);
    ASSERT_TRUE(injector->inject(button(c.button, 1, cx, cy)));
    auto press = window.wait_button(ButtonPress, c.x_button);
    ASSERT_TRUE(press);
    EXPECT_EQ(press->xbutton.x, TestWindow::kSize / 2);
    EXPECT_EQ(press->xbutton.y, TestWindow::kSize / 2);
    ASSERT_TRUE(injector->inject(button(c.button, 0, cx, cy)));
    EXPECT_TRUE(window.wait_button(ButtonRelease, c.x_button));
  }

  // One notch up, two precise halves make one more, one notch left.
  ASSERT_TRUE(injector->inject(scroll(0, 1, false)));
  EXPECT_TRUE(window.wait_button(ButtonPress, 4));
  ASSERT_TRUE(injector->inject(scroll(0, 60, true)));
  ASSERT_TRUE(injector->inject(scroll(0, 60, true)));
  EXPECT_TRUE(window.wait_button(ButtonPress, 4));
  ASSERT_TRUE(injector->inject(scroll(-1, -1, false)));
  EXPECT_TRUE(window.wait_button(ButtonPress, 5));
  EXPECT_TRUE(window.wait_button(ButtonPress, 6));
  window.drain();
  ASSERT_TRUE(injector->inject(scroll(0, 59, true)));
  EXPECT_FALSE(window.wait([](const XEvent& e) { return e.type == ButtonPress; }))
      << "less than a notch makes no click";

  // HID usage 4 (A), virtual key 0x42 (B), HID Left Arrow.
  struct Key {
    std::uint32_t code;
    int code_type;
    KeySym keysym;
  };
  for (const Key& k : {Key{0x04, 1, XK_a}, Key{0x42, 0, XK_b}, Key{0x50, 1, XK_Left}, Key{0x48, 1, XK_Pause}}) {
    SCOPED_TRACE(k.code);
    ASSERT_TRUE(injector->inject(key(k.code, 1, k.code_type)));
    auto press = window.wait_key(KeyPress);
    ASSERT_TRUE(press);
    EXPECT_EQ(XLookupKeysym(&press->xkey, 0), k.keysym);
    ASSERT_TRUE(injector->inject(key(k.code, 0, k.code_type)));
    auto release = window.wait_key(KeyRelease);
    ASSERT_TRUE(release);
    EXPECT_EQ(release->xkey.keycode, press->xkey.keycode);
  }
  auto unsupported = injector->inject(key(0x32, 1));
  ASSERT_FALSE(unsupported);
  EXPECT_EQ(unsupported.error().text(), "Invalid event: Unsupported HID key: 50");
}

TEST(XTestInjector, HugeWheelDeltaIsCappedNotFlooded) {
  const std::string display = testing::xvfb_display(0);
  TestWindow window(display);
  ASSERT_TRUE(window.ok());
  auto injector = open_injector(display);
  ASSERT_TRUE(injector);
  ASSERT_TRUE(injector->inject(move(TestWindow::kCentreX, TestWindow::kCentreY)));
  window.drain();
  ASSERT_TRUE(injector->inject(scroll(0, 20000000, false)));  // saturates at 2^31-1 wheel units
  int clicks = 0;
  while (window.wait_button(ButtonPress, 4)) {
    if (++clicks == XTestInjector::kMaxWheelClicks) break;
  }
  EXPECT_EQ(clicks, XTestInjector::kMaxWheelClicks);
  window.drain();
  // The dropped excess is not replayed by the next small scroll.
  ASSERT_TRUE(injector->inject(scroll(0, 1, false)));
  EXPECT_TRUE(window.wait_button(ButtonPress, 4));
  XSync(window.display(), False);
  EXPECT_FALSE(window.wait([](const XEvent& e) { return e.type == ButtonPress; }));
}

bool any_key_down(Display* display) {
  char keys[32];
  XQueryKeymap(display, keys);
  for (char k : keys) {
    if (k != 0) return true;
  }
  return false;
}

// The shared display keeps what earlier tests left behind (its server never
// resets): keys still down from them are let go before this test starts.
void release_keys_left_down(Display* display) {
  char keys[32];
  XQueryKeymap(display, keys);
  for (int code = 0; code < 256; ++code) {
    if ((keys[code / 8] >> (code % 8)) & 1) XTestFakeKeyEvent(display, static_cast<unsigned>(code), False, CurrentTime);
  }
  XSync(display, False);
}

constexpr unsigned kButtonMasks = Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask;

TEST(XTestInjector, ReleaseAllHeldLeavesNothingDown) {
  const std::string display = testing::xvfb_display(0);
  Display* probe = XOpenDisplay(display.c_str());
  ASSERT_NE(probe, nullptr);
  release_keys_left_down(probe);
  ASSERT_FALSE(any_key_down(probe));
  {
    auto backend = open_injector(display);
    ASSERT_TRUE(backend);
    InputInjector injector(std::move(backend));
    ASSERT_TRUE(inject_event(injector, key(0xE0, 1)));        // Left Ctrl
    ASSERT_TRUE(inject_event(injector, key(0xE5, 1)));        // Right Shift
    ASSERT_TRUE(inject_event(injector, key(0x06, 1)));        // C
    ASSERT_TRUE(inject_event(injector, key(0x11, 1, 0)));     // VK_CONTROL
    ASSERT_TRUE(inject_event(injector, button(0, 1, 0.1f, 0.1f)));
    ASSERT_TRUE(inject_event(injector, button(1, 1, 0.1f, 0.1f)));
    ASSERT_TRUE(inject_event(injector, move(0.6f, 0.4f)));
    XSync(probe, False);
    EXPECT_TRUE(any_key_down(probe));
    EXPECT_EQ(query_pointer(probe).mask & kButtonMasks, unsigned(Button1Mask | Button3Mask));

    release_all_held(injector);
    XSync(probe, False);
    EXPECT_FALSE(any_key_down(probe));
    auto p = query_pointer(probe);
    EXPECT_EQ(p.mask & kButtonMasks, 0u);
    EXPECT_EQ(p.x, 1151);  // released where the drag ended
    EXPECT_EQ(p.y, 432);
  }
  XCloseDisplay(probe);
}

// An Xvfb of the test's own: started with `extension_args` on `number` (a
// free one it picks itself when empty); its pid and the number it serves.
struct OwnServer {
  pid_t pid = -1;
  std::string number;
  void stop() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
      pid = -1;
    }
  }
  ~OwnServer() { stop(); }
};

void start_server(OwnServer& server, const char* extension_switch, const std::string& number = {}) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(fds[0]);
    const std::string fd = std::to_string(fds[1]);
    const std::string name = ":" + number;
    if (number.empty()) {
      ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), extension_switch, "XTEST", "+extension", "RANDR", "-nolisten",
               "tcp", "-screen", "0", "320x240x24", static_cast<char*>(nullptr));
    } else {
      ::execlp("Xvfb", "Xvfb", name.c_str(), "-displayfd", fd.c_str(), extension_switch, "XTEST", "+extension",
               "RANDR", "-nolisten", "tcp", "-screen", "0", "320x240x24", static_cast<char*>(nullptr));
    }
    ::_exit(127);
  }
  ::close(fds[1]);
  server.pid = pid;
  server.number.clear();
  char c;
  while (::read(fds[0], &c, 1) == 1 && c != '\n') server.number += c;
  ::close(fds[0]);
  ASSERT_FALSE(server.number.empty()) << "Xvfb did not start";
}

TEST(XTestInjector, DisplayWithoutXTestIsAPlatformError) {
  OwnServer server;
  start_server(server, "-extension");
  auto injector = XTestInjector::open(":" + server.number);
  server.stop();
  ASSERT_FALSE(injector);
  EXPECT_EQ(injector.error().kind(), InputError::Kind::PlatformError);
  EXPECT_NE(injector.error().text().find("XTEST"), std::string::npos) << injector.error().text();

  auto missing = XTestInjector::open(":987654");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "Platform injection error: Cannot open X display \":987654\"");
}

void expect_pointer(const std::string& number, int x, int y);

TEST(XTestInjector, LostServerIsAnErrorValueAndAServerBackIsUsedAgain) {
  OwnServer server;
  start_server(server, "+extension");
  auto injector = XTestInjector::open(":" + server.number);
  ASSERT_TRUE(injector) << injector.error().text();
  (*injector)->set_display_size(320, 240);
  ASSERT_TRUE((*injector)->inject(move(0.5f, 0.5f)));

  const std::string number = server.number;
  server.stop();
  // Both the event that meets the dead connection and the ones after it
  // fail; the process goes on.
  for (const auto& event : {move(0.25f, 0.25f), key(0x41, 1), button(0, 1, 0.5f, 0.5f)}) {
    auto lost = (*injector)->inject(event);
    ASSERT_FALSE(lost);
    EXPECT_EQ(lost.error().text(), "Platform injection error: X display connection lost");
  }

  start_server(server, "+extension", number);
  ASSERT_EQ(server.number, number);
  auto again = (*injector)->inject(move(0.75f, 0.25f));
  ASSERT_TRUE(again) << again.error().text();
  expect_pointer(number, 239, 60);

  // Lost while nothing was sent: the first event after the server came
  // back finds the old connection dead, the next one a new connection.
  server.stop();
  start_server(server, "+extension", number);
  auto stale = (*injector)->inject(move(0.5f, 0.5f));
  if (!stale) {
    EXPECT_EQ(stale.error().text(), "Platform injection error: X display connection lost");
  }
  auto fresh = (*injector)->inject(move(0.25f, 0.75f));
  ASSERT_TRUE(fresh) << fresh.error().text();
  expect_pointer(number, 80, 179);
}

// Two monitors on a 320x240 screen, the primary one at (120, 40), 200x160:
// positions are taken within it.
TEST(XTestInjector, PositionsReferToThePrimaryMonitor) {
  OwnServer server;
  start_server(server, "+extension");
  Display* d = XOpenDisplay((":" + server.number).c_str());
  ASSERT_NE(d, nullptr);
  // The monitors live as long as the connection that made them.
  ASSERT_TRUE(telvo::testing::add_monitors(
      d, {{"LEFT", 0, 0, 120, 240, false}, {"RIGHT", 120, 40, 200, 160, true}}));
  auto injector = XTestInjector::open(":" + server.number);
  ASSERT_TRUE(injector) << injector.error().text();
  struct Case {
    float fx, fy;
    int x, y;
  };
  for (const Case c : {Case{0.0f, 0.0f, 120, 40}, Case{1.0f, 1.0f, 319, 199}, Case{0.5f, 0.5f, 220, 120}}) {
    ASSERT_TRUE((*injector)->inject(move(c.fx, c.fy)));
    expect_pointer(server.number, c.x, c.y);
  }
  XCloseDisplay(d);
}

void expect_pointer(const std::string& number, int x, int y) {
  Display* probe = XOpenDisplay((":" + number).c_str());
  ASSERT_NE(probe, nullptr);
  Window root, child;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned mask = 0;
  XQueryPointer(probe, DefaultRootWindow(probe), &root, &child, &rx, &ry, &wx, &wy, &mask);
  XCloseDisplay(probe);
  EXPECT_NEAR(rx, x, 1);
  EXPECT_NEAR(ry, y, 1);
}

}  // namespace
}  // namespace telvo::input
