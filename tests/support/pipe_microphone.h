// A microphone for tests: writes a sine tone into the FIFO of a private
// sound server's pipe source (PrivatePulse's pipe_source), 10 ms at a time
// at the pace a real microphone delivers, until destroyed.
//
//   PrivatePulse pulse({.sinks = {"out"}, .pipe_source = PulsePipeSource{}});
//   PipeMicrophone mic(pulse.pipe_path(), 880, 16000);
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <thread>

namespace telvo::testing {

class PipeMicrophone {
public:
  // `rate` and one channel of signed 16-bit samples, as the pipe source
  // was made.
  PipeMicrophone(const std::filesystem::path& fifo, double frequency, std::uint32_t rate);
  ~PipeMicrophone();
  PipeMicrophone(const PipeMicrophone&) = delete;
  PipeMicrophone& operator=(const PipeMicrophone&) = delete;

private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace telvo::testing
