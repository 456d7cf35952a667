// The file window on the fixture's display against two joined engines:
// readiness, a row dragged from LOCAL onto a REMOTE folder, the conflict
// dialog, the close question while a job runs, and the end of input.
#include "client_cli/file_manager/tests/support/joined_engines.h"
#include "client_cli/host/tests/support/x11_support.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

extern char** environ;

namespace telvo::file_browser {
namespace {

using telvo::file_browser::testing::JoinedEngines;
using telvo::file_browser::testing::sha256sum;
using telvo::file_browser::testing::wait_until;
using telvo::testing::read_file;
using telvo::testing::TempDir;
using telvo::testing::write_file;

std::string run(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, p)) out.append(buffer, n);
  ::pclose(p);
  return out;
}

// The file-window program with a pipe on its standard input.
class WindowProcess {
public:
  WindowProcess(const std::string& display, const std::filesystem::path& out, const std::string& home,
                const std::filesystem::path& err = "/dev/null") {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string entry = *e;
      if (entry.starts_with("DISPLAY=") || entry.starts_with("HOME=")) continue;
      env.push_back(entry);
    }
    env.push_back("DISPLAY=" + display);
    env.push_back("HOME=" + home);
    env.push_back("TELVO_WINDOW_SMOKE=1");
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = TELVO_CLI_PATH;
    std::string role = "file-window";
    char* argv[] = {program.data(), role.data(), nullptr};
    ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[0]);
    input_ = fds[1];
  }
  ~WindowProcess() {
    close_input();
    if (pid_ > 0 && wait(std::chrono::milliseconds(0)) == -1) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool write_line(const std::string& line) {
    std::string text = line + "\n";
    return ::write(input_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }
  void close_input() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
  }
  // The exit code once the process ended, -1 while it runs.
  int wait(std::chrono::milliseconds limit) {
    if (exit_code_ != -1) return exit_code_;
    int status = 0;
    const bool ended = wait_until([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, limit);
    if (!ended) return -1;
    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return exit_code_;
  }

private:
  pid_t pid_ = -1;
  int input_ = -1;
  int exit_code_ = -1;
};

// The id of the first window whose title matches `pattern`, 0 when none.
unsigned long find_window(const std::string& display, const std::string& pattern) {
  std::string out = run("DISPLAY=" + display + " xdotool search --name '" + pattern + "' 2>/dev/null");
  return out.empty() ? 0 : std::stoul(out);
}

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};

Geometry geometry(const std::string& display, unsigned long window) {
  std::istringstream in(run("DISPLAY=" + display + " xdotool getwindowgeometry --shell " + std::to_string(window)));
  Geometry g;
  std::string line;
  while (std::getline(in, line)) {
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq);
    const int value = std::stoi(line.substr(eq + 1));
    if (key == "X") g.x = value;
    if (key == "Y") g.y = value;
    if (key == "WIDTH") g.width = value;
    if (key == "HEIGHT") g.height = value;
  }
  return g;
}

// Presses on (x1, y1), moves in steps to (x2, y2) and releases there.
void drag(const std::string& display, int x1, int y1, int x2, int y2) {
  std::string command = "DISPLAY=" + display + " xdotool mousemove " + std::to_string(x1) + " " + std::to_string(y1) +
                        " click 1 sleep 0.3 mousedown 1";
  for (int step = 1; step <= 8; ++step) {
    const int x = x1 + (x2 - x1) * step / 8;
    const int y = y1 + (y2 - y1) * step / 8;
    command += " mousemove " + std::to_string(x) + " " + std::to_string(y) + " sleep 0.05";
  }
  command += " sleep 0.3 mouseup 1";
  run(command);
}

