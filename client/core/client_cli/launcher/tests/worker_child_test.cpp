#include "client_cli/launcher/worker_child.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>

namespace telvo::launcher {
namespace {

// A pipe whose write end got `text` and was closed; its read end.
int pipe_with(const std::string& text) {
  int fds[2];
  EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  EXPECT_EQ(::write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(fds[1]);
  return fds[0];
}

TEST(WorkerChildTest, FirstLineOnly) {
  const std::pair<std::string, std::string> cases[] = {
      {"Hosting on 0.0.0.0:9000\nCannot start host: late\n", "Hosting on 0.0.0.0:9000"},
      {"no line feed", "no line feed"},
      {"", ""},
      {"\nsecond", ""},
  };
  for (const auto& [text, line] : cases) {
    int fd = pipe_with(text);
    auto got = read_first_line(fd);
    ASSERT_TRUE(got) << text;
    EXPECT_EQ(*got, line);
    drain_and_close(fd);
  }
}

TEST(WorkerChildTest, ReadAllKeepsItsLimit) {
  auto all = read_all(pipe_with("{\"history\":null}"), 64);
  ASSERT_TRUE(all);
  EXPECT_EQ(*all, "{\"history\":null}");
  auto big = read_all(pipe_with(std::string(65, 'x')), 64);
  ASSERT_FALSE(big);
}

TEST(WorkerChildTest, InputWritesLinesAndClosesWhenDropped) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  {
    PipeInput input(fds[1]);
    ASSERT_TRUE(input.write_line(R"({"bind":"0.0.0.0:7070"})"));
  }
  // The end of input arrives once the handle is gone.
  auto all = read_all(fds[0], 1024);
  ASSERT_TRUE(all);
  EXPECT_EQ(*all, "{\"bind\":\"0.0.0.0:7070\"}\n");
}

TEST(WorkerChildTest, ExitCodes) {
  for (int code : {0, 3}) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) ::_exit(code);
    auto got = wait_child(pid);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, code);
  }
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::pause();
    ::_exit(0);
  }
  kill_child(pid);
  auto killed = wait_child(pid);
  ASSERT_TRUE(killed);
  EXPECT_NE(*killed, 0);
}

}  // namespace
}  // namespace telvo::launcher
