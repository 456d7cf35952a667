// An output device for tests: drains the FIFO of a private sound server's
// pipe sink (PrivatePulse's pipe_sinks) at the pace a real sound card plays,
// 10 ms at a time, and keeps what it heard. A pipe sink plays only as fast
// as its FIFO is read, so the server sees a device with a fixed latency, as
// Bluetooth outputs and sound cards without timer scheduling are.
//
//   PrivatePulse pulse({.sinks = {}, .pipe_sinks = {PulsePipeSink{}}});
//   PipeSpeaker speaker(pulse.pipe_sink_path("pipe_out"), PulsePipeSink{});
//   auto sound = speaker.newest(9600);  // the last 200 ms, stereo floats
#pragma once

#include "support/private_pulse.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

namespace telvo::testing {

// Outputs of several formats with a fixed latency: stereo and mono, 16-bit
// and float, 48 and 44.1 kHz. The server's own start threshold on the float
// and the mono one lies above 60 ms.
std::vector<PulsePipeSink> fixed_latency_sinks();

class PipeSpeaker {
public:
  PipeSpeaker(const std::filesystem::path& fifo, PulsePipeSink format);
  ~PipeSpeaker();
  PipeSpeaker(const PipeSpeaker&) = delete;
  PipeSpeaker& operator=(const PipeSpeaker&) = delete;

  bool opened() const { return opened_.load(); }
  // The newest `frames` frames heard (fewer when less was heard), as
  // interleaved stereo floats in -1..1 (a mono sink's sample is given on
  // both channels).
  std::vector<float> newest(std::size_t frames) const;
  // Frames heard since the start.
  std::uint64_t frames_heard() const { return heard_.load(); }

private:
  void append(const std::uint8_t* bytes, std::size_t count);

  PulsePipeSink format_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> opened_{false};
  std::atomic<std::uint64_t> heard_{0};
  mutable std::mutex mutex_;
  std::deque<float> stereo_;  // at most 2 s
  std::vector<std::uint8_t> partial_;  // a frame cut by a short read
  std::thread thread_;
};

}  // namespace telvo::testing
