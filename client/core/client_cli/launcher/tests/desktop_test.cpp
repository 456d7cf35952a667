#include "client_cli/launcher/desktop.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <optional>

namespace telvo::launcher {
namespace {

namespace fs = std::filesystem;

using telvo::testing::ScopedEnv;

// Stand-ins for xdg-open and loginctl, first on PATH: each records its
// arguments, one per line, and exits with the status in its ".exit" file.
// The session bus points nowhere, so no real file manager is asked.
class FakeDesktop {
public:
  FakeDesktop()
      : path_("PATH", (dir_.path() / "bin").string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")),
        bus_("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir_.path() / "no-bus").string()) {
    fs::create_directories(dir_.path() / "bin");
    for (const char* name : {"xdg-open", "loginctl"}) {
      const fs::path script = dir_.path() / "bin" / name;
      testing::write_file(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + calls(name).string() +
                                      "'\nexit $(cat '" + (dir_.path() / (std::string(name) + ".exit")).string() +
                                      "' 2>/dev/null || echo 0)\n");
      ::chmod(script.c_str(), 0700);
    }
  }
  fs::path calls(const std::string& name) const { return dir_.path() / (name + ".calls"); }
  std::string recorded(const std::string& name) const { return testing::read_file(calls(name)); }
  void exit_with(const std::string& name, int status) {
    testing::write_file(dir_.path() / (name + ".exit"), std::to_string(status));
  }
  const fs::path& dir() const { return dir_.path(); }

private:
  testing::TempDir dir_;
  ScopedEnv path_;
  ScopedEnv bus_;
};

TEST(WebAddress, OnlyHttpsAndLoopbackHttpPass) {
  const std::pair<const char*, bool> cases[] = {
      {"https://svc.example.com/login?x=1", true},
      {"HTTPS://svc.example.com", true},
      {"https://svc.example.com:8443", true},
      {"http://127.0.0.1:8080/auth", true},
      {"http://localhost/auth", true},
      {"http://[::1]:9000/", true},
      {"http://127.0.0.1@evil.example.com/", false},
      {"http://evil.example.com/", false},
      {"http://10.0.0.1/", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"data:text/html,hi", false},
      {"ftp://svc.example.com", false},
      {"https://", false},
      {"https:///path", false},
      {"https://svc.example.com/a b", false},
      {"https://svc.example.com/\n", false},
      {"--help", false},
      {"", false},
  };
  for (const auto& [url, ok] : cases) EXPECT_EQ(check_web_address(url).has_value(), ok) << url;
}

TEST(OpenUrl, RefusedAddressesNeverReachTheBrowser) {
  FakeDesktop desktop;
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)"}) {
    auto opened = open_url(url);
    ASSERT_FALSE(opened) << url;
    EXPECT_EQ(opened.error().message(), "Only web addresses that begin with https:// can be opened");
  }
  EXPECT_FALSE(fs::exists(desktop.calls("xdg-open")));
}

TEST(OpenUrl, HandsTheAddressToTheBrowserAndReportsItsFailure) {
  FakeDesktop desktop;
  ASSERT_TRUE(open_url("https://svc.example.com/social?flow=1"));
  EXPECT_EQ(desktop.recorded("xdg-open"), "https://svc.example.com/social?flow=1\n");
  desktop.exit_with("xdg-open", 4);
  auto failed = open_url("https://svc.example.com/");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "Could not open the browser");
}

TEST(ShellOpen, OpensTheCanonicalPathAndFailsForAMissingFile) {
  FakeDesktop desktop;
  fs::create_directories(desktop.dir() / "rec" / "sub");
  testing::write_file(desktop.dir() / "rec" / "a.avi", "x");
  ASSERT_TRUE(shell_open(desktop.dir() / "rec" / "sub" / ".." / "a.avi"));
  EXPECT_EQ(desktop.recorded("xdg-open"), (fs::canonical(desktop.dir()) / "rec" / "a.avi").string() + "\n");

  auto missing = shell_open(desktop.dir() / "rec" / "missing.avi");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), std::make_error_code(std::errc::no_such_file_or_directory).message());
  EXPECT_EQ(desktop.recorded("xdg-open"), (fs::canonical(desktop.dir()) / "rec" / "a.avi").string() + "\n");

  desktop.exit_with("xdg-open", 3);
  auto failed = shell_open(desktop.dir() / "rec" / "a.avi");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "Windows could not open the selected file (ShellExecute error 3)");
}

TEST(RevealFile, WithoutAFileManagerOpensTheFolder) {
  FakeDesktop desktop;
  fs::create_directories(desktop.dir() / "rec");
  testing::write_file(desktop.dir() / "rec" / "list_attendance.csv", "x");
  ASSERT_TRUE(reveal_file(desktop.dir() / "rec" / "list_attendance.csv"));
  EXPECT_EQ(desktop.recorded("xdg-open"), (fs::canonical(desktop.dir()) / "rec").string() + "\n");
}

TEST(LockWorkstation, LocksTheSessionThroughLogind) {
  FakeDesktop desktop;
  ASSERT_TRUE(lock_workstation());
  EXPECT_EQ(desktop.recorded("loginctl"), "lock-session\n");
  desktop.exit_with("loginctl", 1);
  auto failed = lock_workstation();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "Windows could not lock the workstation");
}

TEST(RunProgram, ReportsExitStatusAndStartFailure) {
  auto status = run_program({"sh", "-c", "exit 7"});
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 7);
  auto missing = run_program({"telvo-no-such-program"});
  EXPECT_FALSE(missing);
}

}  // namespace
}  // namespace telvo::launcher
