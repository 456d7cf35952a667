#include "client_cli/host/recording.h"

#include "support/test_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>

namespace telvo::recording {
namespace {

using telvo::testing::TempDir;
using Clock = std::chrono::steady_clock;

std::uint32_t u32_at(const std::string& bytes, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 16) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3])) << 24);
}

struct Picture {
  std::vector<std::uint8_t> pixels;
  FrameView view;
};

Picture picture(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
  Picture p;
  p.pixels.resize(std::size_t{w} * h * 4);
  std::mt19937 rng(seed);
  for (std::size_t i = 0; i < p.pixels.size(); i += 4) {
    p.pixels[i] = static_cast<std::uint8_t>(rng());
    p.pixels[i + 1] = static_cast<std::uint8_t>(i / 4 % w);
    p.pixels[i + 2] = static_cast<std::uint8_t>(seed * 10);
    p.pixels[i + 3] = 255;
  }
  p.view = {p.pixels.data(), p.pixels.size(), w, h, std::uint64_t{w} * 4};
  return p;
}

std::string run(const std::string& command) {
  std::string out;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return out;
  char buf[4096];
  while (std::size_t n = fread(buf, 1, sizeof buf, pipe.get())) out.append(buf, n);
  return out;
}

TEST(RecordingTest, HeaderFieldsForEachFrameRate) {
  struct Case {
    std::uint8_t fps;
    std::uint32_t micros;
  };
  for (Case c : {Case{1, 1000000}, Case{2, 500000}, Case{5, 200000}, Case{10, 100000}, Case{15, 66666}}) {
    TempDir dir;
    auto path = dir / "r.avi";
    {
      auto rec = start_recording({path, c.fps}, 640, 480);
      ASSERT_TRUE(rec.has_value()) << rec.error().message();
    }
    std::string f = telvo::testing::read_file(path);
    ASSERT_EQ(f.size(), 232u) << "header, empty movi list and empty idx1";
    EXPECT_EQ(f.substr(0, 4), "RIFF");
    EXPECT_EQ(u32_at(f, 4), f.size() - 8);
    EXPECT_EQ(f.substr(8, 4), "AVI ");
    EXPECT_EQ(u32_at(f, 16), 192u);
    EXPECT_EQ(u32_at(f, 32), c.micros);
    EXPECT_EQ(u32_at(f, 44), 0x10u);
    EXPECT_EQ(u32_at(f, 60), 640u * 480 * 3);
    EXPECT_EQ(u32_at(f, 92), 116u);
    EXPECT_EQ(f.substr(108, 8), "vidsMJPG");
    EXPECT_EQ(u32_at(f, 128), 1u);
    EXPECT_EQ(u32_at(f, 132), c.fps);
    EXPECT_EQ(u32_at(f, 148), 0xffffffffu);
    EXPECT_EQ(u32_at(f, 160), 640u | (480u << 16));
    EXPECT_EQ(f.substr(188, 4), "MJPG");
    EXPECT_EQ(u32_at(f, 216), 4u) << "empty movi list";
    EXPECT_EQ(f.substr(220, 4), "movi");
    EXPECT_EQ(f.substr(224, 4), "idx1");
    EXPECT_EQ(u32_at(f, 228), 0u);
    EXPECT_EQ(u32_at(f, 48), 0u);
    EXPECT_TRUE(check_recording(dir.path(), path).has_value());
  }
}

TEST(RecordingTest, RefusesBadConfiguration) {
  TempDir dir;
  struct Case {
    std::uint8_t fps;
    std::uint32_t w, h;
    const char* error;
  };
  for (Case c : {Case{3, 10, 10, "Invalid recording frame rate"}, Case{0, 10, 10, "Invalid recording frame rate"},
                 Case{5, 0, 10, "Screen is too large to record"}, Case{5, 32768, 10, "Screen is too large to record"},
                 Case{5, 10, 32768, "Screen is too large to record"}}) {
    auto rec = start_recording({dir / "x.avi", c.fps}, c.w, c.h);
    ASSERT_FALSE(rec.has_value());
    EXPECT_EQ(rec.error().message(), c.error);
  }
  EXPECT_TRUE(start_recording({dir / "one.avi", 5}, 1, 1).has_value());
  EXPECT_TRUE(start_recording({dir / "big.avi", 5}, 32767, 32767).has_value());
}

