// Sealed media frames, one per binary hub message. All integers big-endian:
//
//   0  version 1 | 1 kind | 2 flags (bit 0 key frame) | 3 epoch (4)
//   7  counter (8) | 15 media time (8, 100 ns) | 23 ciphertext (n) | tag (16)
//
// The nonce is bytes 3 to 14 (epoch, counter); the whole 23-byte header is
// the additional data. Frames an attendee sends reach others behind the
// service's relay prefix: 2, n (1..255), n bytes of the sender's id.
//
// Every holder of the session key can seal frames: attendees could forge
// the presenter's pictures and sound. The seal keeps them from the service,
// not from the attendees.
#pragma once

#include "common/error.h"
#include "presentation/crypto/keys.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace telvo::presentation::crypto {

enum class FrameKind : std::uint8_t { Video = 1, Audio = 2, Config = 3, Voice = 4 };

inline constexpr std::size_t kFrameHeaderBytes = 23;
inline constexpr std::size_t kFrameOverhead = kFrameHeaderBytes + kTagBytes;

struct FrameHeader {
  FrameKind kind = FrameKind::Video;
  bool key_frame = false;
  std::uint64_t counter = 0;
  std::uint64_t media_time = 0;
};

struct OpenedFrame {
  FrameKind kind = FrameKind::Video;
  bool key_frame = false;
  std::uint32_t epoch = 0;
  std::uint64_t counter = 0;
  std::uint64_t media_time = 0;
  std::vector<std::uint8_t> payload;
};

// The 23 header bytes of a frame sealed under `epoch`.
std::array<std::uint8_t, kFrameHeaderBytes> frame_header_bytes(const FrameHeader& header, std::uint32_t epoch);
// Fails with "Cannot seal frame".
common::Result<std::vector<std::uint8_t>> seal_frame(const SessionKey& key, const FrameHeader& header,
                                                     std::span<const std::uint8_t> payload);
// Fails with "Malformed presentation frame", "Frame is from another key
// epoch" or "Frame failed authentication", checked in that order.
common::Result<OpenedFrame> open_frame(const SessionKey& key, std::span<const std::uint8_t> frame);
// open_frame with the presenter's previous key; nothing without a key or on
// any failure.
std::optional<OpenedFrame> try_open_frame(const std::optional<SessionKey>& previous,
                                          std::span<const std::uint8_t> frame);

// The epoch a frame claims, when it has a whole header.
std::optional<std::uint32_t> frame_epoch(std::span<const std::uint8_t> frame);

struct RelayedFrame {
  std::string_view sender;
  std::span<const std::uint8_t> frame;
};
// The sender and the inner frame of a message that carries the relay
// prefix with a non-empty id of ASCII letters and digits; nothing for any
// other message.
std::optional<RelayedFrame> parse_relayed(std::span<const std::uint8_t> message);
// Whether a relayed inner frame is an attendee's voice worth opening: kind
// 4 and a speaking slot (the counter's top byte) other than 0.
bool is_slotted_voice(std::span<const std::uint8_t> frame);

// The counter of one attendee connection's voice frames: the speaking slot
// in the top byte, below it a count that starts at a random value drawn
// for the connection (below 2^55, so it never reaches the slot byte). Two
// connections under one slot and epoch (a rejoin, a slot given twice) thus
// do not repeat nonces. Receivers look only at the top byte.
class VoiceCounter {
public:
  // Fails with "No secure random source".
  static common::Result<VoiceCounter> create();
  // The next counter value for `slot`.
  std::uint64_t next(std::uint8_t slot);
  std::uint64_t low_bits() const { return count_; }

private:
  explicit VoiceCounter(std::uint64_t start) : count_(start) {}
  std::uint64_t count_;
};

}  // namespace telvo::presentation::crypto
