#include "client_cli/workers/spawn.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

extern char** environ;

namespace telvo::launcher {

namespace {

struct Fds {
  int fds[2] = {-1, -1};
  ~Fds() {
    for (int fd : fds) {
      if (fd >= 0) ::close(fd);
    }
  }
  int take(int i) {
    int fd = fds[i];
    fds[i] = -1;
    return fd;
  }
};

}  // namespace

common::Result<WorkerChild> spawn_worker(const std::filesystem::path& program, const std::string& role,
                                         const std::vector<std::string>& environment) {
  Fds in, out;
  // Close-on-exec on both ends: only the duplicates made for the child as
  // its descriptors 0 and 1 survive the exec.
  if (::pipe2(in.fds, O_CLOEXEC) != 0 || ::pipe2(out.fds, O_CLOEXEC) != 0) {
    return common::fail(common::errno_text(errno));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in.fds[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out.fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // Every other descriptor of the parent closes in the child, also those
  // opened without close-on-exec (by libraries, or while another thread
  // was between open and fcntl).
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view entry(*e);
    const auto name = entry.substr(0, entry.find('=') + 1);
    bool replaced = false;
    for (const auto& added : environment) replaced = replaced || added.starts_with(name);
    if (!replaced) env_text.emplace_back(entry);
  }
  env_text.insert(env_text.end(), environment.begin(), environment.end());
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program_text = program.string();
  std::string role_text = role;
  char* argv[] = {program_text.data(), role_text.data(), nullptr};

  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, program_text.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return common::fail(common::errno_text(rc));
  return WorkerChild{pid, in.take(1), out.take(0)};
}

common::Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return common::fail(common::errno_text(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace telvo::launcher
