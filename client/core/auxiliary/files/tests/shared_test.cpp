#include "auxiliary/files/shared.h"
#include "support/test_support.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace telvo::files {
namespace {

using telvo::testing::TempDir;
using telvo::testing::write_file;

std::vector<std::string> names(const SharedListing& listing) {
  std::vector<std::string> out;
  for (const auto& f : listing.files) out.push_back(f.name());
  return out;
}

TEST(SharedFiles, ListsOnlyRegularFilesWithTransferableNamesSortedByBytes) {
  TempDir dir;
  write_file(dir / "a.txt", "aaa");
  write_file(dir / "B.txt", "b");
  write_file(dir / "aux.txt", "reserved");
  write_file(dir / "what?", "odd");
  write_file(dir / ".telvo-abcdef.part", "partial");
  std::filesystem::create_directory(dir / "sub");
  std::filesystem::create_symlink(dir / "a.txt", dir / "link.txt");
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);

  auto listing = list_shared_files(dir.path());
  ASSERT_TRUE(listing) << listing.error().text();
  // The temporary-looking name is a regular file with a valid name; shared
  // folders are not receive folders, so it is listed like any other.
  EXPECT_EQ(names(*listing), (std::vector<std::string>{".telvo-abcdef.part", "B.txt", "a.txt"}));
  EXPECT_FALSE(listing->truncated);
  EXPECT_EQ(listing->files[2].size(), 3u);
  EXPECT_FALSE(listing->files[2].is_directory());
  EXPECT_EQ(listing->files[2].modified(), 0u);
}

TEST(SharedFiles, StopsAtOneHundredFiles) {
  for (int count : {100, 150}) {
    TempDir dir;
    for (int i = 0; i < count; ++i) write_file(dir / ("f" + std::to_string(1000 + i)), "x");
    auto listing = list_shared_files(dir.path());
    ASSERT_TRUE(listing);
    EXPECT_EQ(listing->files.size(), 100u) << count;
    EXPECT_EQ(listing->truncated, count > 100) << count;
    EXPECT_TRUE(std::is_sorted(listing->files.begin(), listing->files.end(),
                               [](auto& a, auto& b) { return a.name() < b.name(); }));
  }
}

TEST(SharedFiles, OpeningRefusesPathsLinksAndFolders) {
  TempDir dir;
  write_file(dir / "ok.txt", "fine");
  write_file(dir / "other.txt", "outside");
  std::filesystem::create_directory(dir / "share");
  write_file(dir / "share" / "in.txt", "inside");
  std::filesystem::create_symlink(dir / "other.txt", dir / "share" / "link.txt");
  std::filesystem::create_directory(dir / "share" / "sub");
  ASSERT_EQ(::mkfifo((dir / "share" / "pipe").c_str(), 0600), 0);
  const auto share = dir / "share";

  struct Case {
    std::filesystem::path folder;
    std::string name;
    const char* error;
  };
  const Case cases[] = {
      {share, "in.txt", nullptr},
      {share, "..\\other.txt", "Filename contains a path or invalid characters"},
      {share, "../other.txt", "Filename contains a path or invalid characters"},
      {share, "sub/in.txt", "Filename contains a path or invalid characters"},
      {share, "..", "Invalid filename"},
      {share, "link.txt", "Reparse points are not shared"},
      {share, "sub", "Only regular shared files are available"},
      {share, "pipe", "Only regular shared files are available"},
      {share, "missing.txt", "No such file or directory"},
      {dir / "nowhere", "in.txt", "Cannot open shared directory"},
      {dir / "ok.txt", "in.txt", "Shared path is not a directory"},
  };
  for (const auto& c : cases) {
    auto file = open_shared_file(c.folder, c.name);
    if (c.error == nullptr) {
      EXPECT_TRUE(file) << c.name << ": " << file.error().text();
    } else {
      ASSERT_FALSE(file) << c.name;
      EXPECT_EQ(file.error().text(), c.error) << c.name;
    }
  }
}

}  // namespace
}  // namespace telvo::files
