// The camera preview on a private X server with a scripted camera: where it
// appears and what it shows (seen through a stage grab), its hints, a drag
// and its corner again when the camera is switched on anew, the show flag, and under a window manager a click that leaves the focus
// where it was.
#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <functional>

#include "presentation/camera/preview.h"
#include "presentation/camera/tests/support/scripted_device.h"
#include "presentation/stage/stage.h"
#include "support/child_process.h"
#include "support/private_xvfb.h"
#include "support/test_support.h"
#include "support/window_manager.h"

// Xlib last: its macros clash with names above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace telvo::presentation::camera {
namespace {

using testing::ScriptedCamera;
using telvo::testing::wait_until;

std::vector<std::uint8_t> red_yuyv(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> out;
  for (std::uint32_t i = 0; i < w * h / 2; ++i) out.insert(out.end(), {81, 90, 81, 240});
  return out;
}

// The first window below `top` whose WM_CLASS is `name`.
Window find_class(Display* d, Window top, const char* name) {
  XClassHint hint{};
  if (XGetClassHint(d, top, &hint) != 0) {
    const bool match = hint.res_class != nullptr && std::string(hint.res_class) == name;
    XFree(hint.res_name);
    XFree(hint.res_class);
    if (match) return top;
  }
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (XQueryTree(d, top, &root, &parent, &children, &count) == 0) return 0;
  Window found = 0;
  for (unsigned i = 0; i < count && found == 0; ++i) found = find_class(d, children[i], name);
  if (children != nullptr) XFree(children);
  return found;
}

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
  bool viewable = false;
};

Geometry geometry(Display* d, Window w) {
  XWindowAttributes a{};
  if (XGetWindowAttributes(d, w, &a) == 0) return {};
  Window child = 0;
  int x = 0, y = 0;
  XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child);
  return {x, y, a.width, a.height, a.map_state == IsViewable};
}

class PreviewX11 : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_FALSE(server_.display().empty());
    env_.emplace("DISPLAY", server_.display());
    d_ = XOpenDisplay(server_.display().c_str());
    ASSERT_NE(d_, nullptr);
    ScriptedCamera c;
    c.formats = {V4L2_PIX_FMT_YUYV};
    c.width = 64;
    c.height = 36;
    c.pictures = {red_yuyv(64, 36)};
    devices_.add("video0", c);
  }
  void TearDown() override {
    stop();
    if (d_ != nullptr) XCloseDisplay(d_);
  }
  void start(Corner corner = Corner::BottomRight) {
    auto t = start_camera_window(kDefaultCamera, corner, {0, 0, 1920, 1080}, flags_, devices_.system());
    ASSERT_TRUE(t);
    thread_ = std::move(*t);
  }
  void stop() {
    flags_->stop = true;
    if (thread_.joinable()) thread_.join();
  }
  Window wait_window() {
    Window w = 0;
    wait_until([&] {
      w = find_class(d_, DefaultRootWindow(d_), kPreviewClass);
      return w != 0 && geometry(d_, w).viewable;
    });
    return w;
  }

  telvo::testing::PrivateXvfb server_;
  std::optional<telvo::testing::ScopedEnv> env_;
  Display* d_ = nullptr;
  testing::ScriptedDevices devices_;
  std::shared_ptr<CameraWindowFlags> flags_ = std::make_shared<CameraWindowFlags>();
  std::thread thread_;
};