TEST(RecordingTest, FramesAreDueAtTheFrameRateAndIndexed) {
  TempDir dir;
  auto path = dir / "sub" / "r.avi";
  auto rec = start_recording({path, 2}, 64, 48);
  ASSERT_TRUE(rec.has_value());
  auto t0 = Clock::now() + std::chrono::seconds(1);
  auto a = picture(64, 48, 1);
  auto b = picture(64, 48, 2);
  ASSERT_TRUE(append_frame_at(*rec, a.view, false, t0).has_value());
  ASSERT_TRUE(append_frame_at(*rec, b.view, false, t0 + std::chrono::milliseconds(100)).has_value());
  EXPECT_EQ(rec->frame_count(), 1u) << "a frame sooner than 1/fps after the last is skipped";
  ASSERT_TRUE(append_frame_at(*rec, b.view, true, t0 + std::chrono::seconds(2)).has_value());
  EXPECT_EQ(rec->frame_count(), 1u) << "sign-in frames are never recorded";
  ASSERT_TRUE(append_frame_at(*rec, b.view, false, t0 + std::chrono::seconds(3)).has_value());
  EXPECT_EQ(rec->frame_count(), 2u);

  auto other = picture(32, 48, 3);
  auto wrong = append_frame_at(*rec, other.view, false, t0 + std::chrono::seconds(4));
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().message(), "Screen size changed during recording");
  FrameView short_view = a.view;
  short_view.size -= 1;
  auto bad = append_frame_at(*rec, short_view, false, t0 + std::chrono::seconds(5));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "Invalid screen frame");
  FrameView narrow = a.view;
  narrow.stride = 4 * 64 - 1;
  EXPECT_FALSE(append_frame_at(*rec, narrow, false, t0 + std::chrono::seconds(6)).has_value());

  finish_recording(*rec);
  EXPECT_FALSE(rec->open());
  auto late = append_frame_at(*rec, a.view, false, t0 + std::chrono::seconds(9));
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error().message(), "Recording is already finished");

  std::string f = telvo::testing::read_file(path);
  EXPECT_EQ(u32_at(f, 4), f.size() - 8);
  EXPECT_EQ(u32_at(f, 48), 2u);
  EXPECT_EQ(u32_at(f, 140), 2u);
  // Walk the chunks: each "00dc" with its length, padded to even.
  std::size_t at = 224;
  std::vector<std::uint32_t> sizes;
  while (f.substr(at, 4) == "00dc") {
    std::uint32_t n = u32_at(f, at + 4);
    sizes.push_back(n);
    EXPECT_EQ(static_cast<unsigned char>(f[at + 8]), 0xFF) << "JPEG start of image";
    at += 8 + n + (n % 2);
    if (n % 2 == 1) {
      EXPECT_EQ(f[at - 1], '\0');
    }
  }
  ASSERT_EQ(sizes.size(), 2u);
  EXPECT_EQ(u32_at(f, 216), at - 220);
  ASSERT_EQ(f.substr(at, 4), "idx1");
  EXPECT_EQ(u32_at(f, at + 4), 32u);
  EXPECT_EQ(u32_at(f, at + 8 + 8), 4u) << "first index offset";
  EXPECT_EQ(u32_at(f, at + 8 + 12), sizes[0]);
  EXPECT_EQ(u32_at(f, at + 8 + 16 + 8), 4u + 8 + sizes[0] + sizes[0] % 2);
  EXPECT_EQ(u32_at(f, at + 8 + 16 + 4), 0x10u);
}

TEST(RecordingTest, OddJpegLengthIsPadded) {
  // Search over small random pictures until one encodes to an odd length.
  TempDir dir;
  for (std::uint32_t seed = 1; seed < 64; ++seed) {
    auto path = dir / ("odd" + std::to_string(seed) + ".avi");
    auto rec = start_recording({path, 1}, 16, 16);
    ASSERT_TRUE(rec.has_value());
    auto p = picture(16, 16, seed);
    ASSERT_TRUE(append_frame_at(*rec, p.view, false, Clock::now() + std::chrono::seconds(1)).has_value());
    finish_recording(*rec);
    std::string f = telvo::testing::read_file(path);
    std::uint32_t n = u32_at(f, 228);
    if (n % 2 == 0) continue;
    EXPECT_EQ(f[224 + 8 + n], '\0');
    std::size_t idx = 224 + 8 + n + 1;
    EXPECT_EQ(f.substr(idx, 4), "idx1");
    EXPECT_EQ(u32_at(f, idx + 8 + 12), n) << "index keeps the unpadded length";
    EXPECT_TRUE(check_recording(dir.path(), path).has_value());
    return;
  }
  FAIL() << "no odd JPEG length found";
}

TEST(RecordingTest, TakenNameGetsANumberInsteadOfOverwriting) {
  TempDir dir;
  telvo::testing::write_file(dir / "s_20261221-113000Z.avi", "earlier recording");
  auto first = start_recording({dir / "s_20261221-113000Z.avi", 5}, 8, 8);
  ASSERT_TRUE(first.has_value());
  auto second = start_recording({dir / "s_20261221-113000Z.avi", 5}, 8, 8);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(first->path(), dir / "s_20261221-113000Z (1).avi");
  EXPECT_EQ(second->path(), dir / "s_20261221-113000Z (2).avi");
  EXPECT_EQ(telvo::testing::read_file(dir / "s_20261221-113000Z.avi"), "earlier recording");
}

TEST(RecordingTest, UncreatableFolderAndFile) {
  TempDir dir;
  telvo::testing::write_file(dir / "file", "x");
  auto r = start_recording({dir / "file" / "r.avi", 5}, 8, 8);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "Cannot create recordings directory");
  EXPECT_TRUE(r.error().has_causes());
}

