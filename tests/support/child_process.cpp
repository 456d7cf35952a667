/*
 * Runs programs for tests with posix_spawn, sending their output to files, and polls them against
 * deadlines. A positive pid_ means a child still to be reaped; collect() reaps it, keeps its exit
 * code in ended_ and resets pid_, and running() and wait() both rely on that. LoggedProcess puts
 * stdout and stderr into one log and searches it for expected text.
 */
#include "support/child_process.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <thread>

extern char** environ;

namespace telvo::testing {
namespace {

using namespace std::chrono_literals;

// Names are compared with their "=", so an extra "PATH=/x" replaces PATH but leaves PATH_INFO
// alone.
std::vector<std::string> merged_environment(const std::vector<std::string>& extra) {
  std::vector<std::string> out;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    const auto name = entry.substr(0, entry.find('=') + 1);
    bool replaced = false;
    for (const auto& x : extra) replaced = replaced || x.rfind(name, 0) == 0;
    if (!replaced) out.push_back(std::move(entry));
  }
  out.insert(out.end(), extra.begin(), extra.end());
  return out;
}

}  // namespace

ChildProcess::ChildProcess(std::vector<std::string> argv, ChildOptions options) {
  // These arrays point into the strings of argv and env, which must stay unchanged until
  // posix_spawn returns.
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  auto env = merged_environment(options.environment);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.null_stdin) posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, options.stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (options.stderr_to_stdout) {
    // File actions run in order, so descriptor 1 is already the output file here. This option wins
    // over stderr_path; with neither, the child inherits stderr.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  } else if (!options.stderr_path.empty()) {
    posix_spawn_file_actions_addopen(&actions, 2, options.stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  EXPECT_EQ(posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data()), 0) << argv[0];
  posix_spawn_file_actions_destroy(&actions);
}

ChildProcess::~ChildProcess() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  // 50 waits of 20 ms give the child about a second to end on SIGTERM before SIGKILL.
  for (int i = 0; i < 50; ++i) {
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
    std::this_thread::sleep_for(20ms);
  }
  ::kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}

bool ChildProcess::collect(int flags) {
  int status = 0;
  if (pid_ <= 0 || waitpid(pid_, &status, flags) != pid_) return false;
  // The system may reuse a reaped pid, so forgetting it keeps later signals from hitting another
  // process. Death by SIGKILL (9) is stored as 137.
  pid_ = -1;
  ended_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return true;
}

bool ChildProcess::running() { return pid_ > 0 && !collect(WNOHANG); }

// Returns -1 at the limit and leaves the child running; if it was reaped earlier, the stored code
// comes back at once.
int ChildProcess::wait(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (pid_ > 0) {
    if (collect(WNOHANG)) break;
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(20ms);
  }
  return ended_;
}

void ChildProcess::signal(int number) {
  if (pid_ > 0) ::kill(pid_, number);
}

// Binding to port 0 makes the kernel choose a port; the socket is closed again so that the program
// under test can bind it.
std::uint16_t free_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

bool wait_listening(std::uint16_t port, ChildProcess& child, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (child.running() && std::chrono::steady_clock::now() < deadline) {
    // Each try takes a new socket, as one whose connect failed is not portably reusable. The
    // server sees the successful probe as a connection that closes at once.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    if (connected) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

ChildOptions LoggedProcess::options(const std::string& log_path, std::vector<std::string> environment) {
  ChildOptions o;
  o.stdout_path = log_path;
  o.stderr_to_stdout = true;
  o.null_stdin = true;
  o.environment = {"NO_COLOR=1"};
  o.environment.insert(o.environment.end(), environment.begin(), environment.end());
  return o;
}

// log_path_ must be declared before child_ in the class: members are initialised in declaration
// order, and options() reads it.
LoggedProcess::LoggedProcess(std::vector<std::string> argv, std::string log_path, std::vector<std::string> environment)
    : log_path_(std::move(log_path)), child_(std::move(argv), options(log_path_, std::move(environment))) {}

std::string LoggedProcess::output() const { return read_file(log_path_); }

// Searches the whole log each round, so text written before the call counts too.
bool LoggedProcess::wait_for_output(const std::string& text, std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (output().find(text) != std::string::npos) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
}

}  // namespace telvo::testing
