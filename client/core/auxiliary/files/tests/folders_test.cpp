/*
 * Runs folder resolution and listing against real directory trees built in temporary folders. The
 * resolution tests share a fixture with received, shared and outside folders plus links, and use
 * its config or an altered copy. The reveal tests build their own folder and look at the cap, the
 * order and what is left out. Error texts are compared in full, so rewording a message in the
 * library breaks these tests.
 */
#include "auxiliary/files/folders.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

namespace telvo::files {
namespace {

using telvo::testing::TempDir;
using telvo::testing::write_file;

class FolderResolve : public ::testing::Test {
protected:
  void SetUp() override {
    // Unrestricted absolute requests come back with links resolved, so the expected paths are
    // built from a canonical root too; otherwise a temporary folder reached through a link would
    // not compare equal.
    root = std::filesystem::canonical(dir.path());
    std::filesystem::create_directories(root / "recv" / "sub" / "deeper");
    std::filesystem::create_directories(root / "share");
    std::filesystem::create_directories(root / "outside");
    write_file(root / "recv" / "file.txt", "x");
    // One link stays inside the received folder and the other leaves it. Both must be refused
    // below Received, which shows that being a link is enough, wherever it points.
    std::filesystem::create_directory_symlink(root / "recv" / "sub", root / "recv" / "inner-link");
    std::filesystem::create_directory_symlink(root / "outside", root / "recv" / "escape");
    config.receive_dir = root / "recv";
    config.share_dir = root / "share";
  }
  TempDir dir;
  std::filesystem::path root;
  FileTransferConfig config;
};

// Requests starting with a root name are walked strictly, so links and parent segments fail there,
// while an unrestricted absolute path may pass through a link: recv/escape yields the outside
// folder. The restricted config turns absolute paths away but keeps the named roots.
TEST_F(FolderResolve, RootsRelativeFoldersAndAbsolutePaths) {
  FileTransferConfig restricted = config;
  restricted.restrict_file_navigation = true;
  FileTransferConfig no_share = config;
  no_share.share_dir.reset();
  struct Case {
    const char* what;
    const FileTransferConfig* config;
    bool is_host;
    std::string requested;
    std::filesystem::path folder;  // empty: fails with `error`
    const char* error;
  };
  const std::string outside = (root / "outside").string();
  const Case cases[] = {
      {"received root", &config, true, "Received", root / "recv", nullptr},
      {"received with trailing slash", &config, true, "Received/", root / "recv", nullptr},
      {"shared root", &config, true, "Shared", root / "share", nullptr},
      {"below received", &config, true, "Received/sub/deeper", root / "recv" / "sub" / "deeper", nullptr},
      {"no share folder", &no_share, true, "Shared", {}, "Host has not configured --share-dir"},
      {"lower-case root", &config, true, "received", {}, "Choose Shared or Received on the host"},
      {"absolute is not a root name", &config, true, "/Received", {}, "No such file or directory"},
      {"empty root segment, restricted", &restricted, true, "/Received", {}, "Choose Shared or Received on the host"},
      {"double slash", &config, true, "Received//sub", {}, "Filename must contain 1–200 UTF-8 bytes"},
      {"parent segment", &config, true, "Received/..", {}, "Invalid filename"},
      {"parent inside", &config, true, "Received/sub/../..", {}, "Invalid filename"},
      {"backslash", &config, true, "Received/sub\\deeper", {}, "Filename contains a path or invalid characters"},
      {"link inside the root", &config, true, "Received/inner-link", {}, "Only real directories can be browsed"},
      {"link out of the root", &config, true, "Received/escape", {}, "Only real directories can be browsed"},
      {"a file", &config, true, "Received/file.txt", {}, "Only real directories can be browsed"},
      {"missing", &config, true, "Received/nope", {}, "No such file or directory"},
      {"absolute, unrestricted", &config, true, outside, root / "outside", nullptr},
      {"absolute through a link", &config, true, (root / "recv" / "escape").string(), root / "outside", nullptr},
      {"absolute, restricted", &restricted, true, outside, {}, "Choose Shared or Received on the host"},
      {"restricted keeps roots", &restricted, true, "Received/sub", root / "recv" / "sub", nullptr},
      {"absolute with parent", &config, true, outside + "/../share", {}, "Parent traversal is not accepted; navigate with Up"},
      {"absolute file", &config, true, (root / "recv" / "file.txt").string(), {}, "Path is not a folder"},
      {"too long", &config, true, "/" + std::string(32768, 'a'), {}, "Invalid directory path"},
      {"controller side", &config, false, "Received", {}, "Only the host exposes remote directories"},
      {"virtual root is no folder", &config, true, "", {}, "Choose Shared or Received on the host"},
  };
  for (const auto& c : cases) {
    auto folder = resolve_remote_directory(*c.config, c.is_host, c.requested);
    if (c.error == nullptr) {
      ASSERT_TRUE(folder) << c.what << ": " << folder.error().text();
      EXPECT_EQ(*folder, c.folder) << c.what;
    } else {
      ASSERT_FALSE(folder) << c.what << " resolved to " << folder->string();
      EXPECT_EQ(folder.error().text(), c.error) << c.what;
    }
  }
}

TEST_F(FolderResolve, ReceivedRootIsCreatedWhenMissing) {
  // Neither new nor inbox exists yet, so creating the received root has to create its parent as
  // well.
  config.receive_dir = root / "new" / "inbox";
  auto folder = resolve_remote_directory(config, true, "Received");
  ASSERT_TRUE(folder) << folder.error().text();
  EXPECT_TRUE(std::filesystem::is_directory(root / "new" / "inbox"));
}

// The 4097 letters also break the 200-byte limit for a single name, so this message shows that the
// length of the whole text is tested first.
TEST_F(FolderResolve, RelativeTextOverTheLimitIsRefused) {
  std::string long_text(4097, 'a');
  EXPECT_EQ(resolve_below_root(root, long_text).error().text(), "Directory path is too long");
}

TEST_F(FolderResolve, BrowseRootListsTheTwoRoots) {
  // Empty text is the virtual root: browsing it lists the roots, though resolving it to a folder
  // is refused in the table above.
  auto listing = browse_listing(config, true, "", {});
  ASSERT_TRUE(listing);
  ASSERT_EQ(listing->entries.size(), 2u);
  EXPECT_EQ(listing->entries[0].name(), "Received");
  EXPECT_EQ(listing->entries[1].name(), "Shared");
  EXPECT_TRUE(listing->entries[1].is_directory());
  config.share_dir.reset();
  EXPECT_EQ(browse_listing(config, true, "", {})->entries.size(), 1u);
}

TEST(RevealEntries, KeepsRevealedFilesInAFolderOfTwoThousandFiveHundred) {
  TempDir dir;
  // Names run from f10000 to f12499, all with five digits, so f12499 comes last both in creation
  // and in name order. It has to be listed because it was asked for, not because of its place.
  for (int i = 0; i < 2500; ++i) write_file(dir / ("f" + std::to_string(10000 + i)), "");
  auto listing = reveal_entries(dir.path(), {"f12499", "f12499", "missing"});
  ASSERT_TRUE(listing) << listing.error().text();
  EXPECT_EQ(listing->entries.size(), 2000u);
  EXPECT_TRUE(listing->truncated);
  int found = 0;
  for (const auto& e : listing->entries) found += e.name() == "f12499";
  // Asked for twice and listed once; the unknown name causes no error.
  EXPECT_EQ(found, 1);

  std::vector<std::string> too_many(2001, "x");
  // The limit counts the names as given: 2001 copies of one name are too many, although they could
  // reveal at most one file.
  EXPECT_EQ(reveal_entries(dir.path(), too_many).error().text(), "Too many files to reveal");
  EXPECT_EQ(reveal_entries(dir.path(), {"a/b"}).error().text(), "Filename contains a path or invalid characters");
}

TEST(RevealEntries, SortsFoldersFirstByLowerCaseAndHidesLinksAndPartialFiles) {
  TempDir dir;
  write_file(dir / "b.txt", "12");
  write_file(dir / "A.txt", "1");
  write_file(dir / "Ä.txt", "1");
  write_file(dir / ".telvo-Ab12Cd.part", "partial");
  write_file(dir / "odd:name", "x");
  write_file(dir / std::string("bad\xFF"), "x");
  std::filesystem::create_directory(dir / "Zed");
  std::filesystem::create_directory(dir / "alpha");
  std::filesystem::create_symlink(dir / "b.txt", dir / "c-link");
  auto listing = reveal_entries(dir.path(), {});
  ASSERT_TRUE(listing) << listing.error().text();
  std::vector<std::string> names;
  for (const auto& e : listing->entries) names.push_back(e.name());
  // By bytes Zed would come before alpha; comparing lower-case names reverses that. Ä starts with
  // a byte above the ASCII range and so lands last. The link, the partial file, the name with a
  // colon and the invalid UTF-8 name are absent.
  EXPECT_EQ(names, (std::vector<std::string>{"alpha", "Zed", "A.txt", "b.txt", "Ä.txt"}));
  EXPECT_FALSE(listing->truncated);
  EXPECT_EQ(listing->entries[0].size(), 0u);
  EXPECT_EQ(listing->entries[3].size(), 2u);
  EXPECT_GT(listing->entries[3].modified(), 1700000000u);
  // A link named in the reveal list is still not shown.
  EXPECT_EQ(reveal_entries(dir.path(), {"c-link"})->entries.size(), 5u);
}

}  // namespace
}  // namespace telvo::files
