/*
 * Passes sealed and relayed messages to a FrameRouter and reads what comes out of its two
 * channels, one to the decoder and one for voices. Everything runs on the test's thread and the
 * tests hold the receiving ends, so a channel fills up until a test drains it. Keys arrive through
 * add_key, and their order against the frames decides whether a frame is opened at once, held or
 * dropped. The later tests fill the decoder channel to its bounds.
 */
#include "presentation/watch/frames.h"
#include "presentation/watch/tests/support/sealing.h"

#include "support/peak_memory.h"

#include <gtest/gtest.h>

namespace telvo::presentation::watch {
namespace {

using crypto::FrameKind;
using testing::relayed;
using testing::sealed;
using testing::test_key;

// Gives a braced list its type, and the parentheses of the call keep its commas from splitting the
// arguments of a gtest macro.
std::vector<std::uint8_t> bytes(std::initializer_list<std::uint8_t> b) { return b; }

// Stands apart from the gtest fixture so that a test can make a second, independent router. The
// router is optional because it needs the senders, which exist only once the constructor has made
// the channels.
struct Harness {
  Harness() {
    auto [dtx, drx] = make_decoder_channel();
    auto [vtx, vrx] = common::make_channel<voice::VoiceFrame>(kRelayedVoiceChannel);
    decoder = std::move(drx);
    voices = std::move(vrx);
    router.emplace(std::move(dtx), std::move(vtx));
  }
  // The media times of the video frames that reached the decoder, in order.
  std::vector<std::uint64_t> decoded_times() {
    std::vector<std::uint64_t> times;
    // Empties the channel and skips what is not video, so each call tells only what came since the
    // last one.
    while (auto item = decoder.try_recv())
      if (auto* v = std::get_if<VideoInput>(&*item)) times.push_back(static_cast<std::uint64_t>(v->time));
    return times;
  }
  void video(std::uint32_t epoch, std::uint64_t time) {
    // Marked as a key frame, so that no frame is refused merely because an earlier one was
    // dropped.
    router->on_binary(sealed(test_key(epoch), FrameKind::Video, time, bytes({0, 0, 0, 1, 0x65}), true));
  }
  common::Receiver<DecoderInput> decoder;
  common::Receiver<voice::VoiceFrame> voices;
  std::optional<FrameRouter> router;
};

struct RouterFixture : Harness, ::testing::Test {};

TEST_F(RouterFixture, FramesBeforeTheirKeyAreDecodedOnceItArrivesInArrivalOrder) {
  router->add_key(test_key(2));
  video(3, 10);
  video(4, 11);
  video(3, 12);
  video(2, 13);  // its key is held: decoded at once
  EXPECT_EQ(decoded_times(), (std::vector<std::uint64_t>{13}));
  EXPECT_EQ(router->pending_count(), 3u);
  // Releases only the frames of epoch 3, in the order they came; the one of epoch 4 goes on
  // waiting for its own key.
  router->add_key(test_key(3));
  EXPECT_EQ(decoded_times(), (std::vector<std::uint64_t>{10, 12}));
  EXPECT_EQ(router->pending_count(), 1u);
  router->add_key(test_key(4));
  EXPECT_EQ(decoded_times(), (std::vector<std::uint64_t>{11}));
  EXPECT_EQ(router->pending_count(), 0u);
  EXPECT_EQ(router->pending_bytes(), 0u);
}

TEST_F(RouterFixture, OnlyTheTwoNewestKeysAreHeldAndFramesOfAnEvictedEpochArePurged) {
  for (std::uint32_t e : {1u, 2u, 3u}) router->add_key(test_key(e));
  EXPECT_EQ(router->key_count(), 2u);
  EXPECT_EQ(router->key_of(1), nullptr);
  ASSERT_NE(router->key_of(2), nullptr);
  EXPECT_EQ(router->newest_key()->epoch, 3u);
  // Epoch 1 is older than both held keys, so its frame is dropped at once instead of waiting for a
  // key.
  video(1, 5);
  EXPECT_EQ(router->pending_count(), 0u);
  EXPECT_TRUE(decoded_times().empty());
}

TEST_F(RouterFixture, AThousandFramesOfAnEvictedEpochLeaveRoomForTheNextEpoch) {
  for (std::uint32_t e : {1u, 2u, 3u}) router->add_key(test_key(e));
  // Were these held, they would use up the room for held frames, and the two of epoch 4 would be
  // turned away.
  for (std::uint64_t t = 0; t < 1000; ++t) video(1, t);
  EXPECT_EQ(router->pending_count(), 0u);
  video(4, 2000);
  video(4, 2001);
  router->add_key(test_key(4));
  EXPECT_EQ(decoded_times(), (std::vector<std::uint64_t>{2000, 2001}));
}

TEST_F(RouterFixture, HeldFramesOfAnEpochOlderThanEveryKeyArePurgedWhenKeysArrive) {
  for (std::uint64_t t = 0; t < 300; ++t) video(1, t);  // no key yet: all held
  EXPECT_EQ(router->pending_count(), 300u);
  // The first key is already newer than the held frames, so all 300 go without being decoded.
  router->add_key(test_key(2));
  EXPECT_EQ(router->pending_count(), 0u);
  EXPECT_TRUE(decoded_times().empty());
}

TEST_F(RouterFixture, HeldFramesAreBoundedByCountAndBytes) {
  for (std::uint64_t t = 0; t < 450; ++t) video(9, t);
  EXPECT_EQ(router->pending_count(), kMaxPendingFrames);
  Harness big;
  const std::vector<std::uint8_t> mib(1024 * 1024, 7);
  for (std::uint64_t t = 0; t < 70; ++t) big.router->on_binary(sealed(test_key(9), FrameKind::Video, t, mib));
  EXPECT_LE(big.router->pending_bytes(), kMaxPendingBytes);
  // Sealing adds 39 bytes to each frame, so 64 frames would be 64 x 39 = 2'496 bytes over the
  // bound.
  EXPECT_EQ(big.router->pending_count(), 63u);  // 64 MiB / (1 MiB + 39)
  big.router->add_key(test_key(9));
  const auto times = big.decoded_times();
  ASSERT_EQ(times.size(), 63u);
  EXPECT_EQ(times.front(), 0u);  // the newer ones were dropped
  EXPECT_EQ(times.back(), 62u);
}

TEST_F(RouterFixture, RelayedVoiceIsPassedOnOnlyWhenSlottedAndOpen) {
  router->add_key(test_key(5));
  const auto key = test_key(5);
  // The slot is the top byte of this number, here 3, and the rest is 17; the case with top byte 0
  // has no slot and is refused.
  const std::uint64_t slot3 = (std::uint64_t{3} << 56) | 17;
  struct Case {
    const char* what;
    std::vector<std::uint8_t> message;
    bool passed;
  };
  const Case cases[] = {
      {"slotted voice", relayed("a1", sealed(key, FrameKind::Voice, 1, bytes({9, 8}), false, slot3)), true},
      {"top byte 0", relayed("a1", sealed(key, FrameKind::Voice, 1, bytes({9, 8}), false, 17)), false},
      {"kind 1", relayed("a1", sealed(key, FrameKind::Video, 1, bytes({9, 8}), false, slot3)), false},
      {"no key", relayed("a1", sealed(test_key(6), FrameKind::Voice, 1, bytes({9}), false, slot3)), false},
      {"short inner", relayed("a1", bytes({1, 4, 0, 0, 0, 0, 5, 3})), false},
      {"hyphenated id", relayed("a-1", sealed(key, FrameKind::Voice, 1, bytes({9}), false, slot3)), false},
  };
  for (const auto& c : cases) {
    router->on_binary(c.message);
    auto got = voices.try_recv();
    EXPECT_EQ(got.has_value(), c.passed) << c.what;
    if (got) {
      EXPECT_EQ(got->sender, "a1");
      EXPECT_EQ(got->frame, bytes({9, 8}));
    }
    // A relayed voice frame without its key is dropped and not held for later, unlike video.
    EXPECT_EQ(router->pending_count(), 0u) << c.what;
    EXPECT_EQ(decoder.size(), 0u) << c.what;
  }
}

TEST_F(RouterFixture, PlainFramesAreRoutedByKindAndMalformedOnesDropped) {
  router->add_key(test_key(1));
  const auto key = test_key(1);
  const std::string config = R"({"width":640,"height":480,"fps":30,"audio":null})";
  router->on_binary(sealed(key, FrameKind::Config, 0, std::vector<std::uint8_t>(config.begin(), config.end())));
  router->on_binary(sealed(key, FrameKind::Config, 0, bytes({'{'})));
  router->on_binary(sealed(key, FrameKind::Audio, 42, bytes({1, 2, 3})));
  router->on_binary(sealed(key, FrameKind::Voice, 43, bytes({1})));
  router->on_binary(bytes({1}));
  auto tampered = sealed(key, FrameKind::Video, 44, bytes({1}));
  // One changed bit at the end makes the authentication fail, so the frame can't be opened.
  tampered.back() ^= 1;
  router->on_binary(tampered);
  auto bad_kind = sealed(key, FrameKind::Video, 45, bytes({1}));
  // The second byte carries the kind, and 5 is none that the router passes on.
  bad_kind[1] = 5;
  router->on_binary(bad_kind);

  auto first = decoder.try_recv();
  ASSERT_TRUE(first && std::holds_alternative<ConfigInput>(*first));
  EXPECT_EQ(std::get<ConfigInput>(*first).config, (hub_client::StreamConfig{640, 480, 30, std::nullopt}));
  auto second = decoder.try_recv();
  ASSERT_TRUE(second && std::holds_alternative<AudioInput>(*second));
  EXPECT_EQ(std::get<AudioInput>(*second).time, 42);
  EXPECT_EQ(std::get<AudioInput>(*second).data, bytes({1, 2, 3}));
  // Of the seven messages only the valid configuration and the sound arrive. Voice counts only
  // when it is relayed.
  EXPECT_FALSE(decoder.try_recv());
  EXPECT_EQ(router->pending_count(), 0u);
}

// A key holder replays one large key frame while the decoder stands still:
// the channel holds no more than its byte bound, and neither does memory.
TEST_F(RouterFixture, AReplayedKeyFrameFloodStaysUnderTheByteBound) {
  router->add_key(test_key(1));
  const auto frame = sealed(test_key(1), FrameKind::Video, 0, std::vector<std::uint8_t>(400'000, 7), true);
  ASSERT_TRUE(telvo::testing::reset_peak_resident());
  const std::size_t before = telvo::testing::status_bytes("VmRSS");
  // Offers 800 MB in all. Each frame is a key frame, so each one is tried against the bound even
  // after others were dropped.
  for (int i = 0; i < 2000; ++i) router->on_binary(frame);
  const std::size_t peak = telvo::testing::status_bytes("VmHWM");
  EXPECT_LE(decoder.queued_bytes(), kDecoderChannelBytes);
  // 67'108'864 / 400'000 gives 167 whole frames; the opened data is counted, without what sealing
  // adds.
  EXPECT_EQ(decoder.size(), kDecoderChannelBytes / 400'000);
  RecordProperty("resident_growth_mib", static_cast<int>((peak - before) >> 20));
  EXPECT_LE(peak - before, kDecoderChannelBytes + (32u << 20)) << "grew " << ((peak - before) >> 20) << " MiB";
}

// After a video unit is dropped for want of room, the units that depend on
// it are dropped too; the next key frame starts the decoding again.
TEST_F(RouterFixture, AfterADroppedVideoUnitOnlyAKeyFrameGetsThrough) {
  router->add_key(test_key(1));
  const auto unit = [&](std::uint64_t time, bool key) {
    router->on_binary(sealed(test_key(1), FrameKind::Video, time, std::vector<std::uint8_t>(20u << 20, 1), key));
  };
  for (std::uint64_t t = 0; t < 4; ++t) unit(t, t == 0);  // the fourth finds 60 MiB waiting
  // Draining makes room again, so the next unit can't be refused for its size.
  EXPECT_EQ(decoded_times(), (std::vector<std::uint64_t>{0, 1, 2}));
  // Dropped although the channel is empty: it would build on unit 3, which never arrived.
  unit(4, false);
  unit(5, true);
  unit(6, false);
  // Sound doesn't depend on the video units and passes either way.
  router->on_binary(sealed(test_key(1), FrameKind::Audio, 7, bytes({1, 2})));
  std::vector<std::uint64_t> times;
  while (auto item = decoder.try_recv()) {
    if (auto* v = std::get_if<VideoInput>(&*item)) times.push_back(static_cast<std::uint64_t>(v->time));
    if (auto* a = std::get_if<AudioInput>(&*item)) times.push_back(static_cast<std::uint64_t>(a->time));
  }
  EXPECT_EQ(times, (std::vector<std::uint64_t>{5, 6, 7}));
}

TEST_F(RouterFixture, AFullDecoderChannelDropsWithoutWaiting) {
  router->add_key(test_key(1));
  // Nobody reads the channel here, so a router that waited for room would never leave this loop.
  // The frames are tiny, so the bound on items is met long before the one on bytes.
  for (std::uint64_t t = 0; t < kDecoderChannel + 10; ++t) video(1, t);
  EXPECT_EQ(decoder.size(), kDecoderChannel);
}

}  // namespace
}  // namespace telvo::presentation::watch
