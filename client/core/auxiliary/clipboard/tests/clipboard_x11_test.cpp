#include "auxiliary/clipboard/sync.h"
#include "auxiliary/clipboard/linux/x11_clipboard.h"

#include "support/test_support.h"

#include <gtest/gtest.h>
// Xlib's macros collide with gtest's names: after it.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <thread>

namespace telvo::clipboard {
namespace {

using namespace std::chrono_literals;

// Runs a shell command with `input` on its standard input; its output.
std::string run(const std::string& command, const std::string& input = {}) {
  testing::TempDir tmp;
  testing::write_file(tmp / "in", input);
  const std::string full = command + " < '" + (tmp / "in").string() + "' > '" + (tmp / "out").string() + "' 2>&1";
  EXPECT_EQ(std::system(full.c_str()), 0) << full << ": " << testing::read_file(tmp / "out");
  return testing::read_file(tmp / "out");
}

// The messages of `rx` that arrive within `wait`.
std::vector<SessionMessage> receive(common::Receiver<SessionMessage>& rx, std::chrono::milliseconds wait) {
  std::vector<SessionMessage> out;
  auto deadline = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto m = rx.recv_for(20ms)) out.push_back(std::move(*m));
  }
  return out;
}

class ClipboardX11Test : public ::testing::Test {
protected:
  void SetUp() override {
    display_ = testing::use_xvfb_display(0);
    ASSERT_FALSE(display_.empty());
  }
  void TearDown() override {
    // Taking the selection ends any xclip still serving it.
    X11Clipboard last(false, display_);
    (void)last.write_text("");
  }
  // A Host-style worker (no gate) on the system clipboard, switched on.
  void start_worker() {
    auto [tx, rx] = common::make_channel<SessionMessage>(64);
    rx_ = std::move(rx);
    auto worker = spawn_worker(std::move(tx), /*in_memory=*/false);
    ASSERT_TRUE(worker);
    worker_ = std::move(*worker);
    send_request(worker_, SetActive{true});
    std::this_thread::sleep_for(100ms);
  }
  std::string display_;
  common::Receiver<SessionMessage> rx_;
  ClipboardWorker worker_;
};

TEST_F(ClipboardX11Test, TextCopiedWithXclipIsSentOnce) {
  start_worker();
  run("xclip -selection clipboard -i", "hello from xclip");
  auto messages = receive(rx_, 1200ms);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].clipboard_message().content(), "hello from xclip");

  // 1 MiB exactly: xclip hands texts of more than a quarter of the
  // server's largest request (1048575 bytes on Xvfb) over incrementally.
  std::string large(kMaxTextBytes - 3, 'q');
  large += "end";
  run("xclip -selection clipboard -i", large);
  messages = receive(rx_, 1500ms);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].clipboard_message().content(), large);

  // Over 1 MiB: nothing is sent.
  run("xclip -selection clipboard -i", std::string(kMaxTextBytes + 1, 'o'));
  EXPECT_TRUE(receive(rx_, 1000ms).empty());
}

TEST_F(ClipboardX11Test, AppliedTextIsReadableWithXclipCarriesTheMarkerAndIsNotEchoed) {
  start_worker();
  ClipboardMessage text;
  text.set_content("from the controller \xE2\x9C\x93");
  send_request(worker_, Remote{text});
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(run("xclip -selection clipboard -o"), "from the controller \xE2\x9C\x93");
  const std::string targets = run("xclip -selection clipboard -o -t TARGETS");
  EXPECT_NE(targets.find("OVRA Telvo remote text v1"), std::string::npos) << targets;
  EXPECT_NE(targets.find("UTF8_STRING"), std::string::npos) << targets;
  EXPECT_EQ(run("xclip -selection clipboard -o -t 'OVRA Telvo remote text v1'"), std::string(1, '\x01'));
  EXPECT_TRUE(receive(rx_, 800ms).empty()) << "applied text must not come back";

  // Another program's copy of the same text afterwards is a new change.
  run("xclip -selection clipboard -i", "different");
  auto seen = receive(rx_, 600ms);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].clipboard_message().content(), "different");
  run("xclip -selection clipboard -i", "from the controller \xE2\x9C\x93");
  auto messages = receive(rx_, 1200ms);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages.back().clipboard_message().content(), "from the controller \xE2\x9C\x93");
}

TEST_F(ClipboardX11Test, OwnerThatNeverAnswersCostsOneTimeout) {
  // The test's own connection takes the selection and never answers.
  Display* silent = XOpenDisplay(display_.c_str());
  ASSERT_NE(silent, nullptr);
  Window window = XCreateSimpleWindow(silent, DefaultRootWindow(silent), 0, 0, 1, 1, 0, 0, 0);
  XSetSelectionOwner(silent, XInternAtom(silent, "CLIPBOARD", False), window, CurrentTime);
  XSync(silent, False);

  X11Clipboard reader(true, display_);
  auto start = std::chrono::steady_clock::now();
  auto text = reader.read_text();
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), "Clipboard owner did not answer");
  EXPECT_GE(took, X11Clipboard::kAnswerTimeout);
  EXPECT_LT(took, X11Clipboard::kAnswerTimeout + 1s);
  XCloseDisplay(silent);

  // With the owner gone the clipboard is empty.
  auto empty = reader.read_text();
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "Clipboard is empty");
}

