/*
 * Tests the writer from the outside: first the refusals and file rules, then whole recordings
 * judged by ffprobe, ffmpeg and a count of top-level boxes. Each test makes its files in a
 * temporary directory declared before the writers, so the writers are destroyed first. A recording
 * is inspected only after its writer was finished, closed or dropped, because the index and the
 * last fragment are written then. The later tests choose picture and sound times by hand to show
 * that gaps survive encoding.
 */
#include "presentation/mp4/writer.h"

#include "presentation/codec/packet.h"
#include "presentation/mp4/tests/support/recording.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

namespace telvo::presentation::mp4 {
namespace {

using namespace mp4::testing;

// The defaults describe a small silent recording that passes every option check, so a test names
// only what it is about.
Mp4Options options_for(const std::string& path, std::uint32_t tracks = 0, std::uint32_t width = 320,
                       std::uint32_t height = 240, std::uint32_t fps = 30) {
  return Mp4Options{path, tracks, width, height, fps, 1'500'000};
}

TEST(Mp4Writer, OptionsAreCheckedBeforeAnythingElse) {
  telvo::testing::TempDir dir;
  struct Case {
    std::uint32_t width, height, fps;
    // The accepted rows sit on the limits: 60 and 1 fps pass, while 61 and 0 are refused.
    const char* message;  // nullptr: accepted
  } cases[] = {
      {1920, 1081, 30, "Video size must be even and nonzero"},
      {0, 720, 30, "Video size must be even and nonzero"},
      {1281, 720, 30, "Video size must be even and nonzero"},
      {320, 240, 0, "Frame rate must be between 1 and 60"},
      {320, 240, 61, "Frame rate must be between 1 and 60"},
      {320, 240, 60, nullptr},
      {320, 240, 1, nullptr},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case needs a path of its own, since a file left by an accepted case would make the next
    // creation fail for another reason.
    std::string path = dir / ("case" + std::to_string(n++) + ".mp4");
    auto writer = create_writer(options_for(path, 0, c.width, c.height, c.fps));
    if (c.message == nullptr) {
      EXPECT_TRUE(writer) << writer.error().chain_text();
      continue;
    }
    ASSERT_FALSE(writer);
    EXPECT_EQ(writer.error().message(), c.message);
    // The options must be refused before the file is created, or a bad request would leave an
    // empty recording behind.
    EXPECT_FALSE(std::filesystem::exists(path)) << "a refused writer made " << path;
  }
}

TEST(Mp4Writer, FileIsPrivateAndAnExistingFileIsNeverReplaced) {
  telvo::testing::TempDir dir;
  std::string path = dir / "made.mp4";
  {
    auto writer = create_writer(options_for(path));
    ASSERT_TRUE(writer) << writer.error().chain_text();
    // Finishing takes the writer by value, so the file is complete and closed to further writes
    // before its mode is read.
    ASSERT_TRUE(finish_writer(std::move(*writer)));
  }
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  std::string existing = dir / "existing.mp4";
  telvo::testing::write_file(existing, "keep me");
  auto writer = create_writer(options_for(existing));
  ASSERT_FALSE(writer);
  EXPECT_EQ(writer.error().message(), "Create " + existing);
  // The message names only the step and the path; the reason from below must be kept as a cause.
  EXPECT_TRUE(writer.error().has_causes());
  EXPECT_EQ(telvo::testing::read_file(existing), "keep me");
}

TEST(Mp4Writer, PicturesMustHoldTheRecordingSize) {
  telvo::testing::TempDir dir;
  auto writer = create_writer(options_for(dir / "stride.mp4", 0, 1280, 720));
  ASSERT_TRUE(writer) << writer.error().chain_text();
  // A row of 1280 pixels takes 5120 bytes. With a stride of 5200 the last row needs no padding, so
  // 5200 * 719 + 5120 = 3,743,920 bytes are just enough and one byte less is refused. A stride of
  // 5116 cannot hold a row.
  struct Case {
    std::size_t stride, bytes;
    bool accepted;
  } cases[] = {
      {5200, 5200 * 719 + 5120, true},
      {5200, 5200 * 719 + 5119, false},
      {5116, 5116 * 720, false},
      {5120, 5120 * 720, true},
  };
  std::int64_t time = 0;
  for (const auto& c : cases) {
    std::vector<std::uint8_t> px(c.bytes, 0x40);
    auto written = write_video(*writer, px, c.stride, time, 333'333);
    EXPECT_EQ(static_cast<bool>(written), c.accepted) << "stride " << c.stride << ", " << c.bytes << " bytes";
    if (!written) {
      EXPECT_EQ(written.error().message(), "Video frame is smaller than the recording size");
    }
    // Time moves on only after an accepted picture. The last case also shows that the writer still
    // takes pictures after two refusals.
    if (written) time += 333'333;
  }
  EXPECT_TRUE(finish_writer(std::move(*writer)));
}

TEST(Mp4Writer, AudioTracksAreCheckedAndTinyBlocksSkipped) {
  telvo::testing::TempDir dir;
  auto writer = create_writer(options_for(dir / "audio.mp4", 1));
  ASSERT_TRUE(writer) << writer.error().chain_text();
  // 3840 bytes are 960 stereo frames of 16-bit samples, or 20 ms.
  std::vector<std::uint8_t> block(3840, 0);
  // Tracks count from 0, so 1 is the first index that a writer with one track lacks.
  auto wrong = write_audio(*writer, 1, block, 0);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message(), "No audio track 1");
  std::vector<std::uint8_t> two(2, 0);
  // Half a stereo frame is skipped but still reported as success, and the full block after it may
  // use the same time 0.
  EXPECT_TRUE(write_audio(*writer, 0, two, 0));
  EXPECT_TRUE(write_audio(*writer, 0, block, 0));
  auto none = create_writer(options_for(dir / "none.mp4", 0));
  ASSERT_TRUE(none);
  auto missing = write_audio(*none, 0, block, 0);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "No audio track 0");
}

// Three seconds of pattern and tone give a fragmented MP4 with an H.264
// High track at the size asked and the AAC tracks in the order given.
TEST(Mp4Recording, ThreeSecondsWithZeroOneAndThreeAudioTracks) {
  telvo::testing::TempDir dir;
  for (std::uint32_t tracks : {0u, 1u, 3u}) {
    std::string path = dir / ("rec" + std::to_string(tracks) + ".mp4");
    auto writer = create_writer(options_for(path, tracks, 320, 240, 30));
    ASSERT_TRUE(writer) << writer.error().chain_text();
    ASSERT_TRUE(feed(*writer, tracks, 30, 90));
    auto finished = finish_writer(std::move(*writer));
    ASSERT_TRUE(finished) << finished.error().chain_text();

    // There is one moof box per fragment, so two or more show that the recording was split up. The
    // mfra index comes with finalisation, and exactly one is expected.
    EXPECT_GE(count_top_boxes(path, "moof"), 2) << tracks;
    EXPECT_EQ(count_top_boxes(path, "mfra"), 1) << tracks;
    auto streams = probe_streams(path);
    // The video track comes first, so audio track k is stream 1 + k.
    ASSERT_EQ(streams.size(), 1 + tracks) << tracks;
    EXPECT_EQ(streams[0], "h264,High,video,320,240");
    // Only the start of the line is compared, which leaves out whatever ffprobe prints after the
    // codec type for a sound stream.
    for (std::uint32_t k = 0; k < tracks; ++k) EXPECT_EQ(streams[1 + k].substr(0, 10), "aac,LC,aud") << k;
    double duration = probe_duration(path);
    EXPECT_NEAR(duration, 3.0, 0.15) << tracks;
    for (std::uint32_t k = 0; k < tracks; ++k) {
      // All three tones are offered even when fewer tracks exist, so swapped or mixed-up tracks
      // would show as a wrong frequency.
      EXPECT_EQ(dominant_tone(path, k, {track_tone(0), track_tone(1), track_tone(2)}), track_tone(k)) << "track " << k;
    }
  }
}

TEST(Mp4Recording, WriterDroppedWithoutFinishingIsFinalisedOnce) {
  telvo::testing::TempDir dir;
  std::string dropped = dir / "dropped.mp4";
  std::string closed = dir / "closed.mp4";
  {
    auto writer = create_writer(options_for(dropped, 1));
    ASSERT_TRUE(writer);
    // Nothing finishes this writer: its destructor at the end of the scope has to finalise the
    // file.
    ASSERT_TRUE(feed(*writer, 1, 30, 60));
  }
  {
    auto writer = create_writer(options_for(closed, 1));
    ASSERT_TRUE(writer);
    ASSERT_TRUE(feed(*writer, 1, 30, 60));
    // The moved-from writer left in `writer` is destroyed at the end of this scope too, and must
    // not finalise the file again.
    close_writer(std::move(*writer));
  }
  for (const auto& path : {dropped, closed}) {
    EXPECT_EQ(count_top_boxes(path, "mfra"), 1) << path;
    EXPECT_EQ(probe_streams(path).size(), 2u) << path;
    EXPECT_NEAR(probe_duration(path), 2.0, 0.1) << path;
  }
}

// Pictures keep the times they were given: dropped pictures leave a gap
// instead of pulling the later ones forward.
TEST(Mp4Recording, DroppedPicturesLeaveAGap) {
  telvo::testing::TempDir dir;
  std::string path = dir / "gap.mp4";
  auto writer = create_writer(options_for(path, 0, 320, 240, 30));
  ASSERT_TRUE(writer);
  const std::int64_t step = 333'333;
  int written = 0;
  for (int i = 0; i < 60; ++i) {
    // Pictures 20 to 29 are left out while `i` keeps counting, so picture 30 still gets the time
    // 30 * step and 50 pictures are written.
    if (i >= 20 && i < 30) continue;
    auto px = pattern_bgra(static_cast<std::uint32_t>(i), 320, 240);
    ASSERT_TRUE(write_video(*writer, px, 4 * 320, i * step, step));
    ++written;
  }
  ASSERT_TRUE(finish_writer(std::move(*writer)));
  std::string out = telvo::testing::run_command(
      "ffprobe -v error -select_streams v:0 -show_entries packet=pts_time -of csv=p=0 '" + path + "'");
  std::vector<double> times;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) times.push_back(std::stod(line));
  }
  ASSERT_EQ(times.size(), static_cast<std::size_t>(written));
  // ffprobe lists packets in decoding order, which may differ from display order; unsorted
  // neighbours would give false gaps.
  std::sort(times.begin(), times.end());
  double widest = 0;
  for (std::size_t i = 1; i < times.size(); ++i) widest = std::max(widest, times[i] - times[i - 1]);
  // Pictures 19 and 30 are 11 steps apart, about 0.367 s.
  EXPECT_NEAR(widest, 11 * 0.0333333, 0.005);
  // Only the difference is checked, so a shift of the whole file does no harm. Pictures 0 and 59
  // must stay 59 steps apart, about 1.967 s.
  EXPECT_NEAR(times.back() - times.front(), 59 * 0.0333333, 0.005);
}

