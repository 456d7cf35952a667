#include "common/atomic_file.h"

#include "support/test_support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

namespace telvo::common {
namespace {

using telvo::testing::TempDir;

TEST(FileLockTest, TwoHandlesInOneProcessConflict) {
  TempDir dir;
  auto first = FileLock::acquire(dir / "x.lock");
  ASSERT_TRUE(first.has_value()) << first.error().message();
  auto second = FileLock::try_acquire(dir / "x.lock");
  ASSERT_TRUE(second.has_value());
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
  auto target = dir / "missing-folder" / "f.json";
  auto r = write_file_atomic(target, "x");
  EXPECT_FALSE(r.has_value());
  EXPECT_FALSE(std::filesystem::exists(target));
}

TEST(ReadLimitedTest, SizeLimitAndMissingFile) {
  TempDir dir;
  auto missing = read_file_limited(dir / "none", 10);
  ASSERT_TRUE(missing.has_value());
  EXPECT_FALSE(missing->has_value());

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

}  // namespace
}  // namespace telvo::common
