// The built present-record child's controls as a presenter uses them, on a
// private X server without a window manager and under openbox: with a
// drawing tool selected the toolbar stays above the overlay, so Done ends
// the tool and Stop still asks again; and a broadcasting child shows the
// launcher's UI line written right after its secrets once its windows open.
#include "client_cli/presentation/tests/support/peers.h"
#include "client_cli/presentation/tests/support/piped_child.h"
#include "client_cli/presentation_ui/windows.h"
#include "presentation/annotate/overlay.h"
#include "service/hub_double/hub_double.h"
#include "support/private_pulse.h"
#include "support/private_xvfb.h"
#include "support/test_support.h"
#include "support/window_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

// Xlib last: its macros clash with names above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#undef None

namespace telvo::presentation {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using telvo::testing::wait_until;
using testing::Child;

struct Box {
  int x = 0, y = 0, width = 0, height = 0;
};

// The test's own connection to the children's display, and what it reads
// there.
class Screen {
public:
  // The child's windows come and go while the test walks the tree: a window
  // gone between two requests is an error to pass over, not the end of the
  // test program (Xlib's default handler exits).
  explicit Screen(const std::string& display) : d_(XOpenDisplay(display.c_str())) {
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  }
  ~Screen() {
    if (d_ != nullptr) XCloseDisplay(d_);
  }
  Display* get() const { return d_; }