TEST_F(PreviewX11, ShowsThePictureInTheCornerAndMovesWhenDragged) {
  flags_->show = true;
  start();
  const Window w = wait_window();
  ASSERT_NE(w, 0u);
  // A 16:9 camera reshapes the 360-wide window to 203 rows, growing upwards.
  ASSERT_TRUE(wait_until([&] {
    const Geometry g = geometry(d_, w);
    return g.x == 1536 && g.y == 805 && g.width == 360 && g.height == 203;
  }));
  XWMHints* hints = XGetWMHints(d_, w);
  ASSERT_NE(hints, nullptr);
  EXPECT_TRUE(hints->flags & InputHint);
  EXPECT_FALSE(hints->input);
  XFree(hints);
  char* title = nullptr;
  ASSERT_TRUE(XFetchName(d_, w, &title));
  EXPECT_STREQ(title, kPreviewTitle);
  XFree(title);

  // The screen, as the recorder grabs it, shows the picture in its frame.
  auto g = stage::create_grab({0, 0, 1920, 1080});
  ASSERT_TRUE(g);
  g->draw_cursor = false;
  const auto pixel = [&](int x, int y) {
    auto frame = stage::grab(*g);
    const std::uint8_t* p = frame->data() + (std::size_t(y) * 1920 + x) * 4;
    return std::array<int, 3>{p[2], p[1], p[0]};
  };
  ASSERT_TRUE(wait_until([&] {
    const auto p = pixel(1536 + 180, 805 + 100);
    return p[0] > 240 && p[1] < 15 && p[2] < 15;
  }));
  EXPECT_EQ(pixel(1536, 805), (std::array<int, 3>{255, 255, 255}));
  EXPECT_EQ(pixel(1537, 1007), (std::array<int, 3>{255, 255, 255}));
  EXPECT_EQ(pixel(1895, 900), (std::array<int, 3>{255, 255, 255}));
  EXPECT_EQ(pixel(1535, 900), (std::array<int, 3>{0, 0, 0}));
  EXPECT_EQ(pixel(1700, 804), (std::array<int, 3>{0, 0, 0}));

  // A drag with the pointer moves it by as much.
  XTestFakeMotionEvent(d_, -1, 1700, 900, 0);
  XTestFakeButtonEvent(d_, 1, True, 0);
  XTestFakeMotionEvent(d_, -1, 1650, 850, 0);
  XTestFakeMotionEvent(d_, -1, 1600, 700, 0);
  XTestFakeButtonEvent(d_, 1, False, 0);
  XSync(d_, False);
  ASSERT_TRUE(wait_until([&] {
    const Geometry moved = geometry(d_, w);
    return moved.x == 1436 && moved.y == 605;
  }));

  // Switched off and on again, the new camera puts it back in its corner.
  flags_->show = false;
  ASSERT_TRUE(wait_until([&] { return !geometry(d_, w).viewable; }));
  ASSERT_TRUE(devices_.wait_all_closed());
  devices_.add_picture("video0", red_yuyv(64, 36));
  flags_->show = true;
  EXPECT_TRUE(wait_until([&] {
    const Geometry back = geometry(d_, w);
    return back.viewable && back.x == 1536 && back.y == 805 && back.height == 203;
  }));
  const Geometry back = geometry(d_, w);
  EXPECT_EQ(back.x, 1536);
  EXPECT_EQ(back.y, 805);
}

TEST_F(PreviewX11, TheShowFlagHidesAndShowsAndNoCameraOpensWithoutIt) {
  start(Corner::TopLeft);
  // Not shown: no camera is opened and no window is mapped.
  Window w = 0;
  ASSERT_TRUE(wait_until([&] { return (w = find_class(d_, DefaultRootWindow(d_), kPreviewClass)) != 0; }));
  EXPECT_FALSE(geometry(d_, w).viewable);
  EXPECT_EQ(devices_.open_count(), 0);
  flags_->show = true;
  ASSERT_TRUE(wait_until([&] { return geometry(d_, w).viewable; }));
  EXPECT_EQ(geometry(d_, w).y, 80);
  flags_->show = false;
  ASSERT_TRUE(wait_until([&] { return !geometry(d_, w).viewable; }));
  ASSERT_TRUE(devices_.wait_all_closed());
  devices_.add_picture("video0", red_yuyv(64, 36));
  flags_->show = true;
  ASSERT_TRUE(wait_until([&] { return geometry(d_, w).viewable; }));
  // Each time it is switched on the camera opens again (one open of the
  // list and one of the stream each time).
  EXPECT_EQ(devices_.open_count(), 4);
}

