// The real programs against each other: `telvo_cli host --synthetic --tls`
// and `telvo_cli controller --headless` over loopback.
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using telvo::testing::TempDir;

int free_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

// A program started with its standard output and error in one file.
struct Process {
  pid_t pid = -1;
  fs::path log;

  Process(const std::vector<std::string>& args, fs::path log_file) : log(std::move(log_file)) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<std::string> owned = args;
    std::vector<char*> argv;
    for (auto& a : owned) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::setenv("NO_COLOR", "1", 1);
    EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Process() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      wait();
    }
  }
  std::string output() const { return telvo::testing::read_file(log); }
  bool wait_for_output(const std::string& text, std::chrono::seconds limit = std::chrono::seconds(20)) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (output().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  // The exit code; 128 + signal when killed; -1 when it outlived `limit`.
  int wait(std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      const pid_t r = waitpid(pid, &status, WNOHANG);
      if (r == pid) {
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }
};

class ControllerE2eTest : public ::testing::Test {
protected:
  void SetUp() override {
    ::unsetenv("DISPLAY");
    bind_ = "127.0.0.1:" + std::to_string(free_port());
    host_ = std::make_unique<Process>(std::vector<std::string>{TELVO_CLI_PATH, "--data-dir",
                                                               (dir_ / "host").string(), "host", "--tls",
                                                               "--synthetic", "--bind", bind_, "-p", "pw"},
                                      dir_ / "host.log");
    ASSERT_TRUE(host_->wait_for_output("Host listening on")) << host_->output();
    Process exported({TELVO_CLI_PATH, "--data-dir", (dir_ / "host").string(), "export-certificate",
                      cert().string()},
                     dir_ / "export.log");
    ASSERT_EQ(exported.wait(), 0) << exported.output();
  }

  fs::path cert() const { return dir_ / "host.der"; }

  std::unique_ptr<Process> controller(std::vector<std::string> extra, const std::string& name) {
    std::vector<std::string> args = {TELVO_CLI_PATH, "--data-dir", (dir_ / "controller").string(), "controller",
                                     "--connect", bind_};
    args.insert(args.end(), extra.begin(), extra.end());
    return std::make_unique<Process>(args, dir_ / (name + ".log"));
  }

  TempDir dir_;
  std::string bind_;
  std::unique_ptr<Process> host_;
};

TEST_F(ControllerE2eTest, HeadlessRunOverTlsReachesItsFrameLimit) {
  auto c = controller({"-p", "pw", "--trust-cert", cert().string(), "--headless", "--max-frames", "30"}, "ok");
  ASSERT_EQ(c->wait(), 0) << c->output();
  const std::string out = c->output();
  EXPECT_NE(out.find("Successfully authenticated! Session ID: "), std::string::npos) << out;
  EXPECT_NE(out.find("Received 30 frames (1280x720) | "), std::string::npos) << out;
  EXPECT_NE(out.find("Reached requested max frames (30), benchmark complete."), std::string::npos) << out;
  EXPECT_NE(out.find("Controller closed"), std::string::npos) << out;
}

TEST_F(ControllerE2eTest, WrongPasswordIsRejected) {
  auto c = controller({"-p", "wrong", "--trust-cert", cert().string(), "--headless", "--max-frames", "30"}, "bad");
  ASSERT_EQ(c->wait(), 1) << c->output();
  EXPECT_NE(c->output().find("Authentication rejected by Host: "), std::string::npos) << c->output();
}

TEST_F(ControllerE2eTest, AnotherCertificateFailsTheTlsCheck) {
  const fs::path other_data = dir_ / "other";
  const fs::path other_cert = dir_ / "other.der";
  Process exported({TELVO_CLI_PATH, "--data-dir", other_data.string(), "export-certificate", other_cert.string()},
                   dir_ / "other-export.log");
  ASSERT_EQ(exported.wait(), 0) << exported.output();
  auto c = controller({"-p", "pw", "--trust-cert", other_cert.string(), "--headless", "--max-frames", "3"}, "tls");
  ASSERT_EQ(c->wait(), 1) << c->output();
  EXPECT_NE(c->output().find("TLS handshake failed"), std::string::npos) << c->output();
  EXPECT_EQ(c->output().find("Authentication"), std::string::npos) << c->output();
}

TEST_F(ControllerE2eTest, HostKilledMidSessionGivesTheInterruptedText) {
  auto c = controller({"-p", "pw", "--trust-cert", cert().string(), "--headless"}, "killed");
  ASSERT_TRUE(c->wait_for_output("Received 30 frames")) << c->output();
  kill(host_->pid, SIGKILL);
  ASSERT_EQ(c->wait(), 1) << c->output();
  EXPECT_NE(c->output().find("Remote connection closed or was interrupted"), std::string::npos) << c->output();
}

TEST_F(ControllerE2eTest, PasswordIsNotSentUnencryptedToAnotherMachine) {
  Process c({TELVO_CLI_PATH, "--data-dir", (dir_ / "controller").string(), "controller", "--connect",
             "192.0.2.1:9000", "-p", "pw", "--headless"},
            dir_ / "plain.log");
  ASSERT_EQ(c.wait(), 1) << c.output();
  EXPECT_NE(c.output().find("--trust-cert"), std::string::npos) << c.output();
}

}  // namespace