  // A window anywhere in the tree whose WM_NAME is `title` (a window
  // manager's frame holds the program's window).
  Window find(const std::string& title, Window top = 0) const {
    if (top == 0) top = DefaultRootWindow(d_);
    char* name = nullptr;
    if (XFetchName(d_, top, &name) != 0 && name != nullptr) {
      const bool match = title == name;
      XFree(name);
      if (match) return top;
    }
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (XQueryTree(d_, top, &root, &parent, &children, &count) == 0) return 0;
    Window found = 0;
    for (unsigned i = 0; i < count && found == 0; ++i) found = find(title, children[i]);
    if (children != nullptr) XFree(children);
    return found;
  }
  bool viewable(Window w) const {
    XWindowAttributes a{};
    return w != 0 && XGetWindowAttributes(d_, w, &a) != 0 && a.map_state == IsViewable;
  }
  std::optional<Box> box(Window w) const {
    XWindowAttributes a{};
    if (w == 0 || XGetWindowAttributes(d_, w, &a) == 0) return std::nullopt;
    Window child = 0;
    int x = 0, y = 0;
    XTranslateCoordinates(d_, w, DefaultRootWindow(d_), 0, 0, &x, &y, &child);
    return Box{x, y, a.width, a.height};
  }
  // The shown overlay window that takes the pointer (input only), or 0.
  Window overlay_input() const {
    for (Window w : telvo::testing::root_stack(d_)) {
      XClassHint hint{};
      if (XGetClassHint(d_, w, &hint) == 0) continue;
      const bool overlay = std::string(hint.res_class) == annotate::kOverlayClass;
      XFree(hint.res_name);
      XFree(hint.res_class);
      XWindowAttributes a{};
      if (overlay && XGetWindowAttributes(d_, w, &a) != 0 && a.c_class == InputOnly && a.map_state == IsViewable)
        return w;
    }
    return 0;
  }
  // Whether the child of the root that holds `w` lies above every shown
  // overlay window.
  bool above_overlay(Window w) const {
    const auto order = telvo::testing::root_stack(d_);
    const auto at = std::find(order.begin(), order.end(), telvo::testing::root_child_of(d_, w));
    if (at == order.end()) return false;
    for (auto it = at + 1; it != order.end(); ++it) {
      XClassHint hint{};
      if (XGetClassHint(d_, *it, &hint) == 0) continue;
      const bool overlay = std::string(hint.res_class) == annotate::kOverlayClass;
      XFree(hint.res_name);
      XFree(hint.res_class);
      if (overlay && viewable(*it)) return false;
    }
    return true;
  }
  // The screen's pixels of one row (0x00RRGGBB).
  std::vector<std::uint32_t> row(int x, int y, int width) const {
    std::vector<std::uint32_t> out;
    const int screen_width = DisplayWidth(d_, DefaultScreen(d_)), screen_height = DisplayHeight(d_, DefaultScreen(d_));
    if (x < 0 || y < 0 || y >= screen_height || width <= 0 || x + width > screen_width) return out;
    XImage* image = XGetImage(d_, DefaultRootWindow(d_), x, y, unsigned(width), 1, AllPlanes, ZPixmap);
    if (image == nullptr) return out;
    for (int i = 0; i < width; ++i) out.push_back(static_cast<std::uint32_t>(XGetPixel(image, i, 0)) & 0xFFFFFF);
    XDestroyImage(image);
    return out;
  }
  long count_colour(const Box& b, std::uint32_t colour) const {
    long n = 0;
    for (int y = b.y; y < b.y + b.height; y += 2)
      for (auto p : row(b.x, y, b.width)) n += p == colour;
    return n;
  }
  void move(int x, int y) const {
    XTestFakeMotionEvent(d_, -1, x, y, 0);
    XSync(d_, False);
  }
  void click(int x, int y) const {
    move(x, y);
    XTestFakeButtonEvent(d_, 1, True, 0);
    XTestFakeButtonEvent(d_, 1, False, 0);
    XSync(d_, False);
  }

private:
  Display* d_;
};

// The End and Stop buttons, and the same under the pointer (which the web
// view may believe there after the window moved under a still pointer).
bool danger(std::uint32_t colour) { return colour == 0xC4314B || colour == 0xA72840; }

// The toolbar, expanded under the pointer, and the left edge of its last
// button (Stop or End); the buttons before it are 58 pixels wide, 4 apart.
struct Toolbar {
  Window window = 0;
  Box bar;
  int end_left = -1;
};

// Reads the expanded toolbar's place and its last button's edge again (the
// bar is centred and changes its width with what it shows); `changed`
// waits for a width other than the one it had.
bool measure(const Screen& screen, Toolbar& t, bool changed = false) {
  const int old_width = t.bar.width;
  return wait_until(
      [&] {
        auto b = screen.box(t.window);
        if (!b || b->height != 64 || b->width <= 320 || (changed && b->width == old_width)) return false;
        // The window has taken the page's width once the last button ends
        // the bar's 10-pixel padding before its right edge.
        const auto row = screen.row(b->x, b->y + 32, b->width);
        const auto first = std::find_if(row.begin(), row.end(), danger);
        const auto last = std::find_if(row.rbegin(), row.rend(), danger);
        if (first == row.end() || std::abs(int(row.rend() - last) + 10 - b->width) > 2) return false;
        t.bar = *b;
        t.end_left = b->x + int(first - row.begin());
        return true;
      },
      30s);
}

std::optional<Toolbar> expand_toolbar(const Screen& screen) {
  Toolbar t;
  if (!wait_until([&] {
        t.window = screen.find(presentation_ui::kToolbarWindowTitle);
        return screen.viewable(t.window);
      },
                  60s))
    return std::nullopt;
  auto collapsed = screen.box(t.window);
  if (!collapsed) return std::nullopt;
  screen.move(collapsed->x + collapsed->width / 2, collapsed->y + 10);
  if (!measure(screen, t)) return std::nullopt;
  return t;
}

class PresenterControls : public ::testing::TestWithParam<bool> {};

TEST_P(PresenterControls, WithAToolSelectedDoneEndsItAndStopStillAsks) {
  telvo::testing::PrivateXvfb xvfb{24, 1280, 720};
  ASSERT_FALSE(xvfb.display().empty());
  Screen screen(xvfb.display());
  ASSERT_NE(screen.get(), nullptr);
  std::optional<telvo::testing::PrivateOpenbox> wm;
  if (GetParam()) {
    wm.emplace(xvfb.display());
    ASSERT_TRUE(wm->ready());
  }
  telvo::testing::TempDir dir;
  const fs::path file = dir.path() / "talk.mp4";
  Child child({TELVO_CLI_PATH, "present-record", "--output", file.string(), "--mic", "off", "--no-system-audio",
               "--fps", "5"},
              testing::child_env(xvfb.display(), dir.path(), "", {}));
  auto toolbar = expand_toolbar(screen);
  ASSERT_TRUE(toolbar) << child.output();
  const int y = toolbar->bar.y + 32;
  // Recording: ... Pause, Draw, Laser, Stop; once the tools show: ...
  // Pause, Pen, Highlight, Clear, Done, Laser, Stop. Draw and Done sit two
  // buttons before Stop.
  const auto two_before_stop = [&] { return toolbar->end_left - 4 - 58 - 4 - 29; };

  screen.click(two_before_stop(), y);
  ASSERT_TRUE(wait_until([&] { return screen.overlay_input() != 0; }, 30s)) << "Draw did not select the pen";
  EXPECT_TRUE(wait_until([&] { return screen.above_overlay(toolbar->window); }, 30s))
      << "the toolbar is under the overlay";
  ASSERT_TRUE(measure(screen, *toolbar, true)) << "the tools do not show";

  // Done: the tool ends.
  screen.click(two_before_stop(), y);
  EXPECT_TRUE(wait_until([&] { return screen.overlay_input() == 0; }, 30s)) << "Done did not end the tool";
  ASSERT_TRUE(measure(screen, *toolbar, true));

  // With the pen again, Stop asks before it stops.
  screen.click(two_before_stop(), y);
  ASSERT_TRUE(wait_until([&] { return screen.overlay_input() != 0 && screen.above_overlay(toolbar->window); }, 30s));
  ASSERT_TRUE(measure(screen, *toolbar, true));
  screen.click(toolbar->end_left + 10, y);
  std::optional<Box> confirm;
  ASSERT_TRUE(wait_until([&] { return (confirm = screen.box(toolbar->window)) && confirm->width != toolbar->bar.width; },
                         30s))
      << "Stop did not ask";
  // Stop recording, the confirmation's last button, ends the child with its file.
  ASSERT_TRUE(wait_until(
      [&] {
        if (auto now = screen.box(toolbar->window)) screen.click(now->x + now->width - 14 - 40, y);
        return child.wait(2s) == 0;
      },
      60s))
      << child.output();
  const auto status = testing::final_status(child.output());
  ASSERT_TRUE(status) << child.output();
  EXPECT_EQ((*status)["path"], file.string());
  EXPECT_TRUE(fs::exists(file));
}

INSTANTIATE_TEST_SUITE_P(WindowManager, PresenterControls, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "UnderOpenbox" : "WithoutWindowManager"; });

