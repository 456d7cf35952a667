// The built present-watch child: its exit without secrets, and a watch that
// the presentation service refuses ending by itself with the error on its
// output, its failure box and status 1, under a private X server against
// the hub double; at GTK scale 2 its placeholder text is as large as at
// scale 1 in logical pixels.
#include "client_cli/presentation/lines.h"
#include "client_cli/presentation/tests/support/peers.h"
#include "connections/identity/data_dir.h"
#include "service/hub_double/hub_double.h"
#include "support/private_xvfb.h"
#include "support/test_support.h"

#include "client_cli/presentation/tests/support/piped_child.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace telvo::presentation {
namespace {

using namespace std::chrono_literals;
using testing::Child;

TEST(PresentWatchChild, WithoutSecretsItEndsWithStatusOneAndNoWindow) {
  for (const char* input : {"", "not json\n", "{\"id\":\"p1\"}\n"}) {
    Child child({TELVO_CLI_PATH, "present-watch"}, {});
    child.write(input);
    child.close_input();
    EXPECT_EQ(child.wait(30s), 1) << input;
    EXPECT_NE(child.output().find("Missing presentation details"), std::string::npos) << child.output();
    EXPECT_EQ(child.output().find("\"event\""), std::string::npos) << child.output();
  }
}

// The names of the threads that process `pid` runs now.
std::vector<std::string> thread_names(pid_t pid) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::string name = telvo::testing::read_file(task.path() / "comm");
    while (!name.empty() && name.back() == '\n') name.pop_back();
    names.push_back(name);
  }
  return names;
}

TEST(PresentWatchChild, ARefusedWatchFailsLikeAStartWithItsBoxAndNoSessionThreadLeft) {
  telvo::testing::PrivateXvfb xvfb;
  ASSERT_FALSE(xvfb.display().empty());
  telvo::testing::HubDouble hub;
  testing::add_user(hub, testing::Peer::Bob);
  const auto presentation = testing::create_weekly_review(hub);
  hub.set_misbehaviour(telvo::testing::HubMisbehaviour::RefuseUpgrade);
  hub.set_refusal(403, R"({"error":"You are not invited"})");

  Child child({TELVO_CLI_PATH, "present-watch"},
              {"DISPLAY=" + xvfb.display(), "SSL_CERT_FILE=" + hub.ca_file().string(), "NO_AT_BRIDGE=1"});
  child.write(testing::secrets_line(hub, testing::Peer::Bob, presentation));
  // The launcher keeps the input open; the child ends all the same. Its
  // failure box comes up once the session has stopped: by then none of the
  // session's threads runs any more.
  ASSERT_TRUE(child.wait_for_output("\"event\":\"error\"", 60s)) << child.output();
  const std::string search = "DISPLAY=" + xvfb.display() +
                             " timeout 60 xdotool search --sync --name '^Cannot watch the presentation$' 2>/dev/null";
  const std::string box = telvo::testing::run_command(search);
  ASSERT_FALSE(box.empty()) << child.output();
  const auto names = thread_names(child.pid());
  ASSERT_FALSE(names.empty());
  for (const char* session_thread : {"watch-network", "watch-decoder", "watch-sound", "voice-decoder"}) {
    EXPECT_EQ(std::count(names.begin(), names.end(), session_thread), 0) << session_thread;
  }
  (void)telvo::testing::run_command("DISPLAY=" + xvfb.display() + " xdotool windowfocus --sync " + box.substr(0, box.find('\n')) +
                                    " key Return");
  EXPECT_EQ(child.wait(60s), 1) << child.output();
  EXPECT_TRUE(hub.records().upgrades.size() >= 1u);
  EXPECT_NE(child.output().find("Error: "), std::string::npos) << child.output();
  EXPECT_LT(child.output().find("\"event\":\"error\""), child.output().find("Error: ")) << child.output();
}

