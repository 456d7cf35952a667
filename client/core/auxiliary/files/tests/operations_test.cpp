/*
 * Drives the file-manager operations on real temporary folders and checks both the reply and what
 * is left on disk. Requests are built by one helper and go through file_operation, or through
 * network_share_operation when the folder arrives as text. Refused operations have to leave the
 * files as they were, which is confirmed by reading them back. The location test points the
 * process-wide HOME variable at its own folder for one call.
 */
#include "auxiliary/files/operations.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

namespace telvo::files {
namespace {

using telvo::testing::read_file;
using telvo::testing::TempDir;
using telvo::testing::write_file;

// Arguments an operation does not use stay at their empty or zero defaults; offset is the number
// of entries to skip when listing.
FileOperationRequest request(const std::string& op, const std::string& name = {}, const std::string& new_name = {},
                             std::uint32_t offset = 0) {
  FileOperationRequest r;
  r.set_operation(op);
  r.set_name(name);
  r.set_new_name(new_name);
  r.set_offset(offset);
  return r;
}

TEST(FileOperation, ListsInPagesOfTwoThousand) {
  TempDir dir;
  for (int i = 0; i < 2500; ++i) write_file(dir / ("f" + std::to_string(i)), "");
  auto first = file_operation(dir.path(), request("list"));
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(first->entries.size(), 2000u);
  EXPECT_TRUE(first->more);
  EXPECT_EQ(first->display_path, std::filesystem::canonical(dir.path()).string());
  auto second = file_operation(dir.path(), request("list", {}, {}, 2000));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->entries.size(), 500u);
  EXPECT_FALSE(second->more);
  // The set drops duplicates, so 2000 + 500 entries giving 2500 names proves that the two pages
  // neither overlap nor leave a gap.
  std::set<std::string> all;
  for (const auto& e : first->entries) all.insert(e.name());
  for (const auto& e : second->entries) all.insert(e.name());
  EXPECT_EQ(all.size(), 2500u);
}

// One unsuitable entry must not spoil the page. The 210-byte name is over the 200-byte limit, two
// contain forbidden characters, one is not UTF-8, and the partial file and the link are left out
// as well.
TEST(FileOperation, ListLeavesOutNamesThatCannotTravelInsteadOfFailing) {
  TempDir dir;
  write_file(dir / "good.txt", "x");
  write_file(dir / "a:b", "x");
  write_file(dir / "what?", "x");
  write_file(dir / std::string(210, 'n'), "x");
  write_file(dir / std::string("bad\xFF"), "x");
  write_file(dir / ".telvo-Zz9aaa.part", "x");
  std::filesystem::create_symlink(dir / "good.txt", dir / "link");
  std::filesystem::create_directory(dir / "sub");
  auto page = file_operation(dir.path(), request("list"));
  ASSERT_TRUE(page) << page.error().text();
  std::set<std::string> names;
  for (const auto& e : page->entries) names.insert(e.name());
  EXPECT_EQ(names, (std::set<std::string>{"good.txt", "sub"}));
}

TEST(FileOperation, InfoMkdirRenameAndDelete) {
  TempDir dir;
  write_file(dir / "a.txt", "alpha");
  write_file(dir / "b.txt", "beta");
  std::filesystem::create_directory(dir / "folder");
  std::filesystem::create_symlink(dir / "a.txt", dir / "link");

  auto info = file_operation(dir.path(), request("info", "a.txt"));
  ASSERT_TRUE(info);
  ASSERT_EQ(info->entries.size(), 1u);
  EXPECT_EQ(info->entries[0].size(), 5u);
  // Asking about an absent name succeeds with no entries, whereas deleting it is an error.
  auto missing = file_operation(dir.path(), request("info", "nope"));
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->entries.empty());

