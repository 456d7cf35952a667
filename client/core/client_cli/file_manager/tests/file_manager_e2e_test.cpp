// The real programs on two displays: `telvo_cli host --tls` on A and
// `telvo_cli controller` on B. The viewer's "Open file manager…" opens the
// file window, choosing it again raises that window (no second process), a
// file dragged from LOCAL to REMOTE arrives on the Host, and the end of the
// session ends the window.
#include "client_cli/host/tests/support/x11_support.h"
#include "support/child_process.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using telvo::testing::free_loopback_port;
using telvo::testing::LoggedProcess;
using telvo::testing::run_command;
using telvo::testing::TempDir;
using telvo::testing::wait_until;

unsigned long find_window(const std::string& display, const std::string& pattern) {
  std::string out = run_command("DISPLAY=" + display + " xdotool search --name '" + pattern + "' 2>/dev/null");
  return out.empty() ? 0 : std::stoul(out);
}

// The file-window processes that `parent` started.
std::vector<pid_t> file_windows_of(pid_t parent) {
  std::vector<pid_t> out;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid != parent || state == 'Z') continue;
    std::ifstream cmdline(entry.path() / "cmdline", std::ios::binary);
    std::string args((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
    if (args.find(std::string("file-window") + '\0') != std::string::npos) out.push_back(std::stoi(name));
  }
  return out;
}

// Files, then "Open file manager…" in the viewer's menu bar.
void choose_file_manager(const std::string& display) {
  run_command("DISPLAY=" + display + " xdotool mousemove 75 5 click 1 sleep 0.7 mousemove 140 38 click 1 2>/dev/null");
}

TEST(FileManagerE2e, TheViewerOpensRaisesAndEndsTheFileWindow) {
  const std::string a = telvo::testing::xvfb_display(0);
  const std::string b = telvo::testing::xvfb_display(1);
  TempDir dir;
  const fs::path host_home = dir / "host-home";
  const fs::path local_home = dir / "local-home";
  fs::create_directories(host_home);
  fs::create_directories(local_home);
  telvo::testing::write_file(local_home / "a-to-host.txt", "carried through the file window");

  const std::string bind = "127.0.0.1:" + std::to_string(free_loopback_port());
  LoggedProcess host({TELVO_CLI_PATH, "--data-dir", (dir / "host").string(), "host", "--tls", "--bind", bind, "-p", "pw"},
                     (dir / "host.log").string(), {"DISPLAY=" + a, "HOME=" + host_home.string()});
  ASSERT_TRUE(host.wait_for_output("Host listening on")) << host.output();
  LoggedProcess exported({TELVO_CLI_PATH, "--data-dir", (dir / "host").string(), "export-certificate",
                          (dir / "host.der").string()},
                         (dir / "export.log").string(), {"HOME=" + host_home.string()});
  ASSERT_EQ(exported.wait(), 0) << exported.output();

  const std::string title = "telvo-e2e-files-" + std::to_string(::getpid());
  LoggedProcess controller({TELVO_CLI_PATH, "--data-dir", (dir / "controller").string(), "controller", "--connect", bind,
                            "-p", "pw", "--trust-cert", (dir / "host.der").string()},
                           (dir / "controller.log").string(),
                           {"DISPLAY=" + b, "TELVO_VIEWER_LABEL=" + title, "HOME=" + local_home.string()});
  unsigned long viewer = 0;
  ASSERT_TRUE(wait_until([&] { return (viewer = find_window(b, "^" + title + "$")) != 0; })) << controller.output();
  unsigned long window = 0;
  ASSERT_TRUE(wait_until([&] {
    if ((window = find_window(b, "^OVRA Telvo .* File Transfer$")) != 0) return true;
    choose_file_manager(b);
    return (window = find_window(b, "^OVRA Telvo .* File Transfer$")) != 0;
  }, std::chrono::seconds(30))) << controller.output();
  ASSERT_TRUE(wait_until([&] { return file_windows_of(controller.pid()).size() == 1; }));
  const pid_t first = file_windows_of(controller.pid()).front();

  // Again: the running window is raised and takes the focus back from the
  // viewer; no second one starts.
  auto focused = [&] { return run_command("DISPLAY=" + b + " xdotool getwindowfocus 2>/dev/null"); };
  run_command("DISPLAY=" + b + " xdotool windowfocus --sync " + std::to_string(viewer) + " 2>/dev/null");
  ASSERT_EQ(focused(), std::to_string(viewer) + "\n");
  EXPECT_TRUE(wait_until([&] {
    choose_file_manager(b);
    return wait_until([&] { return focused() == std::to_string(window) + "\n"; }, std::chrono::seconds(2));
  })) << focused();
  EXPECT_EQ(file_windows_of(controller.pid()), std::vector<pid_t>{first});

  // LOCAL's first row dragged onto the empty part of the REMOTE list.
  std::istringstream shell(run_command("DISPLAY=" + b + " xdotool getwindowgeometry --shell " + std::to_string(window)));
  int gx = 0, gy = 0, gw = 0;
  for (std::string line; std::getline(shell, line);) {
    if (line.starts_with("X=")) gx = std::stoi(line.substr(2));
    if (line.starts_with("Y=")) gy = std::stoi(line.substr(2));
    if (line.starts_with("WIDTH=")) gw = std::stoi(line.substr(6));
  }
  ASSERT_GT(gw, 0);
  const int x1 = gx + 60, y1 = gy + 188, x2 = gx + gw / 2 + 60, y2 = gy + 320;
  std::string drag = "DISPLAY=" + b + " xdotool mousemove " + std::to_string(x1) + " " + std::to_string(y1) +
                     " click 1 sleep 0.3 mousedown 1";
  for (int step = 1; step <= 8; ++step) {
    drag += " mousemove " + std::to_string(x1 + (x2 - x1) * step / 8) + " " + std::to_string(y1 + (y2 - y1) * step / 8) +
            " sleep 0.05";
  }
  drag += " sleep 0.3 mouseup 1";
  run_command(drag);
  ASSERT_TRUE(wait_until([&] {
    return telvo::testing::read_file(host_home / "a-to-host.txt") == "carried through the file window";
  }, std::chrono::seconds(30))) << controller.output();

  // The session ends: the window goes with it.
  telvo::lib::testing::send_window_delete(b, viewer);
  ASSERT_EQ(controller.wait(), 0) << controller.output();
  EXPECT_TRUE(file_windows_of(controller.pid()).empty());
  EXPECT_TRUE(wait_until([&] { return ::kill(first, 0) != 0; }));
}

}  // namespace
