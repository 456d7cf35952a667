/*
 * Builds and opens sealed media frames, and reads the few fields needed before a frame is opened.
 * Sealing lays out the header first, because the nonce is cut from it and the cipher authenticates
 * it whole. Opening takes both from the received bytes, so a changed header fails the tag. The
 * caller of seal_frame supplies the counter, which must not repeat under one session key;
 * VoiceCounter produces such values for voice.
 */
#include "presentation/crypto/frame.h"

#include <algorithm>

namespace telvo::presentation::crypto {
namespace {

constexpr std::uint8_t kVersion = 1;
constexpr std::uint8_t kRelayMark = 2;

// Fills from the last byte backwards: 0x0102 over 4 bytes gives 00 00 01 02. Bits that do not fit
// in `bytes` are dropped.
void put_be(std::uint8_t* out, std::uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) {
    out[i] = static_cast<std::uint8_t>(value);
    value >>= 8;
  }
}

std::uint64_t get_be(const std::uint8_t* in, int bytes) {
  std::uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) value = (value << 8) | in[i];
  return value;
}

// The kind and the media time are not part of the nonce, so two frames under one key need
// different counters even when their kinds differ.
Nonce12 frame_nonce(std::span<const std::uint8_t> header) {
  Nonce12 nonce{};
  std::copy_n(header.begin() + 3, nonce.size(), nonce.begin());
  return nonce;
}

bool is_id_byte(std::uint8_t c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

std::array<std::uint8_t, kFrameHeaderBytes> frame_header_bytes(const FrameHeader& header, std::uint32_t epoch) {
  std::array<std::uint8_t, kFrameHeaderBytes> out{};
  out[0] = kVersion;
  out[1] = static_cast<std::uint8_t>(header.kind);
  out[2] = header.key_frame ? 1 : 0;
  put_be(out.data() + 3, epoch, 4);
  put_be(out.data() + 7, header.counter, 8);
  put_be(out.data() + 15, header.media_time, 8);
  return out;
}

common::Result<std::vector<std::uint8_t>> seal_frame(const SessionKey& key, const FrameHeader& header,
                                                     std::span<const std::uint8_t> payload) {
  const auto head = frame_header_bytes(header, key.epoch);
  auto sealed = aead_seal(key.bytes, frame_nonce(head), head, payload);
  if (!sealed) return common::fail("Cannot seal frame");
  std::vector<std::uint8_t> out;
  out.reserve(head.size() + sealed->size());
  out.insert(out.end(), head.begin(), head.end());
  out.insert(out.end(), sealed->begin(), sealed->end());
  return out;
}

common::Result<OpenedFrame> open_frame(const SessionKey& key, std::span<const std::uint8_t> frame) {
  // The size test comes first so that the byte reads after it stay in range. The bounds 1 and 4
  // mirror FrameKind and must change with it, as the cast to FrameKind below relies on them.
  if (frame.size() < kFrameHeaderBytes || frame[0] != kVersion || frame[1] < 1 || frame[1] > 4) {
    return common::fail("Malformed presentation frame");
  }
  const auto epoch = static_cast<std::uint32_t>(get_be(frame.data() + 3, 4));
  if (epoch != key.epoch) return common::fail("Frame is from another key epoch");
  // A whole header with too little room for a tag, 23 to 38 bytes in total, is reported like a
  // failed tag.
  if (frame.size() < kFrameOverhead) return common::fail("Frame failed authentication");
  const auto head = frame.first(kFrameHeaderBytes);
  auto payload = aead_open(key.bytes, frame_nonce(head), head, frame.subspan(kFrameHeaderBytes));
  if (!payload) return common::fail("Frame failed authentication");
  OpenedFrame opened;
  opened.kind = static_cast<FrameKind>(frame[1]);
  // Only bit 0 is looked at; the other flag bits are ignored, though the tag still covers them.
  opened.key_frame = (frame[2] & 1) != 0;
  opened.epoch = epoch;
  opened.counter = get_be(frame.data() + 7, 8);
  opened.media_time = get_be(frame.data() + 15, 8);
  opened.payload = std::move(*payload);
  return opened;
}

std::optional<OpenedFrame> try_open_frame(const std::optional<SessionKey>& previous,
                                          std::span<const std::uint8_t> frame) {
  if (!previous) return std::nullopt;
  auto opened = open_frame(*previous, frame);
  if (!opened) return std::nullopt;
  return std::move(*opened);
}

std::optional<std::uint32_t> frame_epoch(std::span<const std::uint8_t> frame) {
  if (frame.size() < kFrameHeaderBytes) return std::nullopt;
  return static_cast<std::uint32_t>(get_be(frame.data() + 3, 4));
}

std::optional<RelayedFrame> parse_relayed(std::span<const std::uint8_t> message) {
  if (message.size() < 2 || message[0] != kRelayMark) return std::nullopt;
  const std::size_t n = message[1];
  // With n = 3 the message needs at least 5 bytes; exactly 5 gives an empty inner frame, which is
  // left for the later checks to reject.
  if (n == 0 || message.size() < 2 + n) return std::nullopt;
  const auto id = message.subspan(2, n);
  if (!std::all_of(id.begin(), id.end(), is_id_byte)) return std::nullopt;
  // Both members are views into `message`, so they are valid only as long as its buffer is.
  return RelayedFrame{std::string_view(reinterpret_cast<const char*>(id.data()), id.size()), message.subspan(2 + n)};
}

bool is_slotted_voice(std::span<const std::uint8_t> frame) {
  // Byte 7 is the first of the counter's eight big-endian bytes, hence the slot. No key is used,
  // so this is a filter before opening and proves nothing about the sender.
  return frame.size() >= kFrameHeaderBytes && frame[1] == static_cast<std::uint8_t>(FrameKind::Voice) && frame[7] != 0;
}

common::Result<VoiceCounter> VoiceCounter::create() {
  std::array<std::uint8_t, 8> random{};
  if (!random_bytes(random)) return common::fail("No secure random source");
  // The mask clears the top nine bits, which leaves at least 2^55 steps before the count could run
  // into the slot byte.
  return VoiceCounter(get_be(random.data(), 8) & ((std::uint64_t{1} << 55) - 1));
}

std::uint64_t VoiceCounter::next(std::uint8_t slot) {
  // Slot 3 after a count of 9 gives 0x030000000000000A. The one count runs on across slots, so a
  // change of slot does not restart it.
  ++count_;
  return (std::uint64_t{slot} << 56) | count_;
}

}  // namespace telvo::presentation::crypto