TEST(PresentWatchChild, WatchesRaisesAHandAndClosesAfterTheEnd) {
  telvo::testing::PrivateXvfb xvfb;
  ASSERT_FALSE(xvfb.display().empty());
  telvo::testing::HubDouble hub;
  testing::add_user(hub, testing::Peer::Ann);
  testing::add_user(hub, testing::Peer::Bob);
  const auto presentation = testing::create_weekly_review(hub);

  Child child({TELVO_CLI_PATH, "present-watch"},
              {"DISPLAY=" + xvfb.display(), "SSL_CERT_FILE=" + hub.ca_file().string(), "NO_AT_BRIDGE=1"});
  child.write(testing::secrets_line(hub, testing::Peer::Bob, presentation));
  ASSERT_TRUE(hub.wait_for([](const telvo::testing::HubRecords& r) { return r.connections == 1; }, 30s));

  // A hand raised on the child's input reaches the service as the
  // attendee's message.
  child.write("{\"command\":\"hand\",\"raised\":true}\n");
  ASSERT_TRUE(hub.wait_for([](const telvo::testing::HubRecords& r) {
    for (const auto& m : r.received) {
      if (m.attendee == "bob1" && m.data.find("\"hand\"") != std::string::npos) return true;
    }
    return false;
  }, 30s));

  hub.send_to("bob1", true, R"({"type":"state","state":"watching","title":"Weekly review","presenterName":"Ann"})");
  hub.send_to("bob1", true, R"({"type":"state","state":"ended"})");
  // The window closes by itself after the end; the input stays open.
  EXPECT_EQ(child.wait(60s), 0) << child.output();
  const std::string watching = *watch_event_line(StateEvent{"watching", "Weekly review", "Ann"});
  const std::string ended = *watch_event_line(StateEvent{"ended", "Weekly review", "Ann"});
  EXPECT_NE(child.output().find(watching), std::string::npos) << child.output();
  EXPECT_NE(child.output().find(ended), std::string::npos) << child.output();
  EXPECT_LT(child.output().find(watching), child.output().find(ended));

  // What its web views stored is this user's alone, and no GL driver cache
  // went into the user's folders (HOME and the XDG folders are the test's).
  const auto data = connections::default_data_dir();
  ASSERT_TRUE(data);
  int entries = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(*data / "presentation-webview")) {
    if (e.is_symlink()) continue;
    ++entries;
    EXPECT_EQ(e.status().permissions() & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
              std::filesystem::perms::none)
        << e.path();
  }
  EXPECT_GT(entries, 2);
  const char* cache = std::getenv("XDG_CACHE_HOME");
  ASSERT_NE(cache, nullptr);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(cache) / "mesa_shader_cache"));
}

// The rows of the screen between `top` and `bottom` that hold the
// placeholder's light text (0xECE8E8, blended into the dark bars at its
// edges).
int text_rows(Display* d, int top, int bottom, int width) {
  int rows = 0;
  for (int y = top; y < bottom; ++y) {
    XImage* image = XGetImage(d, DefaultRootWindow(d), 0, y, unsigned(width), 1, AllPlanes, ZPixmap);
    if (image == nullptr) continue;
    bool text = false;
    for (int x = 0; x < width && !text; ++x) {
      const auto p = XGetPixel(image, x, 0);
      text = (p >> 16 & 0xFF) > 0xB0 && (p >> 8 & 0xFF) > 0xB0 && (p & 0xFF) > 0xB0;
    }
    XDestroyImage(image);
    rows += text;
  }
  return rows;
}

TEST(PresentWatchChild, AtScaleTwoThePlaceholderIsTwiceItsLogicalSize) {
  telvo::testing::PrivateXvfb xvfb;
  ASSERT_FALSE(xvfb.display().empty());
  Display* d = XOpenDisplay(xvfb.display().c_str());
  ASSERT_NE(d, nullptr);
  telvo::testing::HubDouble hub;
  testing::add_user(hub, testing::Peer::Ann);
  testing::add_user(hub, testing::Peer::Bob);
  const auto presentation = testing::create_weekly_review(hub);
  Child child({TELVO_CLI_PATH, "present-watch"}, {"DISPLAY=" + xvfb.display(), "SSL_CERT_FILE=" + hub.ca_file().string(),
                                                  "NO_AT_BRIDGE=1", "GDK_SCALE=2"});
  child.write(testing::secrets_line(hub, testing::Peer::Bob, presentation));
  ASSERT_TRUE(hub.wait_for([](const telvo::testing::HubRecords& r) { return r.connections == 1; }, 30s));
  hub.send_to("bob1", true, R"({"type":"state","state":"watching","title":"Weekly review","presenterName":"Ann"})");
  // "Waiting for the presenter's screen..." in the middle of the window: a
  // 22-pixel font at scale 1 is 44 physical pixels at scale 2, whose glyphs
  // (capitals, ascenders and descenders) span some 30 to 50 rows; scaled
  // twice they would span twice as many. The band left out at the top and
  // the bottom holds the toolbar and the panel pages.
  int rows = 0;
  EXPECT_TRUE(telvo::testing::wait_until([&] {
    rows = text_rows(d, 300, 780, 1920);
    return rows >= 25;
  }, 60s)) << rows;
  EXPECT_LE(rows, 60);
  XCloseDisplay(d);
}

}  // namespace
}  // namespace telvo::presentation
