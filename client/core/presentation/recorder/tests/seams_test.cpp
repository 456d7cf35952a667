// The real file writer behind the recorder: the file is private, its
// folder keeps its mode, and a failed creation never removes a file that
// the writer did not make.
#include "presentation/recorder/seams.h"

#include "support/test_support.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace telvo::presentation::recorder {
namespace {

using telvo::testing::TempDir;

mp4::Mp4Options options_for(const std::filesystem::path& path) {
  return {.path = path.string(), .audio_tracks = 1, .width = 64, .height = 48, .fps = 15, .bitrate = 1500000};
}

// Gives only the permission bits, without the file type. A failed stat is reported as a test
// failure with the path.
mode_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 0777;
}

TEST(RecorderFile, IsPrivateInAFolderThatKeepsItsMode) {
  TempDir dir;
  const auto folder = dir / "Videos";
  std::filesystem::create_directory(folder);
  // Set explicitly, because the mode from create_directory depends on the umask.
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  auto sink = create_mp4_sink(options_for(folder / "talk.mp4"));
  ASSERT_TRUE(sink) << sink.error().chain_text();
  std::vector<std::uint8_t> picture(64 * 48 * 4, 128);
  // Rows are 64 * 4 = 256 bytes long. The picture lasts 10000000 / 15 = 666666 units of 100 ns,
  // one frame at 15 a second.
  ASSERT_TRUE((*sink)->write_video(picture, 64 * 4, 0, 666666));
  ASSERT_TRUE((*sink)->finish());
  EXPECT_EQ(mode_of(folder / "talk.mp4"), 0600u);
  EXPECT_EQ(mode_of(folder), 0755u);
}

TEST(RecorderFile, AFailedCreationLeavesSomeoneElsesFile) {
  struct Case {
    const char* name;
    mp4::Mp4Options options;
  };
  TempDir dir;
  const auto path = dir / "theirs.mp4";
  telvo::testing::write_file(path, "not ours");
  // An odd width is refused while the options are checked, so this case fails before the writer
  // touches the path; the other fails because the path is taken.
  auto odd = options_for(path);
  odd.width = 63;
  const Case cases[] = {
      {"the file appeared first", options_for(path)},
      {"refused before the file", odd},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto sink = create_mp4_sink(c.options);
    ASSERT_FALSE(sink);
    // The content is compared, so a file that was emptied or replaced fails as well as one that
    // was removed.
    EXPECT_EQ(telvo::testing::read_file(path), "not ours");
  }
}

}  // namespace
}  // namespace telvo::presentation::recorder
