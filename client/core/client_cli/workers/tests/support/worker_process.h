// A worker child under test: started with spawn_worker, its output read on
// a thread of its own, ended (SIGKILL) when the test drops it.
#pragma once

#include "client_cli/workers/spawn.h"

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace telvo::testing {

class WorkerProcess {
public:
  WorkerProcess(const std::string& program, const std::string& role, std::vector<std::string> environment = {});
  ~WorkerProcess();

  void write(const std::string& bytes);
  void close_input();
  // Everything the child wrote so far.
  std::string output();
  // Polls the output until it holds `text`.
  bool wait_for_output(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(30));
  // The exit code, 128 + the signal, or -1 when it still runs after `limit`;
  // the output is complete once this returned an exit code.
  int wait(std::chrono::milliseconds limit = std::chrono::seconds(60));
  bool started() const { return child_.pid > 0; }

private:
  launcher::WorkerChild child_;
  std::mutex mutex_;
  std::string output_;
  std::thread reader_;
  int status_ = -1;
};

}  // namespace telvo::testing
