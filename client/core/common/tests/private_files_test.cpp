// Narrowing a tree that a library filled with its own modes.
#include "common/private_files.h"

#include "support/test_support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

namespace telvo::common {
namespace {

// Uses lstat so that a symbolic link would report itself and not its target. The mask drops the
// file type and keeps the permission bits together with setuid, setgid and sticky.
mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST(NarrowPrivateTree, FoldersBecome0700AndFiles0600ThroughoutAndLinksAreLeftAlone) {
  testing::TempDir dir;
  const auto root = dir / "webview";
  std::filesystem::create_directories(root / "cache" / "WebKitCache" / "Version 17");
  testing::write_file(root / "cache" / "hsts-storage.sqlite", "x");
  testing::write_file(root / "cache" / "WebKitCache" / "Version 17" / "salt", "s");
  testing::write_file(dir / "outside", "o");
  ::chmod((dir / "outside").c_str(), 0644);
  // If narrowing followed this link, the outside file would go from 0644 to 0600 and the last mode
  // check would fail.
  std::filesystem::create_symlink(dir / "outside", root / "link");
  // The starting modes are set explicitly because those given at creation depend on the umask.
  // With them open to group and others, the checks below prove a change; one file starts at 0664
  // to cover group write as well.
  for (const auto& p : {root, root / "cache", root / "cache" / "WebKitCache", root / "cache" / "WebKitCache" / "Version 17"})
    ::chmod(p.c_str(), 0755);
  ::chmod((root / "cache" / "hsts-storage.sqlite").c_str(), 0644);
  ::chmod((root / "cache" / "WebKitCache" / "Version 17" / "salt").c_str(), 0664);

  narrow_private_tree(root);

  for (const auto& p : {root, root / "cache", root / "cache" / "WebKitCache", root / "cache" / "WebKitCache" / "Version 17"})
    EXPECT_EQ(mode_of(p), 0700u) << p;
  EXPECT_EQ(mode_of(root / "cache" / "hsts-storage.sqlite"), 0600u);
  EXPECT_EQ(mode_of(root / "cache" / "WebKitCache" / "Version 17" / "salt"), 0600u);
  // The link's target outside the tree keeps its mode.
  EXPECT_EQ(mode_of(dir / "outside"), 0644u);
  narrow_private_tree(dir / "missing");  // nothing there: nothing happens
}

}  // namespace
}  // namespace telvo::common