TEST(RecordingTest, FfmpegReadsThirtyFrames) {
  TempDir dir;
  auto path = dir / "thirty.avi";
  {
    auto rec = start_recording({path, 15}, 320, 240);
    ASSERT_TRUE(rec.has_value());
    auto t = Clock::now() + std::chrono::seconds(1);
    for (std::uint32_t i = 0; i < 30; ++i) {
      auto p = picture(320, 240, i + 1);
      ASSERT_TRUE(append_frame_at(*rec, p.view, false, t + std::chrono::milliseconds(70 * i)).has_value());
    }
    EXPECT_EQ(rec->frame_count(), 30u);
  }
  std::string probe = run("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                          "stream=codec_name,width,height,nb_read_frames -of default=nw=1 '" +
                          path.string() + "' 2>&1");
  EXPECT_NE(probe.find("codec_name=mjpeg"), std::string::npos) << probe;
  EXPECT_NE(probe.find("width=320"), std::string::npos) << probe;
  EXPECT_NE(probe.find("height=240"), std::string::npos) << probe;
  EXPECT_NE(probe.find("nb_read_frames=30"), std::string::npos) << probe;
  std::string streams = run("ffprobe -v error -show_entries stream=index -of csv=p=0 '" + path.string() + "'");
  EXPECT_EQ(streams, "0\n") << "exactly one stream";
  std::string decode = run("ffmpeg -nostdin -v error -i '" + path.string() + "' -f null - 2>&1; echo rc=$?");
  EXPECT_EQ(decode, "rc=0\n");
}

TEST(RecordingTest, PlaybackCheckTable) {
  TempDir dir;
  auto root = dir / "recordings";
  std::filesystem::create_directories(root / "folder.avi");
  {
    auto rec = start_recording({root / "good.avi", 5}, 8, 8);
    ASSERT_TRUE(rec.has_value());
  }
  std::string good = telvo::testing::read_file(root / "good.avi");
  telvo::testing::write_file(root / "UPPER.AVI", good);
  telvo::testing::write_file(root / "short.avi", "RIFF");
  telvo::testing::write_file(root / "bad.avi", "RIFX" + good.substr(4));
  telvo::testing::write_file(root / "unfinished.avi", std::string("RIFF\0\0\0\0AVI ", 12) + "more");
  telvo::testing::write_file(root / "cut.avi", good.substr(0, good.size() - 1));
  telvo::testing::write_file(root / "movie.Mp4", std::string("\0\0\0\x18" "ftypisom", 12));
  telvo::testing::write_file(root / "fake.mp4", "not a movie at all");
  telvo::testing::write_file(root / "notes.txt", "x");
  telvo::testing::write_file(dir / "outside.avi", good);

  struct Case {
    std::filesystem::path picked;
    const char* error;  // nullptr: accepted
  };
  const Case cases[] = {
      {root / "good.avi", nullptr},
      {root / "UPPER.AVI", nullptr},
      {root / "movie.Mp4", nullptr},
      {root / ".." / "recordings" / "good.avi", nullptr},
      {root / ".." / "outside.avi", "Select a recording inside the recording folder"},
      {root / "missing.avi", "Recording is unavailable"},
      {root / "notes.txt", "Select an AVI or MP4 recording"},
      {root / "folder.avi", "Select a recording file"},
      {root / "short.avi", "Recording is incomplete"},
      {root / "bad.avi", "Invalid AVI recording"},
      {root / "unfinished.avi", "Recording is not finished"},
      {root / "cut.avi", "Recording is incomplete or damaged"},
      {root / "fake.mp4", "Invalid MP4 recording"},
  };
  for (const auto& c : cases) {
    auto r = check_recording(root, c.picked);
    if (c.error == nullptr) {
      ASSERT_TRUE(r.has_value()) << c.picked << ": " << r.error().chain_text();
      EXPECT_EQ(*r, std::filesystem::canonical(c.picked));
    } else {
      ASSERT_FALSE(r.has_value()) << c.picked;
      EXPECT_EQ(r.error().message(), c.error) << c.picked;
    }
  }
  auto no_folder = check_recording(dir / "nowhere", root / "good.avi");
  ASSERT_FALSE(no_folder.has_value());
  EXPECT_EQ(no_folder.error().message(), "Recording folder is unavailable");
}

// A FIFO named like a recording is refused without waiting for a writer
// (the check runs on the launcher's controller thread).
TEST(CheckRecording, AFifoNamedLikeARecordingIsRefusedWithoutBlocking) {
  telvo::testing::TempDir dir;
  const auto fifo = dir / "session.avi";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto checked = std::async(std::launch::async, [&] { return check_recording(dir.path(), fifo); });
  if (checked.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    // Unblock the open so that the test can end, then fail.
    int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) ::close(writer);
    FAIL() << "the check blocked on the FIFO";
  }
  auto r = checked.get();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "Select a recording file");
}

}  // namespace
}  // namespace telvo::recording
