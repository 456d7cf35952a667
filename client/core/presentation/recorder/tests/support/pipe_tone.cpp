/*
 * Writes a sine tone into a FIFO from its own thread until the destructor sets stop_ and joins.
 */
#include "presentation/recorder/tests/support/pipe_tone.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace telvo::presentation::recorder::testing {

PipeTone::PipeTone(const std::filesystem::path& fifo, double frequency) {
  thread_ = std::thread([this, fifo, frequency] {
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    std::vector<std::int16_t> chunk(160);
    std::size_t n = 0;
    auto next = std::chrono::steady_clock::now();
    while (!stop_.load()) {
      // n runs on from chunk to chunk, so the wave has no jump between them.
      for (auto& s : chunk) {
        s = static_cast<std::int16_t>(12000 *
                                      std::sin(2 * std::numbers::pi * frequency * static_cast<double>(n++) / 16000));
      }
      if (::write(fd, chunk.data(), chunk.size() * 2) < 0) break;
      // 160 samples at 16000 a second last 10 ms. Counting from the last due time keeps small
      // delays from adding up.
      next += std::chrono::milliseconds(10);
      std::this_thread::sleep_until(next);  // the signal's own pace
    }
    ::close(fd);
  });
}

PipeTone::~PipeTone() {
  stop_.store(true);
  thread_.join();
}

}  // namespace telvo::presentation::recorder::testing
