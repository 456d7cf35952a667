// The recorder's start checks, bit rate, track counts and PCM conversion.
#include "presentation/recorder/checks.h"

#include "support/test_support.h"

#include <sys/statvfs.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace telvo::presentation::recorder {
namespace {

using telvo::testing::TempDir;

struct OutputCase {
  const char* name;
  // Relative to the temporary folder.
  const char* path;
  std::optional<std::uint64_t> free;
  // The expected error text, or nullopt when the path must be accepted.
  std::optional<std::string> error;
};

TEST(RecorderChecks, OutputPathRules) {
  // The limit is inclusive: 500 x 1024 x 1024 = 524288000 bytes pass and 524287999 do not. The
  // path cases leave the free space unknown, which is accepted by itself, so their refusals can
  // only come from the path.
  const OutputCase cases[] = {
      {"missing folder", "nowhere/out.mp4", std::nullopt, kFolderMissing},
      {"file as folder", "plain/out.mp4", std::nullopt, kFolderMissing},
      {"existing file", "taken.mp4", std::nullopt, kFileExists},
      {"dangling link", "link.mp4", std::nullopt, kFileExists},
      {"exactly 500 MiB", "new.mp4", 524288000, std::nullopt},
      {"one byte less", "new.mp4", 524287999, kLowSpace},
      {"unknown free space", "new.mp4", std::nullopt, std::nullopt},
  };
  TempDir dir;
  telvo::testing::write_file(dir / "plain", "x");
  telvo::testing::write_file(dir / "taken.mp4", "x");
  // The link's target is never created. A check that follows links would find nothing there, yet
  // the name is taken and must be refused.
  std::filesystem::create_symlink(dir / "gone", dir / "link.mp4");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::path seen;
    auto result = check_output(dir / c.path, [&](const std::filesystem::path& folder) {
      seen = folder;
      return c.free;
    });
    if (c.error) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().chain_text(), *c.error);
    } else {
      EXPECT_TRUE(result) << result.error().chain_text();
      EXPECT_EQ(seen, dir.path());  // the free space of the file's folder
    }
  }
}

TEST(RecorderChecks, FreeSpaceIsAvailableBlocksTimesFragmentSize) {
  TempDir dir;
  struct statvfs info {};
  ASSERT_EQ(::statvfs(dir.path().c_str(), &info), 0);
  auto free = free_space(dir.path());
  ASSERT_TRUE(free);
  // Widened before multiplying so the product is computed in 64 bits. f_bavail counts the blocks
  // open to unprivileged users, in units of f_frsize.
  const std::uint64_t expected = static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
  // Other programs write meanwhile; allow a few megabytes of drift.
  EXPECT_NEAR(static_cast<double>(*free), static_cast<double>(expected), 64.0 * 1024 * 1024);
  EXPECT_FALSE(free_space(dir / "missing"));
}

TEST(RecorderChecks, VideoBitrate) {
  struct Case {
    std::uint32_t fps, width, height, bits;
  };
  // The unclamped values are 0.07 bits per pixel: 30 x 1280 x 720 x 0.07 = 1935360. At 60 fps,
  // 3840x2160 would give 34836480, so the ceiling applies.
  const Case cases[] = {
      {15, 1280, 720, 1500000},  // 967680 is below the floor
      {30, 1280, 720, 1935360},
      {30, 1920, 1080, 4354560},
      {60, 3840, 2160, 8000000},  // the ceiling
  };
  for (const auto& c : cases) {
    EXPECT_EQ(video_bitrate(c.fps, c.width, c.height), c.bits) << c.fps << " " << c.width << "x" << c.height;
  }
}

TEST(RecorderChecks, AudioTrackCount) {
  struct Case {
    bool separate, system, microphone, voices;
    std::uint32_t tracks;
  };
  // Three tracks need separate tracks together with both system sound and a microphone. Any other
  // case with sound gets one track, and no sound gets none.
  const Case cases[] = {
      {true, true, true, false, 3},   {true, false, true, false, 1}, {true, true, false, false, 1},
      {false, true, true, false, 1},  {false, false, false, true, 1}, {true, false, false, true, 1},
      {false, false, false, false, 0}, {true, false, false, false, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(audio_track_count(c.separate, c.system, c.microphone, c.voices), c.tracks)
        << c.separate << c.system << c.microphone << c.voices;
  }
}

TEST(RecorderChecks, Pcm16Conversion) {
  struct Case {
    float in;
    std::int16_t out;
  };
  // Samples are clamped to -1..1 and scaled by 32767, so the lowest output is -32767, not -32768.
  // NaN becomes silence.
  const Case cases[] = {
      {0.0f, 0},         {0.5f, 16384},     {-0.5f, -16384},  // 16383.5 rounds away from zero
      {1.0f, 32767},     {-1.0f, -32767},   {1.5f, 32767},   {-7.0f, -32767},
      {1e-6f, 0},        {std::numeric_limits<float>::quiet_NaN(), 0},
      {std::numeric_limits<float>::infinity(), 32767},
  };
  std::vector<float> in;
  for (const auto& c : cases) in.push_back(c.in);
  std::vector<std::uint8_t> out;
  to_pcm16(in, out);
  ASSERT_EQ(out.size(), in.size() * 2);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // The low byte comes first: 0x00, 0xC0 joins to 0xC000, which the cast turns into -16384.
    auto v = static_cast<std::int16_t>(out[2 * i] | (out[2 * i + 1] << 8));
    EXPECT_EQ(v, cases[i].out) << "sample " << cases[i].in;
  }
}

}  // namespace
}  // namespace telvo::presentation::recorder
