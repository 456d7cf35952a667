// Signing in through the page of the built launcher, on a display of its
// own and against the service double: the test types the name, the e-mail
// address and the double's one-time code into the window with the keyboard,
// as a user would, and reads what the page shows by selecting all of it and
// copying it to the clipboard. After the code the page shows the dashboard
// with the Remote ID that the double registered for this device.
#include "service/signaling_double/signaling_double.h"
#include "support/child_process.h"
#include "support/private_xvfb.h"
#include "support/test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

// After gtest: the X headers define None and Bool.
#include "client_cli/launcher/tests/support/launcher_display.h"
#include "client_cli/launcher/tests/support/periodic_cases.h"
#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace telvo::launcher {
namespace {

using namespace std::chrono_literals;
using namespace display_test;

constexpr const char* kCode = "482913";
constexpr const char* kUser = R"({"email":"ann@example.com","id":"u-1","name":"Ann Lee","provider":"otp"})";

std::vector<testing::SignalingCase> service_cases() {
  std::vector<testing::SignalingCase> cases = {
      {.method = "POST", .path = "/api/auth/otp/request", .body = R"({"email":"ann@example.com","name":"Ann Lee"})"},
      {.method = "POST",
       .path = "/api/auth/otp/verify",
       .body = std::string(R"({"email":"ann@example.com","otp":")") + kCode + "\"}",
       .reply = std::string(R"({"sessionToken":"s-1","user":)") + kUser + "}"},
  };
  // The launcher's periodic calls, answered for as long as the test can run.
  auto periodic = testing_support::periodic_cases(200);
  cases.insert(cases.end(), periodic.begin(), periodic.end());
  return cases;
}

bool requested(const testing::SignalingDouble& service, const std::string& path) {
  auto all = service.requests();
  return std::any_of(all.begin(), all.end(), [&](const testing::RecordedRequest& r) { return r.target == path; });
}

class PageReader {
public:
  PageReader(std::string display, Window window) : display_(std::move(display)), window_(window) {}

  // What the page shows now: a click on the application bar (which takes
  // the keyboard out of any field), then select all and copy.
  std::string text() {
    xdotool(display_, "mousemove --window " + std::to_string(window_) + " 300 20 click 1 key ctrl+a ctrl+c");
    last_ = clipboard_text(display_).value_or("");
    return last_;
  }
  // Polls the page until its text holds every one of `parts`.
  bool shows(const std::vector<std::string>& parts) {
    return poll_until([&] {
      std::string now = text();
      return std::all_of(parts.begin(), parts.end(), [&](const std::string& p) { return now.find(p) != std::string::npos; });
    });
  }
  const std::string& last() const { return last_; }

private:
  std::string display_;
  Window window_;
  std::string last_;
};

TEST(LauncherSignInX11, TheCodeTypedIntoThePageSignsInAndTheDashboardShowsTheRemoteId) {
  testing::PrivateXvfb xvfb;
  const std::string display = xvfb.display();
  ASSERT_FALSE(display.empty());
  testing::SignalingDouble service;
  service.set_cases(service_cases());

  testing::TempDir dir;
  testing::ChildOptions options;
  options.stdout_path = (dir / "launcher.log").string();
  options.stderr_to_stdout = true;
  options.null_stdin = true;
  options.environment = {"DISPLAY=" + display, "TELVO_SIGNALING_URL=" + service.origin(),
                         "SSL_CERT_FILE=" + service.ca_file().string(), "DBUS_SESSION_BUS_ADDRESS="};
  testing::ChildProcess launcher({TELVO_CLI_PATH, "--data-dir", (dir / "data").string(), "launcher"}, options);
  auto log = [&] { return testing::read_file(dir / "launcher.log"); };

  Display* x = XOpenDisplay(display.c_str());
  ASSERT_NE(x, nullptr);
  XSetErrorHandler(ignore_x_errors);
  Window window = wait_for_launcher_window(x, launcher);
  ASSERT_NE(window, 0u) << log();
  // The application bar shows once the first state has reached the page.
  ASSERT_TRUE(poll_until([&] { return look(x, window).blue_bar; })) << log();
  ASSERT_EQ(xdotool(display, "windowfocus --sync " + std::to_string(window)), 0);

  PageReader page(display, window);
  ASSERT_TRUE(page.shows({"Sign in", "Send one-time code"})) << page.last();

  // The reader's click left the keyboard on the application bar; Tab goes
  // to the name field, Enter there on to the e-mail address and Enter there
  // asks for the code.
  ASSERT_EQ(xdotool(display, "key Tab"), 0);
  ASSERT_EQ(xdotool(display, "type --delay 20 'Ann Lee'"), 0);
  ASSERT_EQ(xdotool(display, "key Return"), 0);
  ASSERT_EQ(xdotool(display, "type --delay 20 ' Ann@Example.com '"), 0);
  ASSERT_EQ(xdotool(display, "key Return"), 0);
  ASSERT_TRUE(poll_until([&] { return requested(service, "/api/auth/otp/request"); })) << log();
  ASSERT_TRUE(page.shows({"A one-time code was sent to ann@example.com"})) << page.last();

  // Tab from the application bar goes to the code field, the first field
  // of the form on screen.
  ASSERT_EQ(xdotool(display, "key Tab"), 0);
  ASSERT_EQ(xdotool(display, std::string("type --delay 20 '") + kCode + "'"), 0);
  ASSERT_EQ(xdotool(display, "key Return"), 0);

  EXPECT_TRUE(page.shows({"This device", "Remote ID", "123-456-789", "Ann Lee", "ann@example.com", "Sign out"}))
      << page.last() << "\n" << log();
  EXPECT_EQ(page.last().find("Send one-time code"), std::string::npos);
  EXPECT_EQ(page.last().find("A one-time code was sent"), std::string::npos);

  // Exactly the typed values reached the service, once each.
  std::vector<std::string> sign_in;
  for (const auto& r : service.requests())
    if (r.target.starts_with("/api/auth/")) sign_in.push_back(r.target + " " + r.body);
  EXPECT_THAT(sign_in, ::testing::ElementsAre(
                           R"(/api/auth/otp/request {"email":"ann@example.com","name":"Ann Lee"})",
                           std::string(R"(/api/auth/otp/verify {"email":"ann@example.com","otp":")") + kCode + "\"}"));
  for (const auto& m : service.mismatches()) EXPECT_EQ(m.find("/api/auth/"), std::string::npos) << m;

  send_close(x, window);
  EXPECT_EQ(launcher.wait(60s), 0) << log();
  XCloseDisplay(x);
}

}  // namespace
}  // namespace telvo::launcher
