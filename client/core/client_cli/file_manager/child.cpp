// The file-window child: started with the session URL on its input,
// raised with "focus" lines, reaped when it exits, killed with the session.
#include "client_cli/file_manager/api.h"
#include "runtime/files/files.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

extern char** environ;

namespace telvo::file_browser {
namespace {

constexpr const char* kSelf = "/proc/self/exe";

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

common::Result<void> write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return common::fail(common::errno_text(errno));
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Exited (and waited for), still running, or the query failed.
enum class ChildState { Exited, Running };

common::Result<ChildState> poll_child(pid_t pid) {
  int status = 0;
  for (;;) {
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return ChildState::Exited;
    if (r == 0) return ChildState::Running;
    if (errno == EINTR) continue;
    // ECHILD: someone else reaped it; it is gone either way.
    if (errno == ECHILD) return ChildState::Exited;
    return common::fail(common::errno_text(errno));
  }
}

void kill_and_wait(FileWindowChild& child) {
  if (child.pid > 0) {
    ::kill(child.pid, SIGKILL);
    int status = 0;
    while (::waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  close_fd(child.input);
  child.pid = -1;
}

common::Result<std::vector<std::string>> default_command() {
  char buffer[PATH_MAX];
  ssize_t n = ::readlink(kSelf, buffer, sizeof buffer - 1);
  if (n < 0) return common::fail(common::errno_text(errno));
  return std::vector<std::string>{std::string(buffer, static_cast<std::size_t>(n)), "file-window"};
}

// Starts the window with a new pipe as its standard input; the parent's
// end is close-on-exec, so no other child holds it open.
common::Result<FileWindowChild> spawn_window(const std::vector<std::string>& command, bool self) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return common::fail(common::errno_text(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
  // Not the session's standard output: a session worker's is the pipe that
  // carries its outcome to the launcher, which the window must neither
  // write to nor hold open.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  // The window gets its standard streams and nothing else of the session
  // (its connection to the Host, the API's sockets, other pipes).
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  std::vector<char*> argv;
  for (const auto& a : command) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, self ? kSelf : command[0].c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[0]);
  if (rc != 0) {
    ::close(fds[1]);
    return common::fail(common::errno_text(rc));
  }
  return FileWindowChild{pid, fds[1]};
}

}  // namespace

void ignore_broken_pipes() { ::signal(SIGPIPE, SIG_IGN); }

void reap_file_window(FileApiServer& server) {
  std::lock_guard lock(server.child_mutex);
  if (!server.child) return;
  auto state = poll_child(server.child->pid);
  if (!state || *state == ChildState::Running) return;  // a failed query: the next reap tries again
  if (server.files) files::post_command(*server.files, files::FileCommand::Cancel{});
  close_fd(server.child->input);
  server.child.reset();
}

common::Result<void> open_file_window(FileApiServer& server) {
  reap_file_window(server);
  std::lock_guard lock(server.child_mutex);
  if (server.child) {
    auto state = poll_child(server.child->pid);
    if (!state) return std::unexpected(state.error());
    if (*state == ChildState::Running) {
      if (server.child->input < 0) return common::fail("Desktop input closed");
      return write_all(server.child->input, "focus\n");
    }
  }
  const bool self = server.window_command.empty();
  std::vector<std::string> command;
  if (self) {
    auto found = default_command();
    if (!found) return std::unexpected(found.error());
    command = std::move(*found);
  } else {
    command = server.window_command;
  }
  auto started = spawn_window(command, self);
  if (!started) return std::unexpected(started.error());
  if (started->input < 0) {
    kill_and_wait(*started);
    return common::fail("Desktop input unavailable");
  }
  if (auto written = write_all(started->input, server.url + "\n"); !written) {
    kill_and_wait(*started);
    return written;
  }
  if (server.child) close_fd(server.child->input);  // the earlier child has exited
  server.child = *started;
  return {};
}

void kill_file_window(FileApiServer& server) {
  std::lock_guard lock(server.child_mutex);
  if (!server.child) return;
  kill_and_wait(*server.child);
  server.child.reset();
}

}  // namespace telvo::file_browser
