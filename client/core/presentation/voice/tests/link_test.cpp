/*
 * Takes a sine tone through the voice link: tone_blocks makes 16-bit PCM, voice_frames encodes it,
 * and the decoder tests hand the frames either straight to a DecoderTable or through a channel to
 * the thread that spawn_decoder starts. Other tests compare plain numbers, namely the encoder's
 * running time and the frames that top_up_frames asks for.
 */
#include "presentation/audio/source_buffer.h"
#include "presentation/audio/tests/support/tone.h"
#include "presentation/speakers/speakers.h"
#include "presentation/voice/link.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace telvo::presentation::voice {
namespace {

using namespace std::chrono_literals;

// 20 ms blocks of a 48 kHz stereo 16-bit tone.
std::vector<PcmBlock> tone_blocks(double frequency, std::size_t count, double amplitude = 0.3) {
  std::vector<PcmBlock> blocks;
  // n runs on from block to block so that the tone has no jump at a boundary. At 440 Hz a block
  // holds 8.8 periods, so restarting at zero would break the wave every 20 ms.
  std::size_t n = 0;
  for (std::size_t b = 0; b < count; ++b) {
    PcmBlock block(kBlockBytes);
    for (std::size_t frame = 0; frame < 960; ++frame, ++n) {
      const auto s = static_cast<std::int16_t>(32767 * amplitude * std::sin(2 * std::numbers::pi * frequency * static_cast<double>(n) / 48000));
      // Going through the unsigned type keeps the bit pattern for the split into bytes: -2 becomes
      // 0xFFFE, stored as FE then FF.
      const auto u = static_cast<std::uint16_t>(s);
      for (std::size_t c = 0; c < 2; ++c) {
        // Low byte first, four bytes to a frame: the right sample of frame 1 sits in bytes 6 and
        // 7.
        block[4 * frame + 2 * c] = static_cast<std::uint8_t>(u & 0xFF);
        block[4 * frame + 2 * c + 1] = static_cast<std::uint8_t>(u >> 8);
      }
    }
    blocks.push_back(std::move(block));
  }
  return blocks;
}

// AAC voice frames of a tone.
std::vector<std::vector<std::uint8_t>> voice_frames(double frequency, std::size_t blocks) {
  auto encoder = VoiceEncoder::create();
  // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and this
  // function has to return one.
  EXPECT_TRUE(encoder);
  std::vector<std::vector<std::uint8_t>> frames;
  for (const auto& block : tone_blocks(frequency, blocks)) {
    auto packets = encoder->encode(block);
    EXPECT_TRUE(packets);
    // One block may give no packet or several, so the number of frames need not equal the number
    // of blocks.
    for (auto& p : *packets) frames.push_back(std::move(p.data));
  }
  return frames;
}

TEST(VoiceEncoder, TimesCountTheFramesSent) {
  auto encoder = VoiceEncoder::create();
  ASSERT_TRUE(encoder) << encoder.error().chain_text();
  // The times are in units of 100 ns: one block of 20 ms is 200000 of them.
  const std::int64_t expected[] = {0, 200000, 400000, 600000};
  const auto blocks = tone_blocks(440, 4);
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    // Read before encoding, next_time is the start of the block about to go in; after four blocks
    // it stands at 4 * 200000 = 800000.
    EXPECT_EQ(encoder->next_time(), expected[i]);
    ASSERT_TRUE(encoder->encode(blocks[i]));
  }
  EXPECT_EQ(encoder->next_time(), 800000);
}

TEST(DecoderTable, AnEighteenthSenderEmptiesTheTable) {
  auto table = DecoderTable::create();
  ASSERT_TRUE(table);
  const auto frames = voice_frames(440, 10);
  ASSERT_FALSE(frames.empty());
  for (int sender = 1; sender <= 17; ++sender) {
    // The same first frame serves every sender, since only the number of distinct ids matters
    // here.
    ASSERT_TRUE(table->decode({"sender-" + std::to_string(sender), frames[0]}));
  }
  EXPECT_EQ(table->size(), 17u);
  // A known sender does not empty it.
  ASSERT_TRUE(table->decode({"sender-3", frames[1]}));
  EXPECT_EQ(table->size(), 17u);
  ASSERT_TRUE(table->decode({"sender-18", frames[0]}));
  // The table was emptied before sender-18 got its decoder, so that one alone remains.
  EXPECT_EQ(table->size(), 1u);
  EXPECT_TRUE(table->has("sender-18"));
}