// Sound keeps the times it was given: after 0.5 s without sound blocks, a
// tone that starts with a picture change is heard with it, not 0.5 s
// early, and the sound track ends with the pictures.
TEST(Mp4Recording, SoundAfterAGapKeepsItsPlaceAgainstThePictures) {
  telvo::testing::TempDir dir;
  std::string path = dir / "sound_gap.mp4";
  auto writer = create_writer(options_for(path, 1, 320, 240, 30));
  ASSERT_TRUE(writer);
  const std::int64_t picture = 333'333;
  const std::int64_t block = 200'000;
  const std::int64_t change = 45 * picture;  // pictures turn white, the tone starts
  const std::vector<std::uint8_t> black(4 * 320 * 240, 0);
  const std::vector<std::uint8_t> white(4 * 320 * 240, 255);
  const std::vector<std::uint8_t> silence(960 * codec::kBytesPerFrame, 0);
  std::int64_t next_block = 0;
  std::size_t tone_frame = 0;
  for (int i = 0; i < 90; ++i) {
    const std::int64_t t = i * picture;
    // Sound up to this picture's time: silence until 1.0 s, nothing until
    // 1.5 s, then the tone.
    for (; next_block * block <= t; ++next_block) {
      const std::int64_t bt = next_block * block;
      // Blocks 0 to 49 are silence, 50 to 74 are never written, and block 75 at 15,000,000 is the
      // first with the tone, 15 units after the change at 14,999,985. `next_block` advances
      // through the gap as well, so later blocks keep their true times.
      if (bt < 10'000'000) {
        ASSERT_TRUE(write_audio(*writer, 0, silence, bt));
      } else if (bt >= change) {
        ASSERT_TRUE(write_audio(*writer, 0, tone_block(1000, tone_frame), bt));
        // Counts only frames of the tone, so the sine starts at phase 0 and stays continuous from
        // block to block.
        tone_frame += 960;
      }
    }
    ASSERT_TRUE(write_video(*writer, t < change ? black : white, 4 * 320, t, picture));
  }
  ASSERT_TRUE(finish_writer(std::move(*writer)));

  const double shown = first_bright_picture(path);
  // Shown at its own time (45 x 333,333 units) within a picture: the
  // muxer may shift the whole file by the sound encoder's priming.
  EXPECT_NEAR(shown, 1.5, 0.034);
  // The level of 3000 lies well above silence and below the tone's RMS of about 7071.
  const double heard = sound_onset(path, 0, 3000);
  // Within one 20 ms block (and the 5 ms of the measure) of the picture.
  EXPECT_NEAR(heard, shown, 0.025) << "the tone is heard at " << heard << " s";
  // The last sound frame and the last picture lie within a frame of the
  // sound encoder (21 ms) and a picture (33 ms) of each other.
  EXPECT_NEAR(last_packet_time(path, "a:0"), last_packet_time(path, "v:0"), 0.055);
}

}  // namespace
}  // namespace telvo::presentation::mp4
