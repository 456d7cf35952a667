// The two ends the echo canceller needs, as 16 kHz mono 16-bit sound: the
// default microphone (near end) and the default output's monitor (far end,
// what the speakers play), and the silent player that keeps the default
// output streaming so its monitor always runs.
#pragma once

#include "common/error.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace telvo::presentation::voice {

class EchoInput {
public:
  virtual ~EchoInput() = default;
  // Appends the samples that arrived from each end; an error when a stream
  // was lost.
  virtual common::Result<void> read(std::vector<std::int16_t>& near_end, std::vector<std::int16_t>& far_end) = 0;
  // The delay between a far-end sample and its echo in the near end, from
  // the streams' latencies (milliseconds).
  virtual int delay_ms() = 0;
};

// Opens both ends on the sound server; "Start echo cancellation" with the
// reason when either cannot be opened.
common::Result<std::unique_ptr<EchoInput>> open_echo_input();

// Plays silence (48 kHz stereo 16-bit) on the default output until `stop`;
// an error when it cannot play.
common::Result<void> run_silent_playback(const std::atomic<bool>& stop);

}  // namespace telvo::presentation::voice
