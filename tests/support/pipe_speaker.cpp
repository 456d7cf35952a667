/*
 * Plays the part of a sound card: a thread opens the sink's FIFO, reads it at a fixed pace and
 * hands the bytes to append(), which stores them as stereo floats under the mutex. newest() copies
 * from that store under the same mutex, while the flags and the frame count are atomics. partial_
 * is used by the reader thread alone, so it needs no lock.
 */
#include "support/pipe_speaker.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace telvo::testing {
namespace {

// Counted in frames, so stereo_ keeps up to twice as many floats, 192000.
constexpr std::size_t kKeptFrames = 2 * 48000;

}  // namespace

std::vector<PulsePipeSink> fixed_latency_sinks() {
  return {{"s16_stereo", "s16le", 48000, 2},
          {"float_stereo", "float32le", 48000, 2},
          {"s16_mono", "s16le", 48000, 1},
          {"s16_44k", "s16le", 44100, 2}};
}

PipeSpeaker::PipeSpeaker(const std::filesystem::path& fifo, PulsePipeSink format) : format_(std::move(format)) {
  thread_ = std::thread([this, fifo] {
    // Never blocking, so the object can always be destroyed. The server
    // makes the FIFO when it loads the sink, which may come after its
    // socket accepts clients: opened once it exists.
    int fd = -1;
    while (!stop_.load() && (fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) < 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (fd < 0) return;
    opened_.store(true);
    const std::size_t sample_bytes = format_.format == "float32le" ? 4 : 2;
    const std::size_t frame_bytes = sample_bytes * format_.channels;
    const std::size_t tick_frames = format_.rate / 100;
    std::vector<std::uint8_t> chunk;
    // What the card may still take: one tick per 10 ms, and at most two
    // ticks owed, so a server that fell behind is not drained faster than
    // real time afterwards.
    std::size_t owed = 0;
    auto next = std::chrono::steady_clock::now();
    while (!stop_.load()) {
      // At 48000 Hz a tick is 480 frames: when the first read gets nothing, the second asks for
      // 960, and so does the third.
      owed = std::min(owed + tick_frames, 2 * tick_frames);
      chunk.resize(owed * frame_bytes);
      const ssize_t got = ::read(fd, chunk.data(), chunk.size());
      // Zero means that no process has the FIFO open for writing; like EAGAIN it leaves the debt
      // standing until the next tick.
      if (got > 0) {
        append(chunk.data(), static_cast<std::size_t>(got));
        owed -= std::min(owed, static_cast<std::size_t>(got) / frame_bytes);
      } else if (got < 0 && errno != EAGAIN && errno != EINTR) {
        break;
      }
      next += std::chrono::milliseconds(10);
      std::this_thread::sleep_until(next);
    }
    ::close(fd);
  });
}

PipeSpeaker::~PipeSpeaker() {
  stop_.store(true);
  thread_.join();
}

void PipeSpeaker::append(const std::uint8_t* bytes, std::size_t count) {
  const bool is_float = format_.format == "float32le";
  const std::size_t sample_bytes = is_float ? 4 : 2;
  const std::size_t frame_bytes = sample_bytes * format_.channels;
  partial_.insert(partial_.end(), bytes, bytes + count);
  const std::size_t frames = partial_.size() / frame_bytes;
  std::lock_guard lock(mutex_);
  for (std::size_t f = 0; f < frames; ++f) {
    float channel[2] = {0, 0};
    for (std::size_t c = 0; c < format_.channels && c < 2; ++c) {
      const std::uint8_t* at = partial_.data() + f * frame_bytes + c * sample_bytes;
      if (is_float) {
        std::memcpy(&channel[c], at, 4);
      } else {
        // Little-endian: the bytes 0x00 0x40 make 16384, which becomes 0.5.
        const auto s = static_cast<std::int16_t>(at[0] | (at[1] << 8));
        channel[c] = static_cast<float>(s) / 32768.0f;
      }
    }
    if (format_.channels == 1) channel[1] = channel[0];
    stereo_.push_back(channel[0]);
    stereo_.push_back(channel[1]);
  }
  partial_.erase(partial_.begin(), partial_.begin() + static_cast<std::ptrdiff_t>(frames * frame_bytes));
  // Drops the oldest samples, in whole frames because both sizes are even.
  if (stereo_.size() > 2 * kKeptFrames) stereo_.erase(stereo_.begin(), stereo_.end() - 2 * kKeptFrames);
  heard_.fetch_add(frames);
}

std::vector<float> PipeSpeaker::newest(std::size_t frames) const {
  std::lock_guard lock(mutex_);
  // Samples are added in pairs under the lock, so an even count from the end starts on a left
  // sample.
  const std::size_t n = std::min(stereo_.size(), 2 * frames);
  return {stereo_.end() - static_cast<std::ptrdiff_t>(n), stereo_.end()};
}

}  // namespace telvo::testing
