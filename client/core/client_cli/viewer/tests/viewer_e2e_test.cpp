// The real programs on two X displays: `telvo_cli host --tls` captures
// display A, where a test window waits for input; `telvo_cli controller`
// shows it in its viewer on display B. The test looks at B, types and
// clicks there, and checks what arrives on A.
#include "support/child_process.h"
#include "client_cli/host/tests/support/x11_support.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

// Xlib last: its macros would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using telvo::testing::run_command;

namespace fs = std::filesystem;
using telvo::testing::TempDir;

using telvo::testing::free_loopback_port;
using telvo::testing::LoggedProcess;

// A program with its own environment additions (DISPLAY and so on) and its
// output in a file.
LoggedProcess process(std::vector<std::string> args, std::vector<std::string> environment, const fs::path& log) {
  return LoggedProcess(std::move(args), log.string(), std::move(environment));
}

// A full-screen window of one colour on display A that takes the keyboard
// focus and records what it receives.
class TargetWindow {
public:
  explicit TargetWindow(const std::string& display) {
    d_ = XOpenDisplay(display.c_str());
    if (d_ == nullptr) return;
    const int screen = DefaultScreen(d_);
    w_ = XCreateSimpleWindow(d_, RootWindow(d_, screen), 0, 0, DisplayWidth(d_, screen), DisplayHeight(d_, screen),
                             0, 0, 0xC81E5A);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    XChangeWindowAttributes(d_, w_, CWOverrideRedirect, &attributes);
    XSelectInput(d_, w_, KeyPressMask | ButtonPressMask | ExposureMask);
    XMapRaised(d_, w_);
    XSync(d_, False);
    XSetInputFocus(d_, w_, RevertToParent, CurrentTime);
    XSync(d_, False);
  }
  ~TargetWindow() {
    if (d_ != nullptr) XCloseDisplay(d_);
  }
  bool ok() const { return d_ != nullptr; }
  // Takes the events that arrived.
  void poll() {
    while (XPending(d_) > 0) {
      XEvent e;
      XNextEvent(d_, &e);
      if (e.type == KeyPress) {
        char text[8] = {};
        KeySym sym = 0;
        if (XLookupString(&e.xkey, text, sizeof text - 1, &sym, nullptr) > 0) typed += text;
      } else if (e.type == ButtonPress) {
        clicks.push_back({e.xbutton.button, e.xbutton.x, e.xbutton.y});
      }
    }
  }
  struct Click {
    unsigned button;
    int x, y;
  };
  std::string typed;
  std::vector<Click> clicks;

private:
  Display* d_ = nullptr;
  Window w_ = 0;
};

TEST(ViewerE2eTest, ViewerOnOneDisplayControlsTheHostOnAnother) {
  const std::string a = telvo::testing::xvfb_display(0);
  const std::string b = telvo::testing::xvfb_display(1);
  TempDir dir;
  TargetWindow target(a);
  ASSERT_TRUE(target.ok());

  const std::string bind = "127.0.0.1:" + std::to_string(free_loopback_port());
  LoggedProcess host = process({TELVO_CLI_PATH, "--data-dir", (dir / "host").string(), "host", "--tls", "--bind", bind, "-p", "pw"},
               {"DISPLAY=" + a}, dir / "host.log");
  ASSERT_TRUE(host.wait_for_output("Host listening on")) << host.output();
  LoggedProcess exported = process({TELVO_CLI_PATH, "--data-dir", (dir / "host").string(), "export-certificate",
                    (dir / "host.der").string()},
                   {}, dir / "export.log");
  ASSERT_EQ(exported.wait(), 0) << exported.output();

  const std::string title = "telvo-e2e-viewer-" + std::to_string(::getpid());
  LoggedProcess controller = process({TELVO_CLI_PATH, "--data-dir", (dir / "controller").string(), "controller", "--connect", bind,
                      "-p", "pw", "--trust-cert", (dir / "host.der").string()},
                     {"DISPLAY=" + b, "TELVO_VIEWER_LABEL=" + title}, dir / "controller.log");
  std::string window;
  for (int i = 0; i < 200 && window.empty(); ++i) {
    window = run_command("DISPLAY=" + b + " xdotool search --name '^" + title + "$' 2>/dev/null");
    if (window.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_FALSE(window.empty()) << controller.output();
  window.erase(window.find_last_not_of("\n") + 1);

  // The Host's screen (one colour) fills the picture in B's viewer.
  std::string colour;
  for (int i = 0; i < 100; ++i) {
    colour = run_command("DISPLAY=" + b + " import -window " + window + " -crop 1x1+400+300 -depth 8 txt:- 2>/dev/null");
    if (colour.find("(200,30,90") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_NE(colour.find("(200,30,90"), std::string::npos) << colour;

  // Typing and clicking in the viewer reach the window on A. The viewer
  // sends input once it has focus; the Host's pointer following the local
  // one shows that it does.
  const std::string where_on_a = "DISPLAY=" + a + " xdotool getmouselocation 2>/dev/null";
  const std::string pointer_before = run_command(where_on_a);
  run_command("DISPLAY=" + b + " xdotool windowfocus --sync " + window + " mousemove --window " + window +
              " 400 300 2>/dev/null");
  for (int i = 0; i < 200 && run_command(where_on_a) == pointer_before; ++i) {
    run_command("DISPLAY=" + b + " xdotool mousemove --window " + window + " 401 301 mousemove --window " +
                window + " 400 300 2>/dev/null");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  run_command("DISPLAY=" + b + " xdotool type --delay 80 ab 2>/dev/null");
  run_command("DISPLAY=" + b + " xdotool click 1 2>/dev/null");
  for (int i = 0; i < 100 && (target.typed.find("ab") == std::string::npos || target.clicks.empty()); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    target.poll();
  }
  EXPECT_NE(target.typed.find("ab"), std::string::npos) << target.typed;
  ASSERT_FALSE(target.clicks.empty());
  EXPECT_EQ(target.clicks.front().button, 1u);
  // The Host's pointer went where the viewer's pointer points. The viewer
  // shows the 1920 x 1080 screen scaled to 1706 x 960 below its menu bar,
  // so (400, 300) of the window lands near (450, 310..340) on A; the click
  // arrived there too.
  const std::string where = run_command("DISPLAY=" + a + " xdotool getmouselocation 2>/dev/null");
  int x = -1, y = -1;
  ASSERT_EQ(std::sscanf(where.c_str(), "x:%d y:%d", &x, &y), 2) << where;
  EXPECT_NEAR(x, 450, 3) << where;
  EXPECT_GE(y, 305) << where;
  EXPECT_LE(y, 340) << where;
  EXPECT_EQ(target.clicks.front().x, x);
  EXPECT_EQ(target.clicks.front().y, y);

  telvo::lib::testing::send_window_delete(b, std::stoul(window));
  ASSERT_EQ(controller.wait(), 0) << controller.output();
  EXPECT_NE(controller.output().find("Controller closed"), std::string::npos) << controller.output();
}

}  // namespace
