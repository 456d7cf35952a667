// The Host's own files, recordings and the client log, are private to the
// user: folders it makes are 0700, its files 0600.
#include "client_cli/host/client_log.h"
#include "client_cli/host/recording.h"

#include "support/test_support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace telvo {
namespace {

namespace fs = std::filesystem;
using telvo::testing::TempDir;

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 01000;
  return st.st_mode & 0777;
}

TEST(HostPrivateFilesTest, RecordingFolderMadeHereIsPrivateAnExistingOneKeepsItsMode) {
  TempDir dir;
  {
    auto rec = recording::start_recording({dir / "new/deeper/r.avi", 5}, 8, 8);
    ASSERT_TRUE(rec.has_value()) << rec.error().chain_text();
  }
  EXPECT_EQ(mode_of(dir / "new"), 0700u);
  EXPECT_EQ(mode_of(dir / "new/deeper"), 0700u);
  EXPECT_EQ(mode_of(dir / "new/deeper/r.avi"), 0600u);

  fs::create_directories(dir / "chosen");
  ASSERT_EQ(::chmod((dir / "chosen").c_str(), 0755), 0);
  {
    auto rec = recording::start_recording({dir / "chosen/r.avi", 5}, 8, 8);
    ASSERT_TRUE(rec.has_value()) << rec.error().chain_text();
    auto second = recording::start_recording({dir / "chosen/r.avi", 5}, 8, 8);
    ASSERT_TRUE(second.has_value()) << second.error().chain_text();
  }
  EXPECT_EQ(mode_of(dir / "chosen"), 0755u) << "the user's folder is left alone";
  EXPECT_EQ(mode_of(dir / "chosen/r.avi"), 0600u);
  EXPECT_EQ(mode_of(dir / "chosen/r (1).avi"), 0600u);
}

TEST(HostPrivateFilesTest, ClientLogIsPrivateAndNarrowsAnOpenOne) {
  TempDir dir;
  lib::append_client_log_in(dir / "D", "first");
  EXPECT_EQ(mode_of(dir / "D"), 0700u);
  EXPECT_EQ(mode_of(dir / "D/logs"), 0700u);
  EXPECT_EQ(mode_of(dir / "D/logs/client.log"), 0600u);

  // Files of an earlier build.
  ASSERT_EQ(::chmod((dir / "D").c_str(), 0755), 0);
  ASSERT_EQ(::chmod((dir / "D/logs").c_str(), 0755), 0);
  ASSERT_EQ(::chmod((dir / "D/logs/client.log").c_str(), 0644), 0);
  lib::append_client_log_in(dir / "D", "second");
  EXPECT_EQ(mode_of(dir / "D"), 0700u);
  EXPECT_EQ(mode_of(dir / "D/logs"), 0700u);
  EXPECT_EQ(mode_of(dir / "D/logs/client.log"), 0600u);
  const std::string text = telvo::testing::read_file(dir / "D/logs/client.log");
  EXPECT_NE(text.find(" host: first\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" host: second\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace telvo
