#include "client_cli/launcher/desktop.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>

namespace telvo::launcher {
namespace {

namespace fs = std::filesystem;

using telvo::testing::ScopedEnv;

// Stand-ins for xdg-open and loginctl, first on PATH: each records its
// arguments, one per line, and exits with the status in its ".exit" file.
// While a ".hold" file exists it first waits (at most 20 s) for its
// ".release" file, the way a browser or player runs in the foreground until
// the user closes it; it notes its end in its ".ended" file. The session bus
// points nowhere, so no real file manager is asked.
class FakeDesktop {
public:
  FakeDesktop()
      : path_("PATH", (dir_.path() / "bin").string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")),
        bus_("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir_.path() / "no-bus").string()) {
    fs::create_directories(dir_.path() / "bin");
    for (const char* name : {"xdg-open", "loginctl"}) {
      const fs::path script = dir_.path() / "bin" / name;
      const std::string base = (dir_.path() / name).string();
      testing::write_file(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + calls(name).string() +
                                      "'\nif [ -e '" + base + ".hold' ]; then i=0; while [ ! -e '" + base +
                                      ".release' ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done; fi\n"
                                      "echo ended >> '" + base + ".ended'\nexit $(cat '" + base +
                                      ".exit' 2>/dev/null || echo 0)\n");
      ::chmod(script.c_str(), 0700);
    }
  }
  fs::path calls(const std::string& name) const { return dir_.path() / (name + ".calls"); }
  fs::path marker(const std::string& name, const char* suffix) const { return dir_.path() / (name + suffix); }
  static std::size_t lines_of(const fs::path& file) {
    const std::string text = testing::read_file(file);
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  }
  // The recorded calls once `count` calls of the program have ended (the
  // openers are not waited for by the code under test).
  std::string recorded_after(const std::string& name, std::size_t count) const {
    testing::wait_until([&] { return lines_of(marker(name, ".ended")) >= count; });
    return recorded(name);
  }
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

TEST(OpenUrl, HandsTheAddressToTheBrowserAndReportsWhenItCannotStart) {
  FakeDesktop desktop;
  ASSERT_TRUE(open_url("https://svc.example.com/social?flow=1"));
  EXPECT_EQ(desktop.recorded_after("xdg-open", 1), "https://svc.example.com/social?flow=1\n");
  ScopedEnv no_opener("PATH", (desktop.dir() / "empty").string());
  auto failed = open_url("https://svc.example.com/");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "Cannot start xdg-open");
}

TEST(ShellOpen, OpensTheCanonicalPathAndFailsForAMissingFile) {
  FakeDesktop desktop;
  fs::create_directories(desktop.dir() / "rec" / "sub");
  testing::write_file(desktop.dir() / "rec" / "a.avi", "x");
  ASSERT_TRUE(shell_open(desktop.dir() / "rec" / "sub" / ".." / "a.avi"));
  EXPECT_EQ(desktop.recorded_after("xdg-open", 1), (fs::canonical(desktop.dir()) / "rec" / "a.avi").string() + "\n");

  auto missing = shell_open(desktop.dir() / "rec" / "missing.avi");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), std::make_error_code(std::errc::no_such_file_or_directory).message());
  EXPECT_EQ(desktop.recorded("xdg-open"), (fs::canonical(desktop.dir()) / "rec" / "a.avi").string() + "\n");

  ScopedEnv no_opener("PATH", (desktop.dir() / "empty").string());
  auto failed = shell_open(desktop.dir() / "rec" / "a.avi");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "Cannot start xdg-open");
}

// Zombie children of this process whose command is `name`.
int zombies_named(const std::string& name) {
  int found = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string stat = testing::read_file(entry.path() / "stat");
    const auto open = stat.find('(');
    const auto close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 >= stat.size()) continue;
    int ppid = 0;
    char state = 0;
    if (std::sscanf(stat.c_str() + close + 2, "%c %d", &state, &ppid) != 2) continue;
    if (state == 'Z' && ppid == ::getpid() && stat.substr(open + 1, close - open - 1) == name) ++found;
  }
  return found;
}

// A browser or player that stays open must not hold up the launcher: each
// opening returns while the opener still runs, the next one starts beside
// it, and both are collected once they end.
TEST(Openers, ReturnWhileTheOpenerStillRunsAndLeaveNoZombies) {
  FakeDesktop desktop;
  fs::create_directories(desktop.dir() / "rec");
  testing::write_file(desktop.dir() / "rec" / "a.avi", "x");
  testing::write_file(desktop.marker("xdg-open", ".hold"), "");
  const std::function<common::Result<void>()> openers[] = {
      [] { return open_url("https://svc.example.com/reports/"); },
      [&] { return shell_open(desktop.dir() / "rec" / "a.avi"); },
      [] { return open_url("https://svc.example.com/update"); },
  };
  std::size_t started = 0;
  for (const auto& open : openers) {
    ASSERT_TRUE(open());
    ++started;
    EXPECT_FALSE(fs::exists(desktop.marker("xdg-open", ".ended"))) << "returned only after the opener ended";
  }
  // All three run at once, none has ended.
  EXPECT_TRUE(testing::wait_until([&] { return FakeDesktop::lines_of(desktop.calls("xdg-open")) == started; }));
  EXPECT_FALSE(fs::exists(desktop.marker("xdg-open", ".ended")));
  testing::write_file(desktop.marker("xdg-open", ".release"), "");
  EXPECT_TRUE(testing::wait_until([&] { return FakeDesktop::lines_of(desktop.marker("xdg-open", ".ended")) == started; }));
  EXPECT_TRUE(testing::wait_until([] { return zombies_named("xdg-open") == 0; }));
}

TEST(RevealFile, WithoutAFileManagerOpensTheFolder) {
  FakeDesktop desktop;
  fs::create_directories(desktop.dir() / "rec");
  testing::write_file(desktop.dir() / "rec" / "list_attendance.csv", "x");
  ASSERT_TRUE(reveal_file(desktop.dir() / "rec" / "list_attendance.csv"));
  EXPECT_EQ(desktop.recorded_after("xdg-open", 1), (fs::canonical(desktop.dir()) / "rec").string() + "\n");
}

TEST(LockWorkstation, LocksTheSessionThroughLogind) {
  FakeDesktop desktop;
  ASSERT_TRUE(lock_workstation());
  EXPECT_EQ(desktop.recorded("loginctl"), "lock-session\n");
  desktop.exit_with("loginctl", 1);
  auto failed = lock_workstation();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "The session could not be locked");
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
