// The attendee's binary messages: the session keys it holds (the two of the
// largest epochs), the presenter's sealed frames opened and handed to the
// decoder, frames held back until their key arrives, and other attendees'
// relayed voices handed to the voice decoder.
//
// Held-back frames are bounded by count (400) and by bytes (64 MiB); a frame
// whose epoch is older than the oldest key held can never open and is
// dropped at once (nothing is dropped for its epoch while no key is held).
// Everything is offered without waiting: a full channel (512 items or 64 MiB
// of media waiting) drops the item.
#pragma once

#include "common/channel.h"
#include "presentation/crypto/keys.h"
#include "presentation/voice/link.h"
#include "presentation/watch/shared.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <span>
#include <vector>

namespace telvo::presentation::watch {

inline constexpr std::size_t kMaxSessionKeys = 2;
inline constexpr std::size_t kMaxPendingFrames = 400;
inline constexpr std::size_t kMaxPendingBytes = 64u * 1024 * 1024;
inline constexpr std::size_t kRelayedVoiceChannel = 256;

// Opens one plain frame with `key` and offers what it carries to the
// decoder; a frame that does not open, a kind-4 frame and an invalid stream
// configuration are dropped. Once a video unit has found the channel full
// (`video_gap` set), the video units after it are dropped too until a key
// frame gets through: the decoder could not decode them.
void dispatch_frame(const crypto::SessionKey& key, std::span<const std::uint8_t> frame,
                    const common::Sender<DecoderInput>& decoder, bool& video_gap);

class FrameRouter {
public:
  FrameRouter(common::Sender<DecoderInput> decoder, common::Sender<voice::VoiceFrame> voices);

  // Stores a delivered key (replacing one of the same epoch), keeps the two
  // of the largest epochs, then goes through the held-back frames oldest
  // first.
  void add_key(const crypto::SessionKey& key);
  // One binary message from the hub.
  void on_binary(std::span<const std::uint8_t> message);

  const crypto::SessionKey* key_of(std::uint32_t epoch) const;
  // The key of the largest epoch; null while none is held.
  const crypto::SessionKey* newest_key() const;
  std::size_t key_count() const { return keys_.size(); }
  std::size_t pending_count() const { return pending_.size(); }
  std::size_t pending_bytes() const { return pending_bytes_; }

  // Drops the senders (the channels see the end of this session).
  void close();

private:
  void on_relayed(std::string_view sender, std::span<const std::uint8_t> frame);
  // Holds a frame back, or drops it when its epoch is past hope or the
  // pending queue is full.
  void hold(std::vector<std::uint8_t> frame, std::uint32_t epoch);

  common::Sender<DecoderInput> decoder_;
  common::Sender<voice::VoiceFrame> voices_;
  std::map<std::uint32_t, crypto::SessionKey> keys_;
  std::deque<std::vector<std::uint8_t>> pending_;
  std::size_t pending_bytes_ = 0;
  bool video_gap_ = false;
};

}  // namespace telvo::presentation::watch
