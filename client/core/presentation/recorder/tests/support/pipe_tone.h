// A microphone for tests: writes a 16 kHz mono tone into a private sound
// server's pipe source at the pace a microphone would deliver it.
#pragma once

#include <atomic>
#include <filesystem>
#include <thread>

namespace telvo::presentation::recorder::testing {

class PipeTone {
public:
  PipeTone(const std::filesystem::path& fifo, double frequency);
  ~PipeTone();
  PipeTone(const PipeTone&) = delete;
  PipeTone& operator=(const PipeTone&) = delete;

private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace telvo::presentation::recorder::testing
