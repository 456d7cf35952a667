// Starting a worker child: its standard streams are the pipes (and the null
// device), and no other descriptor of the parent reaches it.
#include "client_cli/workers/spawn.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <sstream>
#include <string>

namespace telvo::launcher {
namespace {

std::string read_all(int fd) {
  std::string out;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

TEST(SpawnWorker, TheChildGetsNoOtherDescriptorOfTheParent) {
  // Descriptors the parent holds without close-on-exec, as a library might.
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const int leaked[] = {::dup2(pipe_fds[0], 100), ::dup2(pipe_fds[1], 101), ::open("/dev/null", O_RDONLY)};
  for (int fd : leaked) ASSERT_GE(fd, 3);

  // ls lists the descriptors the child holds (and the one it opens to read
  // the folder).
  auto child = spawn_worker("/bin/ls", "/proc/self/fd", {});
  ASSERT_TRUE(child) << child.error().message();
  ::close(child->input);
  std::istringstream listing(read_all(child->output));
  ::close(child->output);
  int status = 0;
  ASSERT_EQ(::waitpid(child->pid, &status, 0), child->pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::set<int> held;
  for (std::string name; listing >> name;) held.insert(std::stoi(name));
  for (int fd : {0, 1, 2}) EXPECT_TRUE(held.contains(fd)) << fd;
  for (int fd : leaked) EXPECT_FALSE(held.contains(fd)) << "descriptor " << fd << " reached the child";
  EXPECT_LE(held.size(), 4u);  // 0, 1, 2 and ls's own folder descriptor

  for (int fd : leaked) ::close(fd);
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
}

TEST(SpawnWorker, EnvironmentEntriesReplaceTheParents) {
  ::setenv("TELVO_SPAWN_PROBE", "parent", 1);
  auto child = spawn_worker("/usr/bin/env", "-0", {"TELVO_SPAWN_PROBE=child", "TELVO_SPAWN_ADDED=1"});
  ASSERT_TRUE(child) << child.error().message();
  ::close(child->input);
  const std::string text = read_all(child->output);
  ::close(child->output);
  ::waitpid(child->pid, nullptr, 0);
  ::unsetenv("TELVO_SPAWN_PROBE");
  std::set<std::string> entries;
  for (std::size_t at = 0; at < text.size();) {
    const auto end = text.find('\0', at);
    entries.insert(text.substr(at, end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  EXPECT_TRUE(entries.contains("TELVO_SPAWN_PROBE=child"));
  EXPECT_FALSE(entries.contains("TELVO_SPAWN_PROBE=parent"));
  EXPECT_TRUE(entries.contains("TELVO_SPAWN_ADDED=1"));
}

}  // namespace
}  // namespace telvo::launcher
