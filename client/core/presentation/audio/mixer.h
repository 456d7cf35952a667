// The capture mixer: pulls fixed-size blocks out of live capture buffers
// (system sound, microphone), keeps each buffer's backlog bounded, applies a
// gain or mute per input, adds the inputs and soft-limits the sum.
// Called on the recorder's and the voice thread's audio ticks.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace telvo::presentation::audio {

class SourceBuffer;

// Frame counts (one frame = one left/right pair). Every caller passes
// {12000, 2880}: 250 ms and 60 ms at 48 kHz.
struct MixerLimits {
  std::size_t high_water_frames = 12000;
  std::size_t keep_frames = 2880;
};

struct MixInput {
  std::shared_ptr<SourceBuffer> buffer;
  float gain = 1.0f;
  bool muted = false;
};

// Fills `out` with 2 x `frames` samples mixed from `inputs` (in order, one
// buffer lock at a time). An input holding more than high_water_frames is
// first cut back to its newest keep_frames; an input holding less than the
// block contributes what it has. A muted input is read and emptied but adds
// silence. When `tracks` is given, track i (for the inputs it covers)
// receives input i's own contribution, soft-limited per input; the sum in
// `out` is soft-limited once after all inputs.
void mix(const MixerLimits& limits, const std::vector<MixInput>& inputs, std::size_t frames,
         std::vector<float>& out, std::vector<std::vector<float>>* tracks = nullptr);

}  // namespace telvo::presentation::audio
