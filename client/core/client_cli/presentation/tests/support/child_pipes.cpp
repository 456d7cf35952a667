#include "child_pipes.h"

#include "support/test_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <stdexcept>

namespace telvo::presentation::testing {

Pipe::Pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  read_fd = fds[0];
  write_fd = fds[1];
}

void Pipe::write(std::string_view text) const {
  if (::write(write_fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    throw std::runtime_error("short write");
  }
}

void Pipe::close_write() {
  ::close(write_fd);
  write_fd = -1;
}

struct Output::State {
  Pipe pipe;
  std::mutex mutex;
  std::vector<std::string> lines;
};

Output::Output() : state_(std::make_shared<State>()) {
  std::thread([state = state_] {
    LineReader r(state->pipe.read_fd);
    while (auto line = r.next(1 << 20)) {
      if (!*line) break;
      std::lock_guard lock(state->mutex);
      state->lines.push_back(std::move(**line));
    }
  }).detach();
}

// The write end stays open (a child's thread may still hold it), so the
// collector ends with the program; it keeps its state alive.
Output::~Output() = default;

int Output::fd() const { return state_->pipe.write_fd; }

std::vector<std::string> Output::lines() const {
  std::lock_guard lock(state_->mutex);
  return state_->lines;
}

bool Output::wait_for_lines(std::size_t n) const {
  return telvo::testing::wait_until([&] { return lines().size() >= n; });
}

}  // namespace telvo::presentation::testing