// The launcher writes its UI line once right after the start and then only
// when its view changes: the windows, once open, show that first line.
TEST(PresenterControlsBroadcast, TheUiLineWrittenRightAfterTheSecretsIsWhatTheWindowsShow) {
  telvo::testing::PrivateXvfb xvfb{24, 1280, 720};
  ASSERT_FALSE(xvfb.display().empty());
  Screen screen(xvfb.display());
  ASSERT_NE(screen.get(), nullptr);
  telvo::testing::PrivatePulse pulse({.sinks = {"speakers"}, .sources = {}});
  ASSERT_TRUE(pulse.running());
  telvo::testing::HubDouble hub;
  testing::add_user(hub, testing::Peer::Ann);
  const auto presentation = testing::create_weekly_review(hub);
  telvo::testing::TempDir dir;
  Child child({TELVO_CLI_PATH, "present-record", "--broadcast", "--mic", "off", "--no-system-audio", "--record-dir",
               (dir.path() / "recordings").string()},
              testing::child_env(xvfb.display(), dir.path(), pulse.server(), hub.ca_file()));
  child.write(testing::secrets_line(hub, testing::Peer::Ann, presentation) +
              R"({"command":"ui","state":{"presenting":{"id":"123456789","title":"Weekly review","state":"live",)"
              R"("attendees":[],"chat":[],"chatEnabled":true,"maxAttendees":25},"watching":null,"devices":[]}})"
              "\n");
  auto toolbar = expand_toolbar(screen);
  ASSERT_TRUE(toolbar) << child.output();
  // The Live chip, not Starting.
  constexpr std::uint32_t kLiveChip = 0x173B2C, kStartingChip = 0x463717;
  EXPECT_TRUE(wait_until([&] { return screen.count_colour(toolbar->bar, kLiveChip) > 20; }, 30s));
  EXPECT_EQ(screen.count_colour(toolbar->bar, kStartingChip), 0);

  // People, two buttons before End: the panel lists the presentation with
  // its Invite button, not "Starting the presentation...".
  screen.click(toolbar->end_left - 4 - 58 - 4 - 29, toolbar->bar.y + 32);
  Window panel = 0;
  ASSERT_TRUE(wait_until([&] { return screen.viewable(panel = screen.find(presentation_ui::kPanelWindowTitle)); }, 30s));
  constexpr std::uint32_t kPrimaryButton = 0x2B8FD0;
  EXPECT_TRUE(wait_until([&] { return screen.count_colour(*screen.box(panel), kPrimaryButton) > 50; }, 30s));

  child.write("{\"command\":\"end\"}\n");
  EXPECT_EQ(child.wait(60s), 0) << child.output();
}

}  // namespace
}  // namespace telvo::presentation
