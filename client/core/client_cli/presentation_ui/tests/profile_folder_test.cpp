/*
 * Points the data folder variables at a temporary folder or removes them, calls profile_folder(),
 * and checks the returned path and the permission bits found on disk.
 */
#include "client_cli/presentation_ui/windows.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace telvo::presentation_ui {
namespace {

using telvo::testing::ScopedEnv;

TEST(ProfileFolder, IsPrivateInTheDefaultDataFolder) {
  telvo::testing::TempDir dir;
  ScopedEnv local("LOCALAPPDATA", dir.path().string());
  const auto folder = profile_folder();
  ASSERT_TRUE(folder.has_value());
  EXPECT_EQ(*folder, dir.path() / "Telvo" / "presentation-webview");
  struct stat st {};
  ASSERT_EQ(::stat(folder->c_str(), &st), 0);
  // The mask drops the file type, which st_mode holds beside the permission bits.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A folder an earlier run left open is narrowed again.
  ::chmod(folder->c_str(), 0755);
  ASSERT_TRUE(profile_folder().has_value());
  ASSERT_EQ(::stat(folder->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(ProfileFolder, NoneWithoutADefaultDataFolder) {
  // LOCALAPPDATA alone is enough to give a folder, as the test above shows.
  ScopedEnv local("LOCALAPPDATA", std::nullopt);
  ScopedEnv data("XDG_DATA_HOME", std::nullopt);
  ScopedEnv home("HOME", std::nullopt);
  EXPECT_FALSE(profile_folder().has_value());
}

}  // namespace
}  // namespace telvo::presentation_ui
