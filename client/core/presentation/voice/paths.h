// Inside the voice thread: its body, the echo-cancelled path, the fallback
// and the sample conversion they share. Only the voice module's sources
// and tests include this; callers use voice.h.
#pragma once

#include "presentation/voice/echo_canceller.h"
#include "presentation/voice/echo_input.h"
#include "presentation/voice/upsampler.h"
#include "presentation/voice/voice.h"
#include "presentation/voice/voice_clock.h"

#include <atomic>
#include <cstdint>

namespace telvo::presentation::voice {

// The thread's body.
void run_voice(const BlockSender& blocks, const std::atomic<bool>& stop, std::atomic<bool>& echo_cancelling,
               const VoiceOptions& options);

// The echo-cancelled path: a tick every 10 ms until `stop` (success) or a
// failure, which the caller answers with the fallback.
common::Result<void> run_echo_path(EchoInput& input, EchoProcessor& processor, VoiceClock& clock,
                                   const BlockSender& blocks, const std::atomic<bool>& stop,
                                   std::atomic<bool>& echo_cancelling);

// The plain default microphone, mixed into blocks on a clock that starts
// 60 ms after the call: one block for every 20 ms elapsed, until `stop`.
void run_fallback(VoiceClock& clock, const BlockSender& blocks, const std::atomic<bool>& stop,
                  const audio::CaptureOptions& microphone);

// A mixed float sample as 16-bit PCM: clamped to [-1, 1], times 32767,
// rounded half away from zero.
std::int16_t to_pcm16(float sample);

}  // namespace telvo::presentation::voice
