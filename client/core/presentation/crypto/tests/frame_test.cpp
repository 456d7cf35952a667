/*
 * Pins down the byte layout of a media frame and the order in which open_frame rejects bad ones. A
 * frame is a 23-byte header, the ciphertext and a 16-byte tag; the header stays readable without a
 * key, yet changing it breaks the tag. Its epoch and counter also form the nonce, so a counter
 * value must not repeat under one key. The later tests cover the prefix of relayed messages and
 * the voice counters, whose top byte holds a slot.
 */
#include "presentation/crypto/frame.h"

#include <gtest/gtest.h>

#include <set>

namespace telvo::presentation::crypto {
namespace {

// Gives 32 different byte values, from 1 up to 156, so a key with swapped or missing bytes would
// not pass for this one.
SessionKey key_of(std::uint32_t epoch) {
  SessionKey key;
  for (std::size_t i = 0; i < key.bytes.size(); ++i) key.bytes[i] = static_cast<std::uint8_t>(i * 5 + 1);
  key.epoch = epoch;
  return key;
}

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

TEST(Frame, TheHeaderAndNonceOfAKeyFrame) {
  const FrameHeader header{FrameKind::Video, true, 5, 10'000'000};
  const auto head = frame_header_bytes(header, 1);
  // Version, kind and flags take one byte each, followed by the epoch in 4 bytes, the counter in 8
  // and the media time in 8, all big-endian. 10,000,000 is 0x989680, which fills the last three
  // bytes.
  const std::array<std::uint8_t, 23> expected{0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00,
                                              0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x98, 0x96, 0x80};
  EXPECT_EQ(head, expected);
  // The nonce is bytes 3 to 14 of the header, 4 of epoch and 8 of counter, so it needs no field of
  // its own.
  const std::vector<std::uint8_t> nonce(head.begin() + 3, head.begin() + 15);
  EXPECT_EQ(nonce, (std::vector<std::uint8_t>{0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 5}));

  auto frame = seal_frame(key_of(1), header, bytes("picture"));
  ASSERT_TRUE(frame);
  // The 7 bytes of text grow by 39: 23 of header and 16 of tag, 46 in all.
  EXPECT_EQ(frame->size(), 7u + 39u);
  EXPECT_TRUE(std::equal(head.begin(), head.end(), frame->begin()));
  auto opened = open_frame(key_of(1), *frame);
  ASSERT_TRUE(opened) << opened.error().chain_text();
  EXPECT_EQ(opened->kind, FrameKind::Video);
  EXPECT_TRUE(opened->key_frame);
  EXPECT_EQ(opened->epoch, 1u);
  EXPECT_EQ(opened->counter, 5u);
  EXPECT_EQ(opened->media_time, 10'000'000u);
  EXPECT_EQ(opened->payload, bytes("picture"));
}

TEST(Frame, OpeningChecksLengthVersionKindEpochAndTagInOrder) {
  auto sealed = seal_frame(key_of(7), FrameHeader{FrameKind::Audio, false, 9, 1234}, bytes("sound bytes"));
  ASSERT_TRUE(sealed);
  const auto head = frame_header_bytes(FrameHeader{FrameKind::Audio, false, 9, 1234}, 7);
  // Builds a frame of any length from a valid header, with zeros where the ciphertext and tag
  // would be. Only the first and last epoch bytes are written; the two between stay zero from
  // epoch 7, which suits the small epochs used here.
  const auto header_of = [&](std::size_t length, std::uint8_t version, std::uint8_t kind, std::uint32_t epoch) {
    std::vector<std::uint8_t> frame(head.begin(), head.end());
    frame.resize(std::max<std::size_t>(length, 0), 0);
    if (frame.size() > 0) frame[0] = version;
    if (frame.size() > 1) frame[1] = kind;
    if (frame.size() > 6) {
      frame[3] = static_cast<std::uint8_t>(epoch >> 24);
      frame[6] = static_cast<std::uint8_t>(epoch);
    }
    return frame;
  };
  // Works on the sealed frame of 50 bytes: 23 of header, 11 of ciphertext and 16 of tag. Offset 23
  // is therefore the first ciphertext byte and 49 the last tag byte.
  const auto flip = [&](std::size_t at) {
    auto frame = *sealed;
    frame[at] ^= 0x01;
    return frame;
  };
  // Several cases are wrong in two ways at once, which shows the order of the checks. Version 2
  // also carries epoch 8, for example, and must be reported as malformed, not as another epoch.
  // Lengths from 23 to 38 hold a whole header but no whole tag, and count as failed
  // authentication.
  struct Case {
    const char* what;
    std::vector<std::uint8_t> frame;
    const char* error;
  } cases[] = {
      {"22 bytes", header_of(22, 1, 2, 7), "Malformed presentation frame"},
      {"23 bytes", header_of(23, 1, 2, 7), "Frame failed authentication"},
      {"38 bytes", header_of(38, 1, 2, 7), "Frame failed authentication"},
      {"39 bytes, wrong tag", header_of(39, 1, 2, 7), "Frame failed authentication"},
      {"version 2", header_of(39, 2, 2, 8), "Malformed presentation frame"},
      {"kind 0", header_of(39, 1, 0, 8), "Malformed presentation frame"},
      {"kind 5", header_of(39, 1, 5, 8), "Malformed presentation frame"},
      {"another epoch", header_of(39, 1, 2, 8), "Frame is from another key epoch"},
      {"flags", flip(2), "Frame failed authentication"},
      {"counter", flip(14), "Frame failed authentication"},
      {"media time", flip(22), "Frame failed authentication"},
      {"ciphertext", flip(23), "Frame failed authentication"},
      {"tag", flip(sealed->size() - 1), "Frame failed authentication"},
  };
  for (const auto& c : cases) {
    auto opened = open_frame(key_of(7), c.frame);
    ASSERT_FALSE(opened) << c.what;
    EXPECT_EQ(opened.error().message(), c.error) << c.what;
  }
}

TEST(Frame, A39ByteFrameOpensToAnEmptyPayload) {
  auto frame = seal_frame(key_of(2), FrameHeader{FrameKind::Config, false, 1, 0}, {});
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->size(), 39u);
  auto opened = open_frame(key_of(2), *frame);
  ASSERT_TRUE(opened);
  EXPECT_TRUE(opened->payload.empty());
  EXPECT_EQ(opened->kind, FrameKind::Config);
}

TEST(Frame, ThePreviousKeyOpensOnlyItsOwnFrames) {
  // The slot sits in the top byte of the counter, so this is slot 1 with the low bits at 1.
  auto frame = seal_frame(key_of(3), FrameHeader{FrameKind::Voice, false, 1ull << 56 | 1, 0}, bytes("v"));
  ASSERT_TRUE(frame);
  EXPECT_FALSE(try_open_frame(std::nullopt, *frame));
  EXPECT_FALSE(try_open_frame(key_of(4), *frame));
  ASSERT_TRUE(try_open_frame(key_of(3), *frame));
  // The epoch is read from the clear header, so no key is needed to tell which one a frame belongs
  // to.
  EXPECT_EQ(frame_epoch(*frame), 3u);
}

TEST(Frame, RelayPrefixesAreRecognisedStrictly) {
  auto voice = seal_frame(key_of(1), FrameHeader{FrameKind::Voice, false, 3ull << 56 | 1, 0}, bytes("hi"));
  ASSERT_TRUE(voice);
  const auto prefixed = [&](std::string_view id, std::uint8_t length) {
    // A relayed message is the byte 2, the length of the sender id, the id itself and then the
    // untouched frame.
    std::vector<std::uint8_t> message{2, length};
    message.insert(message.end(), id.begin(), id.end());
    message.insert(message.end(), voice->begin(), voice->end());
    return message;
  };
  auto good = prefixed("a1B2", 4);
  auto relayed = parse_relayed(good);
  ASSERT_TRUE(relayed);
  EXPECT_EQ(relayed->sender, "a1B2");
  EXPECT_EQ(std::vector<std::uint8_t>(relayed->frame.begin(), relayed->frame.end()), *voice);
  EXPECT_TRUE(is_slotted_voice(relayed->frame));

  // The plain frame is refused because its first byte is the version, 1, and not the 2 of a
  // relayed message. In the third case the length byte claims 200 characters where only one
  // follows.
  const std::vector<std::uint8_t> refused[] = {
      prefixed("a-1", 3),                 // punctuation in the id
      prefixed("", 0),                    // empty id
      std::vector<std::uint8_t>{2, 200, 'a'},  // id longer than the message
      std::vector<std::uint8_t>{2},       // no length
      *voice,                             // a plain frame
  };
  for (const auto& message : refused) EXPECT_FALSE(parse_relayed(message));
}

TEST(Frame, OnlySlottedVoiceFramesAreWorthOpening) {
  // Returns the header alone, without ciphertext or tag: the slot check needs nothing beyond it
  // and runs before any decryption.
  const auto frame_with = [](FrameKind kind, std::uint64_t counter) {
    auto head = frame_header_bytes(FrameHeader{kind, false, counter, 0}, 1);
    return std::vector<std::uint8_t>(head.begin(), head.end());
  };
  EXPECT_TRUE(is_slotted_voice(frame_with(FrameKind::Voice, 1ull << 56)));
  // 77 leaves the top byte zero, which means no slot.
  EXPECT_FALSE(is_slotted_voice(frame_with(FrameKind::Voice, 77)));
  EXPECT_FALSE(is_slotted_voice(frame_with(FrameKind::Audio, 1ull << 56)));
}

TEST(Frame, TwoConnectionsOfOneAttendeeNeverRepeatANonce) {
  auto first = VoiceCounter::create();
  auto second = VoiceCounter::create();
  ASSERT_TRUE(first && second);
  // Starting below 2^55 leaves at least 2^55 steps before the low bits would spill into the slot
  // byte.
  EXPECT_LT(first->low_bits(), 1ull << 55);
  const SessionKey key = key_of(1);
  std::set<std::vector<std::uint8_t>> nonces;
  // Both counters use the same key and the same slot, so only their low bits can keep the nonces
  // apart.
  for (auto* counter : {&*first, &*second}) {
    for (int i = 0; i < 1000; ++i) {
      const std::uint64_t value = counter->next(5);
      ASSERT_EQ(value >> 56, 5u);
      auto frame = seal_frame(key, FrameHeader{FrameKind::Voice, false, value, 0}, bytes("voice"));
      ASSERT_TRUE(frame);
      nonces.insert(std::vector<std::uint8_t>(frame->begin() + 3, frame->begin() + 15));
    }
  }
  // The set drops duplicates, so 2 times 1000 entries means that no nonce came up twice.
  EXPECT_EQ(nonces.size(), 2000u);
}

}  // namespace
}  // namespace telvo::presentation::crypto