TEST_F(PreviewX11, ACameraProblemReachesTheSlotAndIsClearedOnHide) {
  ScriptedCamera wide;
  wide.formats = {V4L2_PIX_FMT_YUYV};
  wide.width = 4097;
  wide.height = 100;
  const std::string id = devices_.add("video1", wide);
  auto t = start_camera_window(id, Corner::BottomRight, {0, 0, 1920, 1080}, flags_, devices_.system());
  ASSERT_TRUE(t);
  thread_ = std::move(*t);
  const auto problem = [&] {
    std::lock_guard lock(flags_->problem.mutex);
    return flags_->problem.text;
  };
  flags_->show = true;
  ASSERT_TRUE(wait_until([&] { return problem() == std::optional<std::string>(kUnsupportedSize); }));
  // A camera without a picture leaves the window hidden.
  const Window w = find_class(d_, DefaultRootWindow(d_), kPreviewClass);
  ASSERT_NE(w, 0u);
  EXPECT_FALSE(geometry(d_, w).viewable);
  flags_->show = false;
  EXPECT_TRUE(wait_until([&] { return !problem().has_value(); }));
}

// Under openbox the preview stays above, and a click on it leaves the
// focus with the window that had it.
TEST_F(PreviewX11, AClickUnderAWindowManagerLeavesTheFocus) {
  telvo::testing::PrivateOpenbox wm(server_.display());
  ASSERT_TRUE(wm.ready());
  const Window holder = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 100, 100, 400, 300, 0, 0, 0xffffff);
  XStoreName(d_, holder, "holder");
  XSync(d_, False);
  const auto focus = [&] {
    Window f = 0;
    int revert = 0;
    XGetInputFocus(d_, &f, &revert);
    return f;
  };
  // The window manager announces itself before it manages what is mapped;
  // a map request it dropped is sent again.
  ASSERT_TRUE(wait_until(
      [&] {
        XWindowAttributes a{};
        if (XGetWindowAttributes(d_, holder, &a) != 0 && a.map_state == IsViewable) return true;
        XUnmapWindow(d_, holder);
        XMapWindow(d_, holder);
        XSync(d_, False);
        return false;
      },
      std::chrono::seconds(30), std::chrono::milliseconds(250)));
  XSetInputFocus(d_, holder, RevertToParent, CurrentTime);
  ASSERT_TRUE(wait_until([&] { return focus() == holder; }));

  flags_->show = true;
  start();
  const Window w = wait_window();
  ASSERT_NE(w, 0u);
  const Atom state = XInternAtom(d_, "_NET_WM_STATE", False), above = XInternAtom(d_, "_NET_WM_STATE_ABOVE", False),
             skip = XInternAtom(d_, "_NET_WM_STATE_SKIP_TASKBAR", False);
  const auto has_state = [&](Window win, Atom wanted) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(d_, win, state, 0, 32, False, XA_ATOM, &type, &format, &count, &after, &data);
    bool found = false;
    for (unsigned long i = 0; i < count; ++i) found = found || reinterpret_cast<long*>(data)[i] == long(wanted);
    if (data != nullptr) XFree(data);
    return found;
  };
  EXPECT_TRUE(wait_until([&] { return has_state(w, above); }));
  const Geometry g = geometry(d_, w);
  XTestFakeMotionEvent(d_, -1, g.x + g.width / 2, g.y + g.height / 2, 0);
  XTestFakeButtonEvent(d_, 1, True, 0);
  XTestFakeButtonEvent(d_, 1, False, 0);
  XSync(d_, False);
  // The window manager handles requests in order: once it has made the
  // holder skip the taskbar, it has seen the click.
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = holder;
  e.xclient.message_type = state;
  e.xclient.format = 32;
  e.xclient.data.l[0] = 1;
  e.xclient.data.l[1] = static_cast<long>(skip);
  e.xclient.data.l[3] = 2;
  XSendEvent(d_, DefaultRootWindow(d_), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  XSync(d_, False);
  ASSERT_TRUE(wait_until([&] { return has_state(holder, skip); }));
  EXPECT_EQ(focus(), holder);
  stop();
}

}  // namespace
}  // namespace telvo::presentation::camera
