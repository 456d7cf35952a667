// The built present-watch child: its exit without secrets, and a watch that
// the presentation service refuses ending by itself with the error on its
// output, its failure box and status 1, under a private X server against
// the hub double; at GTK scale 2 its placeholder text is as large as at
// scale 1 in logical pixels; after a click on a toolbar button one M press
// mutes the sound once.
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
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "support/x11_click.h"  // with Xlib, after gtest

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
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

// Gives the child Bob's secrets; whether it then reached the hub double.
bool connect_bob(Child& child, telvo::testing::HubDouble& hub, const std::string& presentation) {
  child.write(testing::secrets_line(hub, testing::Peer::Bob, presentation));
  return hub.wait_for([](const telvo::testing::HubRecords& r) { return r.connections == 1; }, 30s);
}

TEST(PresentWatchChild, WatchesRaisesAHandAndClosesAfterTheEnd) {
  telvo::testing::PrivateXvfb xvfb;
  ASSERT_FALSE(xvfb.display().empty());
  telvo::testing::HubDouble hub;
  const auto presentation = testing::bobs_presentation(hub);

  Child child({TELVO_CLI_PATH, "present-watch"},
              {"DISPLAY=" + xvfb.display(), "SSL_CERT_FILE=" + hub.ca_file().string(), "NO_AT_BRIDGE=1"});
  ASSERT_TRUE(connect_bob(child, hub, presentation)) << child.output();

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
  const std::string watching = *watch_event_line(watch::StateEvent{"watching", "Weekly review", "Ann"});
  const std::string ended = *watch_event_line(watch::StateEvent{"ended", "Weekly review", "Ann"});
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
  const auto presentation = testing::bobs_presentation(hub);
  Child child({TELVO_CLI_PATH, "present-watch"}, {"DISPLAY=" + xvfb.display(), "SSL_CERT_FILE=" + hub.ca_file().string(),
                                                  "NO_AT_BRIDGE=1", "GDK_SCALE=2"});
  ASSERT_TRUE(connect_bob(child, hub, presentation)) << child.output();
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

// The top 60 rows of the screen, where the attendee toolbar shows
// (0x00RRGGBB, rows top-down).
constexpr int kStrip = 60;
std::vector<std::uint32_t> strip_pixels(Display* d) {
  std::vector<std::uint32_t> out;
  const int width = DisplayWidth(d, DefaultScreen(d));
  XImage* image = XGetImage(d, DefaultRootWindow(d), 0, 0, unsigned(width), kStrip, AllPlanes, ZPixmap);
  if (image == nullptr) return out;
  for (int y = 0; y < kStrip; ++y)
    for (int x = 0; x < width; ++x) out.push_back(static_cast<std::uint32_t>(XGetPixel(image, x, y)) & 0xFFFFFF);
  XDestroyImage(image);
  return out;
}

long count_if_pixel(const std::vector<std::uint32_t>& pixels, const std::function<bool(std::uint32_t)>& match) {
  return std::count_if(pixels.begin(), pixels.end(), match);
}

// The muted Sound button's pink (#FF8D9E) in its icon and label.
bool muted_pink(std::uint32_t p) {
  const int r = p >> 16 & 0xFF, g = p >> 8 & 0xFF, b = p & 0xFF;
  return r >= 0xF0 && g >= 0x80 && g <= 0xA0 && b >= 0x90 && b <= 0xB0;
}

// The first column of the toolbar's separators (1 pixel of #3A3B42 from
// row 10 to row 50 of the bar), or -1.
int first_separator(const std::vector<std::uint32_t>& pixels, int width) {
  for (int x = 0; x < width; ++x) {
    bool line = true;
    for (int y : {15, 25, 35, 45}) line = line && pixels[std::size_t(y * width + x)] == 0x3A3B42;
    if (line) return x;
  }
  return -1;
}

// The toolbar's page handles M while a button of it has the focus; the
// window handles the key only when the page leaves it, so one press is one
// change. The Raise button's own line on the output tells when both the
// page and the window are done with the key, and a later pause shown in
// the toolbar tells that the page shows the state after it.
TEST(PresentWatchChild, AfterAToolbarClickOneMPressMutesOnce) {
  telvo::testing::PrivateXvfb xvfb;
  ASSERT_FALSE(xvfb.display().empty());
  Display* d = XOpenDisplay(xvfb.display().c_str());
  ASSERT_NE(d, nullptr);
  const int width = DisplayWidth(d, DefaultScreen(d));
  telvo::testing::HubDouble hub;
  const auto presentation = testing::bobs_presentation(hub);
  Child child({TELVO_CLI_PATH, "present-watch"},
              {"DISPLAY=" + xvfb.display(), "SSL_CERT_FILE=" + hub.ca_file().string(), "NO_AT_BRIDGE=1"});
  ASSERT_TRUE(connect_bob(child, hub, presentation)) << child.output();
  hub.send_to("bob1", true,
              R"({"type":"state","state":"watching","title":"Weekly review","presenterName":"Ann","presenterOnline":true})");
  // The pointer over the top strip keeps the toolbar out.
  XTestFakeMotionEvent(d, -1, width / 2, 4, 0);
  XSync(d, False);

  // Live, with Raise enabled just after the first separator (its 4-pixel
  // margin and the bar's 4-pixel gap; the button is 58 pixels wide).
  constexpr std::uint32_t kLiveChip = 0x173B2C, kPausedChip = 0x3B3A24;
  std::vector<std::uint32_t> strip;
  int separator = -1;
  ASSERT_TRUE(telvo::testing::wait_until([&] {
    strip = strip_pixels(d);
    if (strip.size() != std::size_t(width * kStrip)) return false;
    separator = first_separator(strip, width);
    return separator >= 0 && count_if_pixel(strip, [&](std::uint32_t p) { return p == kLiveChip; }) > 20;
  }, 60s)) << child.output();
  EXPECT_EQ(count_if_pixel(strip, muted_pink), 0) << "muted before any M";
  const int raise_x = separator + 9 + 29, raise_y = 30;
  const std::string raised = "\"action\":\"watch_command\"";

  telvo::testing::click_at(d, raise_x, raise_y);
  ASSERT_TRUE(child.wait_for_count(raised, 1, 30s)) << child.output();

  const KeyCode m = XKeysymToKeycode(d, XK_m);
  XTestFakeKeyEvent(d, m, True, 0);
  XTestFakeKeyEvent(d, m, False, 0);
  XSync(d, False);
  telvo::testing::click_at(d, raise_x, raise_y);
  ASSERT_TRUE(child.wait_for_count(raised, 2, 30s)) << child.output();

  hub.send_to("bob1", true, R"({"type":"notice","paused":true})");
  ASSERT_TRUE(telvo::testing::wait_until([&] {
    strip = strip_pixels(d);
    return count_if_pixel(strip, [&](std::uint32_t p) { return p == kPausedChip; }) > 20;
  }, 30s)) << child.output();
  // Muted once: the Sound button shows Unmute in pink. Muted twice, it
  // would be back to Sound.
  EXPECT_GT(count_if_pixel(strip, muted_pink), 20);

  hub.send_to("bob1", true, R"({"type":"state","state":"ended"})");
  EXPECT_EQ(child.wait(60s), 0) << child.output();
  XCloseDisplay(d);
}

}  // namespace
}  // namespace telvo::presentation
