#include "client_cli/launcher/child_writer.h"

#include "common/log.h"
#include "common/thread_name.h"

#include <spdlog/logger.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace telvo::launcher {

struct QueuedChildInput::State {
  struct Line {
    std::string text;  // with its line feed
    bool state = false;
  };

  int fd = -1;
  int wake = -1;  // eventfd: ends the writer's wait for room in the pipe
  std::mutex mutex;
  std::condition_variable queued;
  std::deque<Line> lines;
  std::size_t written = 0;  // bytes of lines.front() already in the pipe
  std::optional<std::string> failure;
  bool stop = false;
  bool logged = false;
  std::thread writer;

  // Writes what the pipe takes without waiting; a failure is kept.
  void flush(std::unique_lock<std::mutex>&) {
    while (!failure && !lines.empty()) {
      const std::string& text = lines.front().text;
      const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return;
        failure = std::strerror(errno);
        lines.clear();
        written = 0;
        return;
      }
      written += static_cast<std::size_t>(n);
      if (written == text.size()) {
        lines.pop_front();
        written = 0;
      }
    }
  }

  common::Result<void> add(std::string_view line, bool is_state) {
    std::unique_lock lock(mutex);
    if (failure) return common::fail(*failure);
    if (is_state) {
      // A waiting state line is out of date; one partly written must end.
      const auto from = lines.begin() + (written > 0 ? 1 : 0);
      lines.erase(std::remove_if(from, lines.end(), [](const Line& l) { return l.state; }), lines.end());
    } else if (std::count_if(lines.begin(), lines.end(), [](const Line& l) { return !l.state; }) >=
               static_cast<std::ptrdiff_t>(kMaxQueuedCommandLines)) {
      if (!std::exchange(logged, true))
        common::log::logger("telvo_cli")->warn("A presentation child stopped reading its input");
      return common::fail(kChildNotReading);
    }
    std::string text;
    text.reserve(line.size() + 1);
    text.append(line);
    text.push_back('\n');
    lines.push_back({std::move(text), is_state});
    flush(lock);
    if (failure) return common::fail(*failure);
    if (!lines.empty()) queued.notify_one();
    return {};
  }

  // The writer thread: waits for lines, then for room in the pipe.
  void run() {
    common::set_current_thread_name("child-input");
    std::unique_lock lock(mutex);
    for (;;) {
      queued.wait(lock, [&] { return stop || (!lines.empty() && !failure); });
      if (stop) return;
      flush(lock);
      if (lines.empty() || failure) continue;
      lock.unlock();
      pollfd fds[2] = {{fd, POLLOUT, 0}, {wake, POLLIN, 0}};
      // Without an eventfd the wait is cut short, so that stop is seen.
      while (::poll(fds, 2, wake >= 0 ? -1 : 200) < 0 && errno == EINTR) {
      }
      lock.lock();
    }
  }
};

QueuedChildInput::QueuedChildInput(int fd) : state_(std::make_shared<State>()) {
  state_->fd = fd;
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  state_->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  state_->writer = std::thread([s = state_.get()] { s->run(); });
}

QueuedChildInput::~QueuedChildInput() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stop = true;
  }
  state_->queued.notify_one();
  const std::uint64_t one = 1;
  (void)!::write(state_->wake, &one, sizeof one);
  state_->writer.join();
  ::close(state_->wake);
  ::close(state_->fd);
}

common::Result<void> QueuedChildInput::write_line(std::string_view line) { return state_->add(line, false); }

common::Result<void> QueuedChildInput::write_state_line(std::string_view line) { return state_->add(line, true); }

}  // namespace telvo::launcher
