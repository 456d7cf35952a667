/*
 * Exercises the file helpers in temporary folders: locks, whole-file writes, bounded reads, folder
 * creation and private modes. Results are judged from outside, by reading files back, counting
 * folder entries and comparing permission bits. Two tests fork: one to ask for a held lock from
 * another process, the other because its system call filter cannot be removed and must not reach
 * the remaining tests. The children report through exit codes, which the parent turns into
 * expectations.
 */
#include "common/atomic_file.h"

#include "support/test_support.h"

#include "common/private_files.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <thread>
#include <vector>

namespace telvo::common {
namespace {

using telvo::testing::TempDir;

TEST(FileLockTest, TwoHandlesInOneProcessConflict) {
  TempDir dir;
  auto first = FileLock::acquire(dir / "x.lock");
  ASSERT_TRUE(first.has_value()) << first.error().message();
  auto second = FileLock::try_acquire(dir / "x.lock");
  ASSERT_TRUE(second.has_value());
  // A lock held elsewhere is not an error for try_acquire: the outer result has a value and the
  // inner one is empty. acquire_for, in contrast, reports running out of time as an error.
  EXPECT_FALSE(second->has_value()) << "a second descriptor of this process must not get the lock";
  auto timed = FileLock::acquire_for(dir / "x.lock", std::chrono::milliseconds(50));
  ASSERT_FALSE(timed.has_value());
  EXPECT_NE(timed.error().message().find("Timed out waiting for lock"), std::string::npos);
  first->release();
  auto third = FileLock::try_acquire(dir / "x.lock");
  ASSERT_TRUE(third.has_value());
  EXPECT_TRUE(third->has_value());
}

TEST(FileLockTest, AnotherProcessWaitsForTheLock) {
  TempDir dir;
  auto held = FileLock::acquire(dir / "p.lock");
  ASSERT_TRUE(held.has_value());
  pid_t child = fork();
  if (child == 0) {
    auto attempt = FileLock::try_acquire(dir / "p.lock");
    // _exit skips destructors, so the child neither cleans up the folder nor releases the lock
    // object it inherited from the parent. Exit code 0 means the lock was refused as expected.
    _exit(attempt.has_value() && !attempt->has_value() ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(AtomicFileTest, ReplacesWholeAndKeepsMode) {
  TempDir dir;
  auto target = dir / "identity.json";
  ASSERT_TRUE(write_file_atomic(target, "first", 0600).has_value());
  ASSERT_TRUE(write_file_atomic(target, "second", 0600).has_value());
  EXPECT_EQ(telvo::testing::read_file(target), "second");
  struct stat st {};
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // No temporary file is left beside it.
  int entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    (void)e;
    ++entries;
  }
  // Only the target itself may remain after two writes.
  EXPECT_EQ(entries, 1);
}

TEST(AtomicFileTest, WriteNewNeverReplaces) {
  TempDir dir;
  auto target = dir / "cert.der";
  ASSERT_TRUE(write_file_new(target, "A").has_value());
  auto again = write_file_new(target, "B");
  ASSERT_FALSE(again.has_value());
  EXPECT_NE(again.error().message().find("already exists"), std::string::npos);
  EXPECT_EQ(telvo::testing::read_file(target), "A");
}

TEST(AtomicFileTest, FailedWriteLeavesTargetUnchanged) {
  TempDir dir;
  // The parent folder does not exist, so the write has to fail and must not create it.
  auto target = dir / "missing-folder" / "f.json";
  auto r = write_file_atomic(target, "x");
  EXPECT_FALSE(r.has_value());
  EXPECT_FALSE(std::filesystem::exists(target));
}

TEST(ReadLimitedTest, SizeLimitAndMissingFile) {
  TempDir dir;
  auto missing = read_file_limited(dir / "none", 10);
  // A missing file is a success holding an empty optional, which lets callers tell it from a read
  // that failed.
  ASSERT_TRUE(missing.has_value());
  EXPECT_FALSE(missing->has_value());

  // The two sizes sit on either side of the limit: exactly 10 bytes is accepted, 11 is refused
  // instead of being cut short.
  telvo::testing::write_file(dir / "ten", std::string(10, 'a'));
  telvo::testing::write_file(dir / "eleven", std::string(11, 'a'));
  auto ok = read_file_limited(dir / "ten", 10);
  ASSERT_TRUE(ok.has_value());
  ASSERT_TRUE(ok->has_value());
  EXPECT_EQ(ok->value().size(), 10u);
  auto big = read_file_limited(dir / "eleven", 10);
  ASSERT_FALSE(big.has_value());
  EXPECT_NE(big.error().message().find("larger than 10 bytes"), std::string::npos);
  EXPECT_FALSE(read_file_limited(dir.path(), 10).has_value()) << "a folder is not a file";
}

TEST(CreateDirectoriesTest, CreatesParentsWithMode) {
  TempDir dir;
  auto deep = dir / "a" / "b" / "c";
  ASSERT_TRUE(create_directories(deep, 0700).has_value());
  struct stat st {};
  ASSERT_EQ(stat(deep.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(create_directories(deep, 0700).has_value()) << "existing folders are fine";
}

// Makes the given system calls fail with `err` in this process from now on,
// as a file system without that operation would.
bool refuse_syscalls(const std::vector<long>& numbers, int err) {
  std::vector<sock_filter> prog;
  // Loads the system call number, which the comparisons below test in turn.
  prog.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
  for (long nr : numbers) {
    // On a match the jump offset 0 falls through to the errno return; otherwise 1 skips it and
    // goes on to the next number. Two numbers give six instructions: the load, two pairs and the
    // final allow.
    prog.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<__u32>(nr), 0, 1));
    prog.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<__u32>(err) & SECCOMP_RET_DATA)));
  }
  prog.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  sock_fprog fprog{static_cast<unsigned short>(prog.size()), prog.data()};
  // The first prctl has to come first: without it the kernel refuses a filter from an unprivileged
  // process. The filter then lasts for the life of the process, so call this only in a forked
  // child.
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &fprog) == 0;
}

