// Host folders under attack from a local user who can write inside a root:
// folders swapped for links between check and use, special files in
// listings, temporary files of receivers that died.
#include "auxiliary/files/folders.h"
#include "auxiliary/files/names.h"
#include "auxiliary/files/operations.h"
#include "auxiliary/files/receiver.h"
#include "auxiliary/files/tests/support/fixture.h"
#include "support/test_support.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

namespace telvo::files {
namespace {

namespace fs = std::filesystem;
using telvo::testing::read_file;
using telvo::testing::TempDir;
using telvo::testing::write_file;
using namespace telvo::files::testing;

FileOperationRequest op(const std::string& operation, const std::string& name = {}) {
  FileOperationRequest r;
  r.set_operation(operation);
  r.set_name(name);
  return r;
}

std::vector<std::string> entry_names(const std::vector<FileEntry>& entries) {
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.name());
  std::sort(names.begin(), names.end());
  return names;
}

// A receive of `data` under `name` into the folder, start to finish.
FileResult<fs::path> receive_into(OpenFolder folder, const std::string& name, const std::string& data) {
  auto receiver = open_receiver(std::move(folder), offer_for(name, data));
  if (!receiver) return std::unexpected(receiver.error());
  auto last = write_chunk(*receiver, chunk_of(data, 0));
  if (!last) return std::unexpected(last.error());
  return finish_receive(std::move(*receiver));
}

TEST(FolderSafety, ListingsShowOnlyRegularFilesAndFolders) {
  TempDir dir;
  write_file(dir / "plain.txt", "1");
  fs::create_directory(dir / "folder");
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sock_path = (dir / "sock").string();
  ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, sock_path.c_str(), sock_path.size() + 1);
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(sock);

  const std::vector<std::string> expected = {"folder", "plain.txt"};
  auto listing = reveal_entries(dir.path(), {"pipe", "sock"});
  ASSERT_TRUE(listing) << listing.error().text();
  EXPECT_EQ(entry_names(listing->entries), expected);
  auto page = file_operation(dir.path(), op("list"));
  ASSERT_TRUE(page) << page.error().text();
  EXPECT_EQ(entry_names(page->entries), expected);
}

TEST(FolderSafety, ReceiveFolderFailureNamesNoPathWhenNavigationIsRestricted) {
  TempDir dir;
  write_file(dir / "blocker", "x");
  FileTransferConfig config;
  config.receive_dir = dir / "blocker" / "inbox";
  auto open = resolve_remote_directory(config, true, "Received");
  ASSERT_FALSE(open);
  EXPECT_NE(open.error().text().find(config.receive_dir.parent_path().string()), std::string::npos)
      << open.error().text();
  config.restrict_file_navigation = true;
  auto restricted = resolve_remote_directory(config, true, "Received");
  ASSERT_FALSE(restricted);
  EXPECT_EQ(restricted.error().text(), "Cannot create folder: " + common::errno_text(ENOTDIR));
  auto listing = browse_listing(config, true, "Received/sub", {});
  ASSERT_FALSE(listing);
  EXPECT_EQ(listing.error().text().find(dir.path().string()), std::string::npos) << listing.error().text();
}

// A thread keeps swapping a folder below the root with a link to a folder
// outside it while uploads and deletes run into that folder: nothing outside
// is ever created or deleted.
TEST(FolderSafety, SwappingAFolderForALinkNeverReachesOutsideTheRoot) {
  TempDir dir;
  const fs::path root = fs::canonical(dir.path()) / "root";
  const fs::path outside = fs::canonical(dir.path()) / "outside";
  fs::create_directories(root / "sub");
  fs::create_directories(outside);
  write_file(outside / "victim", "keep");
  const int real = ::open((root / "sub").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(real, 0);

  std::atomic<bool> stop{false};
  std::atomic<int> swaps{0};
  std::thread swapper([&] {
    const fs::path sub = root / "sub";
    const fs::path aside = root / "aside";
    while (!stop.load()) {
      if (::rename(sub.c_str(), aside.c_str()) != 0) continue;
      if (::symlink(outside.c_str(), sub.c_str()) == 0) {
        ::unlink(sub.c_str());
      }
      ::rename(aside.c_str(), sub.c_str());
      swaps.fetch_add(1);
      // Leaves the real folder in place for a moment, so that the other
      // thread's work also lands in it.
      std::this_thread::yield();
    }
  });

  int uploads = 0, deletes = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (int i = 0; (i < 1500 || swaps.load() < 100 || uploads == 0 || deletes == 0) &&
                  std::chrono::steady_clock::now() < deadline;
       ++i) {
    // The real folder always holds a victim of its own to delete.
    int fd = ::openat(real, "victim", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
    if (auto folder = open_below_root(root, "sub")) {
      if (receive_into(std::move(*folder), "upload-" + std::to_string(i), "data")) ++uploads;
    }
    if (auto folder = open_below_root(root, "sub")) {
      if (file_operation(*folder, op("delete", "victim"))) ++deletes;
    }
    if (auto folder = open_below_root(root, "sub")) {
      (void)file_operation(*folder, op("mkdir", "made-" + std::to_string(i)));
    }
  }
  stop.store(true);
  swapper.join();
  ::close(real);

  EXPECT_GT(swaps.load(), 0);
  EXPECT_GT(uploads, 0);
  EXPECT_GT(deletes, 0);
  EXPECT_EQ(read_file(outside / "victim"), "keep");
  EXPECT_EQ(names_in(outside), (std::vector<std::string>{"victim"}));
}

TEST(FolderSafety, AbandonedTemporaryFilesGoWhenTheNextReceiveStarts) {
  TempDir dir;
  const fs::path folder = dir / "inbox";
  fs::create_directories(folder);
  // A Host killed during an upload: its process ends without any cleanup.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto receiver = open_receiver(folder, offer_for("big.bin", std::string(200000, 'x')));
    _exit(receiver ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const auto left = temp_files_in(folder);
  ASSERT_EQ(left.size(), 1u);
  // A file that only looks like one, and a temporary file of another engine
  // still being written.
  write_file(folder / ".telvo-notes.txt", "mine");
  auto other = open_receiver(folder, offer_for("other.bin", std::string(100000, 'y')));
  ASSERT_TRUE(other) << other.error().text();
  EXPECT_TRUE(fs::exists(folder / other->temp_name()));
  EXPECT_FALSE(fs::exists(folder / left[0])) << "the dead receiver's file is gone";

  auto next = open_receiver(folder, offer_for("next.bin", "z"));
  ASSERT_TRUE(next) << next.error().text();
  EXPECT_TRUE(fs::exists(folder / other->temp_name())) << "a file being written stays";
  EXPECT_TRUE(fs::exists(folder / ".telvo-notes.txt"));
  EXPECT_TRUE(is_temp_file_name(other->temp_name()));
  EXPECT_FALSE(is_temp_file_name(".telvo-notes.txt"));
  EXPECT_FALSE(is_temp_file_name(".telvo-AB/12.part"));

  // The writer still finishes its file.
  const std::string data(100000, 'y');
  ASSERT_TRUE(write_chunk(*other, chunk_of(data, 0)));
  ASSERT_TRUE(write_chunk(*other, chunk_of(data, 1)));
  auto saved = finish_receive(std::move(*other));
  ASSERT_TRUE(saved) << saved.error().text();
  EXPECT_EQ(read_file(*saved), data);
}

}  // namespace
}  // namespace telvo::files
