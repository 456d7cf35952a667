// Pipes for the presentation children's tests: ends that stay open for the
// whole test program (a detached thread of a child may still hold one), and
// an output collector that gathers the lines printed on a pipe.
#pragma once

#include "client_cli/presentation/line_reader.h"

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace telvo::presentation::testing {

struct Pipe {
  Pipe();
  void write(std::string_view text) const;
  void close_write();
  int read_fd = -1;
  int write_fd = -1;
};

class Output {
public:
  Output();
  ~Output();
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
  int fd() const;
  std::vector<std::string> lines() const;
  bool wait_for_lines(std::size_t n) const;

  struct State;

private:
  std::shared_ptr<State> state_;
};

}  // namespace telvo::presentation::testing
