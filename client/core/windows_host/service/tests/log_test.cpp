#include "windows_host/service/log.h"

#include "support/test_support.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace telvo::windows_host::service {
namespace {

class LogTest : public ::testing::Test {
protected:
  void SetUp() override {
    ::setenv("ProgramData", dir_.path().c_str(), 1);
    folder_ = dir_ / "OVRATelvoHost";
    std::filesystem::create_directory(folder_);
  }
  void TearDown() override { ::unsetenv("ProgramData"); }
  std::string log() const { return telvo::testing::read_file(folder_ / "service.log"); }
  std::string previous() const { return telvo::testing::read_file(folder_ / "service.previous.log"); }

  telvo::testing::TempDir dir_;
  std::filesystem::path folder_;
};

TEST(LogLineTest, FormatAndClockBefore1970) {
  EXPECT_EQ(log_line("sign_in_started", 3, 1700000000),
            "timestamp=1700000000 component=windows_host event=sign_in_started session=3\n");
  EXPECT_EQ(log_line("service_started", 0, -20), "timestamp=0 component=windows_host event=service_started session=0\n");
}

TEST_F(LogTest, DataFolderFollowsProgramData) {
  EXPECT_EQ(*data_dir(), folder_);
  ::unsetenv("ProgramData");
  EXPECT_EQ(*data_dir(), std::filesystem::path("/var/lib/OVRATelvoHost"));
}

TEST_F(LogTest, AppendsLines) {
  log_event("service_started", 0);
  log_event("connection_closed", 12);
  std::istringstream lines(log());
  std::string first, second;
  std::getline(lines, first);
  std::getline(lines, second);
  EXPECT_NE(first.find(" component=windows_host event=service_started session=0"), std::string::npos) << first;
  EXPECT_EQ(first.rfind("timestamp=", 0), 0u);
  EXPECT_NE(second.find("event=connection_closed session=12"), std::string::npos) << second;
}

TEST_F(LogTest, RotatesOnlyAboveOneMebibyte) {
  struct Case {
    std::size_t size;
    bool rotates;
  };
  for (const Case c : {Case{1048576, false}, Case{1048577, true}}) {
    std::filesystem::remove(folder_ / "service.log");
    telvo::testing::write_file(folder_ / "service.previous.log", "older generation\n");
    const std::string old(c.size, 'x');
    telvo::testing::write_file(folder_ / "service.log", old);
    log_event("sign_in_stopped", 4);
    if (c.rotates) {
      EXPECT_EQ(previous(), old) << "the earlier previous log is replaced";
      EXPECT_EQ(log().rfind("timestamp=", 0), 0u) << "the new log starts with the event";
      EXPECT_NE(log().find("event=sign_in_stopped session=4"), std::string::npos);
    } else {
      EXPECT_EQ(previous(), "older generation\n");
      EXPECT_EQ(log().substr(0, c.size), old);
      EXPECT_NE(log().find("event=sign_in_stopped", c.size), std::string::npos);
    }
  }
}

TEST_F(LogTest, TwoProcessesRotatingAtOnceLoseNothing) {
  // Both processes find the log over the threshold; exactly one may rotate,
  // and every line of both lands in the new log.
  for (int round = 0; round < 20; ++round) {
    const std::string old = "round " + std::to_string(round) + std::string(1048577, 'y');
    telvo::testing::write_file(folder_ / "service.log", old);
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    std::vector<pid_t> children;
    for (int child = 0; child < 2; ++child) {
      pid_t pid = ::fork();
      if (pid == 0) {
        char b;
        ::close(go[1]);
        (void)!::read(go[0], &b, 1);
        for (int i = 0; i < 50; ++i) log_event("child" + std::to_string(child), static_cast<std::uint32_t>(i));
        ::_exit(0);
      }
      children.push_back(pid);
    }
    ::close(go[0]);
    ::close(go[1]);  // both start at once
    for (pid_t pid : children) {
      int status = 0;
      ::waitpid(pid, &status, 0);
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    ASSERT_EQ(previous(), old) << "round " << round << ": the rotated log was lost";
    std::istringstream lines(log());
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) ++count;
    ASSERT_EQ(count, 100) << "round " << round;
  }
}

TEST_F(LogTest, MissingFolderWritesNothing) {
  ::setenv("ProgramData", (dir_ / "absent").c_str(), 1);
  log_event("service_started", 0);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "absent"));
}

}  // namespace
}  // namespace telvo::windows_host::service
