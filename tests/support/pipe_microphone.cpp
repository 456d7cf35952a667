#include "support/pipe_microphone.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <numbers>
#include <vector>

namespace telvo::testing {

PipeMicrophone::PipeMicrophone(const std::filesystem::path& fifo, double frequency, std::uint32_t rate) {
  thread_ = std::thread([this, fifo, frequency, rate] {
    // Never blocking: a full pipe (nobody records) drops the chunk, so the
    // object can always be destroyed.
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    std::vector<std::int16_t> chunk(rate / 100);
    std::uint64_t n = 0;
    auto next = std::chrono::steady_clock::now();
    while (!stop_.load()) {
      for (auto& s : chunk) {
        s = static_cast<std::int16_t>(12000 * std::sin(2 * std::numbers::pi * frequency * static_cast<double>(n++) / rate));
      }
      if (::write(fd, chunk.data(), chunk.size() * sizeof chunk[0]) < 0 && errno != EAGAIN) break;
      next += std::chrono::milliseconds(10);
      std::this_thread::sleep_until(next);  // the signal's own pace
    }
    ::close(fd);
  });
}

PipeMicrophone::~PipeMicrophone() {
  stop_.store(true);
  thread_.join();
}

}  // namespace telvo::testing