TEST(DecoderTable, OversizedAndBrokenFramesAreSkipped) {
  auto table = DecoderTable::create();
  ASSERT_TRUE(table);
  struct Case {
    std::size_t bytes;
    bool makes_decoder;
  };
  // Over 8 KiB: refused before any decoder is made. At the limit: tried.
  const Case cases[] = {{kMaxVoiceFrameBytes + 1, false}, {4u << 20, false}, {kMaxVoiceFrameBytes, true}, {7, true}};
  int sender = 0;
  for (const auto& c : cases) {
    // Each case gets an id of its own, so has(id) speaks of this case and not of a decoder left by
    // an earlier one.
    const std::string id = "s" + std::to_string(sender++);
    auto decoded = table->decode({id, std::vector<std::uint8_t>(c.bytes, 0xA5)});
    // A frame that cannot be decoded is a successful call with no samples, not an error, so one
    // bad frame need not end the caller's loop.
    ASSERT_TRUE(decoded) << c.bytes;
    EXPECT_TRUE(decoded->empty()) << c.bytes;
    EXPECT_EQ(table->has(id), c.makes_decoder) << c.bytes;
  }
  // The table still decodes good frames afterwards.
  const auto frames = voice_frames(440, 10);
  std::size_t samples = 0;
  // Summed over all the frames, because a single frame may give no samples while the decoder
  // starts up.
  for (const auto& f : frames) samples += table->decode({"good", f})->size();
  EXPECT_GT(samples, 0u);
}

TEST(VoiceDecoder, FeedsSpeakersAndTheTapAndEndsWhenItsChannelCloses) {
  auto speakers = std::make_shared<speakers::Speakers>();
  auto tap = std::make_shared<audio::SourceBuffer>();
  auto [tx, rx] = common::make_channel<VoiceFrame>(256);
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto thread = spawn_decoder(std::move(rx), speakers, tap, stop);
  ASSERT_TRUE(thread);
  // 300 ms: less than the 400 ms a sender keeps, so Speakers holds all of it.
  for (const auto& frame : voice_frames(440, 15)) ASSERT_TRUE(tx.send({"alice", frame}));
  tx.reset();         // the channel closes; the stop flag stays false
  // After the join nothing decodes any more, so the counts below can be compared without a race.
  thread->join();     // returns only once the thread ended
  ASSERT_TRUE(speakers->held("alice"));
  EXPECT_GT(*speakers->held("alice"), 0u);
  // With a single sender, the tap and Speakers must have received the same number of samples.
  EXPECT_EQ(tap->size(), *speakers->held("alice"));
  std::vector<float> heard;
  tap->with_samples([&](std::deque<float>& s) { heard.assign(s.begin(), s.end()); });
  heard.erase(heard.begin(), heard.begin() + static_cast<std::ptrdiff_t>(heard.size() / 2));  // past the start-up
  EXPECT_GT(presentation::testing::tone_share(heard, 440), 0.8);
  // The tone was made with an amplitude of 0.3, so 0.1 leaves ample room for what the codec
  // changes.
  EXPECT_GT(tap->take_peak(), 0.1f);
}

TEST(VoicePlayer, TopsUpToSixtyMilliseconds) {
  struct Case {
    std::size_t buffer;
    std::size_t queued;
    std::size_t added;
  };
  // 60 ms at 48 kHz are 2880 frames, and the target is the smaller of that and the buffer. With
  // 1000 queued of 4800 it adds 2880 - 1000 = 1880; with 500 queued of 2000 it adds 1500. A queue
  // already past the target gives 0, not a wrapped unsigned number.
  const Case cases[] = {{4800, 0, 2880}, {4800, 1000, 1880}, {4800, 2880, 0}, {4800, 4000, 0}, {2000, 500, 1500}, {2000, 2000, 0}};
  for (const auto& c : cases) EXPECT_EQ(top_up_frames(c.buffer, c.queued), c.added) << c.buffer << "/" << c.queued;
}

}  // namespace
}  // namespace telvo::presentation::voice