TEST_F(ClipboardX11Test, ForegroundFollowsTheFocusedWindowsProcess) {
  Display* test = XOpenDisplay(display_.c_str());
  ASSERT_NE(test, nullptr);
  const Atom pid_atom = XInternAtom(test, "_NET_WM_PID", False);
  auto make_window = [&](long pid) {
    Window w = XCreateSimpleWindow(test, DefaultRootWindow(test), 0, 0, 50, 50, 0, 0, 0);
    XChangeProperty(test, w, pid_atom, XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&pid), 1);
    XMapWindow(test, w);
    return w;
  };
  Window ours = make_window(::getpid());
  Window theirs = make_window(1);
  // A child of our top-level: the pid is found on its parent.
  Window child = XCreateSimpleWindow(test, ours, 0, 0, 10, 10, 0, 0, 0);
  XMapWindow(test, child);
  XSync(test, False);
  std::this_thread::sleep_for(50ms);

  X11Clipboard clipboard(true, display_);
  XSetInputFocus(test, child, RevertToParent, CurrentTime);
  XSync(test, False);
  EXPECT_EQ(clipboard.foreground_is_ours(), true);
  XSetInputFocus(test, theirs, RevertToParent, CurrentTime);
  XSync(test, False);
  EXPECT_EQ(clipboard.foreground_is_ours(), false);

  // A window manager's _NET_ACTIVE_WINDOW takes precedence over the focus.
  const Atom active = XInternAtom(test, "_NET_ACTIVE_WINDOW", False);
  XChangeProperty(test, DefaultRootWindow(test), active, XA_WINDOW, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&ours), 1);
  XSync(test, False);
  EXPECT_EQ(clipboard.foreground_is_ours(), true);
  XDeleteProperty(test, DefaultRootWindow(test), active);
  XSetInputFocus(test, PointerRoot, RevertToPointerRoot, CurrentTime);
  XCloseDisplay(test);
}

TEST_F(ClipboardX11Test, TextThatIsNotUtf8IsNotRead) {
  run("xclip -selection clipboard -i", "bad \xC3( bytes");
  // xclip takes the selection from its background child: wait for it.
  Display* probe = XOpenDisplay(display_.c_str());
  ASSERT_NE(probe, nullptr);
  const Atom selection = XInternAtom(probe, "CLIPBOARD", False);
  for (int i = 0; i < 100 && XGetSelectionOwner(probe, selection) == None; ++i) std::this_thread::sleep_for(10ms);
  XCloseDisplay(probe);
  X11Clipboard reader(true, display_);
  auto text = reader.read_text();
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), "Clipboard is not valid UTF-8");
}

TEST_F(ClipboardX11Test, OwnerWithoutTextIsNoText) {
  // An owner that refuses every target, as one holding only a picture does.
  Display* owner = XOpenDisplay(display_.c_str());
  ASSERT_NE(owner, nullptr);
  Window window = XCreateSimpleWindow(owner, DefaultRootWindow(owner), 0, 0, 1, 1, 0, 0, 0);
  XSetSelectionOwner(owner, XInternAtom(owner, "CLIPBOARD", False), window, CurrentTime);
  XSync(owner, False);
  std::atomic<bool> stop{false};
  std::thread server([&] {
    while (!stop) {
      while (XPending(owner)) {
        XEvent e;
        XNextEvent(owner, &e);
        if (e.type != SelectionRequest) continue;
        XEvent reply{};
        reply.xselection.type = SelectionNotify;
        reply.xselection.requestor = e.xselectionrequest.requestor;
        reply.xselection.selection = e.xselectionrequest.selection;
        reply.xselection.target = e.xselectionrequest.target;
        reply.xselection.property = None;
        reply.xselection.time = e.xselectionrequest.time;
        XSendEvent(owner, e.xselectionrequest.requestor, False, NoEventMask, &reply);
        XFlush(owner);
      }
      std::this_thread::sleep_for(5ms);
    }
  });
  X11Clipboard reader(true, display_);
  auto text = reader.read_text();
  auto marked = reader.read_marked_text();
  stop = true;
  server.join();
  XCloseDisplay(owner);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), "Clipboard holds no text");
  EXPECT_FALSE(marked) << "no TARGETS answer either";
}

TEST_F(ClipboardX11Test, CopiedTextIsServedUnmarkedUntilTheNextCopy) {
  ASSERT_TRUE(copy_text("first copy"));
  EXPECT_EQ(run("xclip -selection clipboard -o"), "first copy");
  const std::string targets = run("xclip -selection clipboard -o -t TARGETS");
  EXPECT_EQ(targets.find("OVRA Telvo remote text v1"), std::string::npos) << targets;
  ASSERT_TRUE(copy_text("second copy"));
  EXPECT_EQ(run("xclip -selection clipboard -o"), "second copy");
}

}  // namespace
}  // namespace telvo::clipboard
