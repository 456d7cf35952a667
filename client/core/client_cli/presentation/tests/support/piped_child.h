// A built child program for the presentation tests, with its standard
// input and output on pipes: lines written to it, its output read until a
// text shows or it ends, and its exit code.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace telvo::presentation::testing {

// A child with its standard input and output on pipes; standard error
// joins standard output.
class Child {
public:
  Child(const std::vector<std::string>& args, const std::vector<std::string>& extra_env) {
    int in[2], out[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string entry(*e);
      bool replaced = false;
      for (const auto& x : extra_env) replaced = replaced || entry.starts_with(x.substr(0, x.find('=') + 1));
      if (!replaced && !entry.starts_with("DISPLAY=")) env.push_back(entry);
    }
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    std::vector<char*> envp, argv;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> owned = args;
    for (auto& a : owned) argv.push_back(a.data());
    argv.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }
  ~Child() {
    if (pid_ > 0 && code_ < 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    close_input();
    if (out_ >= 0) ::close(out_);
  }
  // A child that has gone fails the write (EPIPE) instead of ending the
  // test program with SIGPIPE, so that the test can still say what the
  // child printed and how it ended.
  void write(const std::string& text) {
    ::signal(SIGPIPE, SIG_IGN);
    ASSERT_EQ(::write(in_, text.data(), text.size()), ssize_t(text.size())) << "the child's input is closed";
  }
  void close_input() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
  }
  // Reads the output until the child ends or `limit` passes; its exit code,
  // -1 when it still runs.
  int wait(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (out_ >= 0 && std::chrono::steady_clock::now() < until) read_some();
    int status = 0;
    while (std::chrono::steady_clock::now() < until || out_ < 0) {
      const pid_t r = ::waitpid(pid_, &status, out_ < 0 ? 0 : WNOHANG);
      if (r == pid_) {
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return code_;
      }
      if (out_ < 0) break;
      std::this_thread::yield();
    }
    return -1;
  }
  // Reads the output until it holds `text` or `limit` passes.
  bool wait_for_output(const std::string& text, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (output_.find(text) == std::string::npos) {
      if (out_ < 0 || std::chrono::steady_clock::now() >= until) return false;
      read_some();
    }
    return true;
  }
  // Reads the output until it holds `text` `count` times or `limit` passes.
  bool wait_for_count(const std::string& text, std::size_t count, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (occurrences(text) < count) {
      if (out_ < 0 || std::chrono::steady_clock::now() >= until) return false;
      read_some();
    }
    return true;
  }
  // How many times the output holds `text`.
  std::size_t occurrences(const std::string& text) const {
    std::size_t n = 0;
    for (auto at = output_.find(text); at != std::string::npos; at = output_.find(text, at + text.size())) ++n;
    return n;
  }
  const std::string& output() const { return output_; }
  pid_t pid() const { return pid_; }

private:
  // Waits up to 100 ms for output and appends what came; at its end the
  // output is closed.
  void read_some() {
    pollfd p{out_, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) return;
    char buffer[4096];
    const ssize_t n = ::read(out_, buffer, sizeof buffer);
    if (n <= 0) {
      ::close(out_);
      out_ = -1;
      return;
    }
    output_.append(buffer, static_cast<std::size_t>(n));
  }

  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  int code_ = -1;
  std::string output_;
};

}  // namespace telvo::presentation::testing
