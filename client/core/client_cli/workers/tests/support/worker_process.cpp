#include "client_cli/workers/tests/support/worker_process.h"

#include <csignal>

#include <sys/wait.h>
#include <unistd.h>

namespace telvo::testing {

WorkerProcess::WorkerProcess(const std::string& program, const std::string& role,
                             std::vector<std::string> environment) {
  ::signal(SIGPIPE, SIG_IGN);
  environment.push_back("NO_COLOR=1");
  auto child = launcher::spawn_worker(program, role, environment);
  if (!child) return;
  child_ = *child;
  reader_ = std::thread([this] {
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(child_.output, buffer, sizeof buffer);
      if (n <= 0) return;
      std::lock_guard lock(mutex_);
      output_.append(buffer, static_cast<std::size_t>(n));
    }
  });
}

WorkerProcess::~WorkerProcess() {
  if (child_.pid > 0 && status_ < 0) {
    ::kill(child_.pid, SIGKILL);
    int status = 0;
    ::waitpid(child_.pid, &status, 0);
  }
  close_input();
  if (reader_.joinable()) reader_.join();
  if (child_.output >= 0) ::close(child_.output);
}

void WorkerProcess::write(const std::string& bytes) {
  if (child_.input >= 0) (void)launcher::write_all(child_.input, bytes);
}

void WorkerProcess::close_input() {
  if (child_.input >= 0) ::close(child_.input);
  child_.input = -1;
}

std::string WorkerProcess::output() {
  std::lock_guard lock(mutex_);
  return output_;
}

bool WorkerProcess::wait_for_output(const std::string& text, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (output().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return output().find(text) != std::string::npos;
}

int WorkerProcess::wait(std::chrono::milliseconds limit) {
  if (status_ >= 0) return status_;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(child_.pid, &status, WNOHANG);
    if (r == child_.pid) {
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      if (reader_.joinable()) reader_.join();
      return status_;
    }
    if (r < 0 || std::chrono::steady_clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace telvo::testing