  struct Case {
    FileOperationRequest request;
    const char* error;
  };
  // Renaming onto the existing b.txt is refused rather than replacing it. The link points to an
  // ordinary file, yet it can be neither renamed nor deleted, and a new name has to pass the name
  // rule too.
  const Case failures[] = {
      {request("delete", "nope"), "No such file or directory"},
      {request("rename", "a.txt", "b.txt"), "File exists"},
      {request("rename", "folder", "other"), "Folder rename is not supported"},
      {request("rename", "a.txt", "x/y"), "Filename contains a path or invalid characters"},
      {request("rename", "link", "other"), "Symbolic links and reparse points are not supported"},
      {request("delete", "link"), "Symbolic links and reparse points are not supported"},
      {request("mkdir", "folder"), "File exists"},
      {request("mkdir", ".."), "Invalid filename"},
      {request("chmod", "a.txt"), "Unsupported file operation"},
  };
  for (const auto& c : failures) {
    auto result = file_operation(dir.path(), c.request);
    ASSERT_FALSE(result) << c.request.operation() << " " << c.request.name();
    EXPECT_EQ(result.error().text(), c.error) << c.request.operation() << " " << c.request.name();
  }
  EXPECT_EQ(read_file(dir / "a.txt"), "alpha");
  EXPECT_EQ(read_file(dir / "b.txt"), "beta");
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "link"));

  ASSERT_TRUE(file_operation(dir.path(), request("rename", "a.txt", "c.txt")));
  EXPECT_FALSE(std::filesystem::exists(dir / "a.txt"));
  EXPECT_EQ(read_file(dir / "c.txt"), "alpha");
  ASSERT_TRUE(file_operation(dir.path(), request("mkdir", "made")));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "made"));
  write_file(dir / "made" / "inside", "x");
  // Deleting is not recursive: the folder goes only once the file inside has been removed.
  EXPECT_EQ(file_operation(dir.path(), request("delete", "made")).error().text(), "Directory not empty");
  std::filesystem::remove(dir / "made" / "inside");
  EXPECT_TRUE(file_operation(dir.path(), request("delete", "made")));
  EXPECT_TRUE(file_operation(dir.path(), request("delete", "c.txt")));
  EXPECT_FALSE(std::filesystem::exists(dir / "c.txt"));

  write_file(dir / "plain", "x");
  EXPECT_EQ(file_operation(dir / "plain", request("list")).error().text(), "Destination is not a folder");
}

TEST(NetworkShareOperation, BareServersListOnlyAndOtherPathsMustBeAbsolute) {
  TempDir dir;
  write_file(dir / "x.txt", "x");
  // Without the C++ escapes this is \\fileserver\\, and the trailing backslashes do not stop it
  // from counting as a bare server.
  auto shares = network_share_operation("\\\\fileserver\\\\", request("list"));
  ASSERT_FALSE(shares);
  EXPECT_EQ(shares.error().text(),
            "Cannot list network shares: Operation not supported. Enter \\\\server\\share directly if browsing "
            "is restricted.");
  EXPECT_EQ(network_share_operation("\\\\fileserver", request("mkdir", "a")).error().text(),
            "Open a network share before performing file operations");
  // With a share after the server name the text is treated as a path, and one that starts with a
  // backslash is not absolute here.
  EXPECT_EQ(network_share_operation("\\\\fileserver\\share", request("list")).error().text(),
            "Choose an absolute folder path");
  EXPECT_EQ(network_share_operation("relative", request("list")).error().text(), "Choose an absolute folder path");
  auto local = network_share_operation(dir.path().string(), request("info", "x.txt"));
  ASSERT_TRUE(local) << local.error().text();
  EXPECT_EQ(local->entries.size(), 1u);
}

TEST(LocalLocations, HomeItsUsualFoldersAndTheRootThatExist) {
  TempDir dir;
  auto home = std::filesystem::canonical(dir.path());
  std::filesystem::create_directory(home / "Desktop");
  std::filesystem::create_directory(home / "Downloads");
  const char* saved = std::getenv("HOME");
  std::string old = saved ? saved : "";
  ::setenv("HOME", home.c_str(), 1);
  auto locations = local_locations();
  // A saved HOME is put back right after the call, before the comparison, so later tests in this
  // process see it again.
  if (saved) ::setenv("HOME", old.c_str(), 1);
  // Desktop and Downloads are the two subfolders created above; usual folders that do not exist
  // are left out.
  EXPECT_EQ(locations, (std::vector<std::string>{"/", home.string(), (home / "Desktop").string(),
                                                 (home / "Downloads").string()}));
}

TEST(UserName, IsTheAccountOfThisProcess) {
  auto name = user_name_string();
  ASSERT_TRUE(name) << name.error().text();
  // The account differs from machine to machine, so the name is only required to be non-empty.
  EXPECT_FALSE(name->empty());
}

}  // namespace
}  // namespace telvo::files
