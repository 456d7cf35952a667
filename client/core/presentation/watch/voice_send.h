// The attendee's own voice while the presenter lets it speak: the
// echo-cancelled microphone thread and the voice encoder, which offers its
// AAC frames to the session's voice frame channel without waiting.
#pragma once

#include "common/channel.h"
#include "presentation/codec/packet.h"
#include "presentation/voice/link.h"
#include "presentation/voice/voice.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>

namespace telvo::presentation::watch {

inline constexpr std::size_t kVoiceFrameChannel = 64;
inline constexpr std::size_t kMicrophoneBlocks = 50;

struct VoiceSend {
  std::chrono::steady_clock::time_point started;
  voice::StopFlag stop;
  std::unique_ptr<voice::VoiceCapture> capture;
  std::thread encoder;
  bool muted = false;
  std::optional<bool> reported_echo;
  std::uint8_t slot = 0;

  bool echo_cancelling() const { return capture && capture->echo_cancelling(); }
};

// Starts the capture and the encoder for speaking slot `slot`.
std::unique_ptr<VoiceSend> start_voice(std::uint8_t slot, common::Sender<codec::CodecPacket> frames,
                                       const voice::VoiceOptions& options = {});
// Raises the stop flag, stops the capture and waits for the encoder.
void stop_voice(VoiceSend& send);

}  // namespace telvo::presentation::watch