TEST(FileWindowX11, DragConflictCloseQuestionAndEndOfInput) {
  const std::string display = telvo::testing::xvfb_display(0);
  ASSERT_FALSE(display.empty());
  TempDir host;
  TempDir local;
  TempDir scratch;
  std::filesystem::create_directories(host.path() / "inbox");
  write_file(local.path() / "a.txt", "payload of the dragged file");
  const char* old_home = std::getenv("HOME");
  const std::string saved = old_home != nullptr ? old_home : "";
  ::setenv("HOME", host.path().c_str(), 1);  // the REMOTE pane starts here
  {
    JoinedEngines engines(host.path(), local.path());
    WindowProcess window(display, scratch / "out.txt", host.path().string(), scratch / "err.txt");
    ASSERT_TRUE(window.write_line(engines.server().url));
    ASSERT_TRUE(wait_until([&] { return read_file(scratch / "out.txt").find("FILE_TRANSFER_DESKTOP_READY") != std::string::npos; },
                           std::chrono::seconds(30)));
    unsigned long main = 0;
    ASSERT_TRUE(wait_until([&] { return (main = find_window(display, "^OVRA Telvo .* File Transfer$")) != 0; }));
    const Geometry g = geometry(display, main);
    ASSERT_GT(g.width, 0);
    // First rows of the two lists: LOCAL a.txt, REMOTE inbox.
    const int row_y = g.y + 188;
    const int local_x = g.x + 60;
    const int remote_x = g.x + g.width / 2 + 60;
    drag(display, local_x, row_y, remote_x, row_y);
    ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(host.path() / "inbox" / "a.txt"); },
                           std::chrono::seconds(20)));
    ASSERT_TRUE(wait_until([&] { return sha256sum(host.path() / "inbox" / "a.txt") == sha256sum(local.path() / "a.txt"); }));

    // The same drop again: the file is there, the job waits for an answer.
    drag(display, local_x, row_y, remote_x, row_y);
    ASSERT_TRUE(wait_until([&] { return find_window(display, "^Destination already exists$") != 0; },
                           std::chrono::seconds(20)));
    // Closing the dialog answers "cancel"; the job ends.
    telvo::lib::testing::send_window_delete(display, find_window(display, "^Destination already exists$"));
    ASSERT_TRUE(wait_until([&] { return find_window(display, "^Destination already exists$") == 0; }));

    // With the Host out of reach the next copy hangs in its first request to
    // the Host: a job that runs. Closing the window now asks first, and "no"
    // keeps it open.
    engines.cut();
    drag(display, local_x, row_y, remote_x, row_y);
    ASSERT_TRUE(wait_until([&] { return engines.operations_lost() >= 1; }, std::chrono::seconds(20)));
    telvo::lib::testing::send_window_delete(display, main);
    unsigned long question = 0;
    ASSERT_TRUE(wait_until([&] { return (question = find_window(display, "^Close File Transfer$")) != 0; },
                           std::chrono::seconds(10)));
    telvo::lib::testing::send_window_delete(display, question);
    ASSERT_TRUE(wait_until([&] { return find_window(display, "^Close File Transfer$") == 0; }));
    EXPECT_EQ(window.wait(std::chrono::milliseconds(500)), -1);

    // The end of input closes the window at once, also while the question
    // is on the screen, and cleanly.
    telvo::lib::testing::send_window_delete(display, main);
    ASSERT_TRUE(wait_until([&] { return find_window(display, "^Close File Transfer$") != 0; },
                           std::chrono::seconds(10)));
    window.close_input();
    EXPECT_EQ(window.wait(std::chrono::seconds(10)), 0);
    EXPECT_EQ(find_window(display, "^Close File Transfer$"), 0u);
    const std::string out = read_file(scratch / "out.txt");
    EXPECT_EQ(out, "FILE_TRANSFER_DESKTOP_READY\n");
    EXPECT_EQ(read_file(scratch / "err.txt").find("CRITICAL"), std::string::npos) << read_file(scratch / "err.txt");
  }
  ::setenv("HOME", saved.c_str(), 1);
}

TEST(FileWindowX11, ABadUrlIsReportedAndFails) {
  const std::string display = telvo::testing::xvfb_display(0);
  TempDir scratch;
  const std::string command = "( printf 'https://nowhere\\n' | DISPLAY=" + display + " timeout 20 " + TELVO_CLI_PATH +
                              " file-window 2>" + (scratch / "err.txt").string() + " >/dev/null; echo $? > " +
                              (scratch / "code.txt").string() + " ) >/dev/null 2>&1 &";
  run(command);
  unsigned long box = 0;
  ASSERT_TRUE(wait_until([&] { return (box = find_window(display, "^Cannot open File Transfer$")) != 0; },
                         std::chrono::seconds(20)));
  telvo::lib::testing::send_window_delete(display, box);
  ASSERT_TRUE(wait_until([&] { return read_file(scratch / "err.txt").find("Error: Invalid session URL") != std::string::npos; },
                         std::chrono::seconds(20)))
      << read_file(scratch / "err.txt");
  ASSERT_TRUE(wait_until([&] { return !read_file(scratch / "code.txt").empty(); }, std::chrono::seconds(20)));
  EXPECT_EQ(read_file(scratch / "code.txt"), "1\n");
}

}  // namespace
}  // namespace telvo::file_browser