TEST(AtomicFileTest, WriteNewWorksWithoutHardLinksOrWithoutTheNoReplaceRename) {
  // Each case takes away one way of creating a file without replacing another, so write_file_new
  // has to manage with what is left. The errno is the one returned to it by the refused calls.
  struct Case {
    const char* name;
    std::vector<long> refused;
    int err;
  } cases[] = {
      {"no hard links", {SYS_link, SYS_linkat}, EPERM},
      {"no no-replace rename", {SYS_renameat2}, EINVAL},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const auto target = dir / "cert.der";
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The exit codes tell the steps apart: 10 when the filter could not be installed, 11 when
      // the first write failed, 12 when the second succeeded or failed with another message.
      if (!refuse_syscalls(c.refused, c.err)) _exit(10);
      if (!write_file_new(target, "A")) _exit(11);
      auto again = write_file_new(target, "B");
      if (again || again.error().message().find("already exists") == std::string::npos) _exit(12);
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << c.name;
    EXPECT_EQ(WEXITSTATUS(status), 0) << c.name;
    // Read by the parent, which has no filter, to show that the refused second write left the
    // first content in place.
    EXPECT_EQ(telvo::testing::read_file(target), "A") << c.name;
    int entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
      (void)e;
      ++entries;
    }
    EXPECT_EQ(entries, 1) << c.name << ": no temporary file is left";
  }
}

TEST(AtomicFileTest, NoReplaceRenameBetweenFolders) {
  TempDir dir;
  std::filesystem::create_directories(dir / "a");
  std::filesystem::create_directories(dir / "b");
  telvo::testing::write_file(dir / "a/x", "x");
  telvo::testing::write_file(dir / "b/y", "y");
  int a = ::open((dir / "a").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  int b = ::open((dir / "b").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  // The function returns the error number itself, 0 for success, so it is compared directly and
  // errno is not consulted.
  EXPECT_EQ(rename_noreplace_at(a, "x", b, "y"), EEXIST);
  EXPECT_EQ(telvo::testing::read_file(dir / "b/y"), "y");
  EXPECT_EQ(rename_noreplace_at(a, "x", b, "z"), 0);
  EXPECT_FALSE(std::filesystem::exists(dir / "a/x"));
  EXPECT_EQ(telvo::testing::read_file(dir / "b/z"), "x");
  EXPECT_EQ(rename_noreplace_at(a, "gone", b, "w"), ENOENT);
  ::close(a);
  ::close(b);
}

unsigned mode_of(const std::filesystem::path& p) {
  struct stat st {};
  // 01000 lies outside the 0777 mask, so a path that cannot be examined never equals an expected
  // mode.
  if (::stat(p.c_str(), &st) != 0) return 01000;
  return st.st_mode & 0777;
}

TEST(PrivateFilesTest, DefaultsArePrivateAndWiderOnesAreNarrowed) {
  TempDir dir;
  // No mode is passed here or in the two writes below, so these checks cover the defaults,
  // including the parent folder made on the way.
  ASSERT_TRUE(common::create_directories(dir / "fresh/inner"));
  EXPECT_EQ(mode_of(dir / "fresh"), 0700u);
  EXPECT_EQ(mode_of(dir / "fresh/inner"), 0700u);
  ASSERT_TRUE(write_file_atomic(dir / "fresh/a.json", "{}"));
  ASSERT_TRUE(write_file_new(dir / "fresh/b.json", "{}"));
  EXPECT_EQ(mode_of(dir / "fresh/a.json"), 0600u);
  EXPECT_EQ(mode_of(dir / "fresh/b.json"), 0600u);

  // Left open by an earlier build.
  ASSERT_EQ(::mkdir((dir / "old").c_str(), 0700), 0);
  // chmod is not subject to the umask, so the folder is 0755 whatever environment the test runs
  // in.
  ASSERT_EQ(::chmod((dir / "old").c_str(), 0755), 0);
  ASSERT_TRUE(create_private_folder(dir / "old"));
  EXPECT_EQ(mode_of(dir / "old"), 0700u);
  ASSERT_TRUE(create_private_folder(dir / "new/logs"));
  EXPECT_EQ(mode_of(dir / "new"), 0700u);
  EXPECT_EQ(mode_of(dir / "new/logs"), 0700u);

  telvo::testing::write_file(dir / "old/client.log", "earlier\n");
  ASSERT_EQ(::chmod((dir / "old/client.log").c_str(), 0644), 0);
  auto fd = open_private_file(dir / "old/client.log", O_WRONLY | O_APPEND);
  ASSERT_TRUE(fd) << fd.error().chain_text();
  ASSERT_EQ(::write(*fd, "more\n", 5), 5);
  ::close(*fd);
  EXPECT_EQ(mode_of(dir / "old/client.log"), 0600u);
  // Narrowing the mode must keep the earlier content, and O_APPEND puts the new line after it.
  EXPECT_EQ(telvo::testing::read_file(dir / "old/client.log"), "earlier\nmore\n");
  auto created = open_private_file(dir / "old/new.log", O_WRONLY);
  ASSERT_TRUE(created);
  ::close(*created);
  EXPECT_EQ(mode_of(dir / "old/new.log"), 0600u);
  // O_CREAT makes the file but not its parent folder, so this open fails.
  EXPECT_FALSE(open_private_file(dir / "missing/x.log", O_WRONLY));
}

}  // namespace
}  // namespace telvo::common
