// The voice link between the people of a presentation. Speaking side: the
// thread "voice-encoder" turns the 20 ms PCM blocks of the echo-cancelled
// microphone into AAC frames at 12000 bytes a second and offers them to the
// hub session's voice queue. Listening side: "voice-decoder" decodes each
// sender's frames with a decoder of its own into the per-sender buffers of
// Speakers (and an optional tap), and in the presenter's window
// "voice-player" plays their mix on the default output.
//
// Each thread ends when its stop flag is set, its input channel closes, or
// an error (logged as a warning); nothing restarts it.
#pragma once

#include "common/channel.h"
#include "common/error.h"
#include "presentation/codec/aac.h"
#include "presentation/codec/packet.h"
#include "presentation/voice/block.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace telvo::presentation::audio {
class SourceBuffer;
}
namespace telvo::presentation::speakers {
class Speakers;
}

namespace telvo::presentation::voice {

inline constexpr std::uint32_t kVoiceByteRate = 12000;
// 20 ms of voice at 12000 bytes a second is about 240 bytes; a frame from
// the network beyond this is refused before it reaches a decoder.
inline constexpr std::size_t kMaxVoiceFrameBytes = 8 * 1024;
// The decoder table never holds more than this many senders.
inline constexpr std::size_t kMaxSenderDecoders = 17;

// One voice frame as the hub delivers it: the sender's id (compared as
// exact bytes) and one raw AAC frame.
struct VoiceFrame {
  std::string sender;
  std::vector<std::uint8_t> frame;
};

using StopFlag = std::shared_ptr<std::atomic<bool>>;

// The speaking side's encoder state: times count the frames sent, from 0.
class VoiceEncoder {
public:
  static common::Result<VoiceEncoder> create();
  // Encodes one block; its packets are timed frames-so-far x 10^7 / 48000.
  common::Result<std::vector<codec::CodecPacket>> encode(std::span<const std::uint8_t> block);
  std::int64_t next_time() const;

private:
  explicit VoiceEncoder(codec::AacEncoder encoder) : encoder_(std::move(encoder)) {}
  codec::AacEncoder encoder_;
  std::uint64_t frames_sent_ = 0;
};

// The listening side's decoders, one per sender, all built from the voice
// configuration (every speaker encodes with it).
class DecoderTable {
public:
  static common::Result<DecoderTable> create();
  // The frame's sound as 48 kHz stereo floats. A frame over 8 KiB, or one
  // that does not decode, gives an empty result and leaves the table
  // usable; a sender whose decoder cannot be made is an error. An 18th
  // sender while 17 decoders exist first empties the table.
  common::Result<std::vector<float>> decode(const VoiceFrame& frame);
  std::size_t size() const { return decoders_.size(); }
  bool has(const std::string& sender) const { return decoders_.contains(sender); }

private:
  explicit DecoderTable(std::vector<std::uint8_t> configuration) : configuration_(std::move(configuration)) {}
  std::vector<std::uint8_t> configuration_;
  std::unordered_map<std::string, codec::AacDecoder> decoders_;
};

// The frames the player adds to reach its target: it keeps at most
// min(buffer, 2880) frames (60 ms) queued on the device.
std::size_t top_up_frames(std::size_t buffer_frames, std::size_t queued_frames);

// Thread starts: the join handle, or the system's error.
common::Result<std::thread> spawn_encoder(common::Receiver<PcmBlock> blocks, common::Sender<codec::CodecPacket> queue,
                                          StopFlag stop);
common::Result<std::thread> spawn_decoder(common::Receiver<VoiceFrame> frames,
                                          std::shared_ptr<speakers::Speakers> speakers,
                                          std::shared_ptr<audio::SourceBuffer> tap, StopFlag stop);
common::Result<std::thread> spawn_player(std::shared_ptr<speakers::Speakers> speakers, StopFlag stop);

// The threads' bodies; an error is what ended the thread.
common::Result<void> run_encoder(common::Receiver<PcmBlock>& blocks, const common::Sender<codec::CodecPacket>& queue,
                                 const std::atomic<bool>& stop);
common::Result<void> run_decoder(common::Receiver<VoiceFrame>& frames, speakers::Speakers& speakers,
                                 audio::SourceBuffer* tap, const std::atomic<bool>& stop);
common::Result<void> run_player(speakers::Speakers& speakers, const std::atomic<bool>& stop);

}  // namespace telvo::presentation::voice
