// The real programs against each other: `telvo_cli host --synthetic --tls`
// and `telvo_cli controller --headless` over loopback.
#include "support/child_process.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using telvo::testing::TempDir;

using telvo::testing::free_loopback_port;
using Process = telvo::testing::LoggedProcess;

// Checks the built command-line program from the outside, judging it by exit codes and by text in
// its captured output. For each test the fixture starts a synthetic host and, once that listens,
// exports its certificate from the same data directory, so a controller given that file trusts
// this very host. Most tests then launch a controller through the helper and wait for it to end.
// The last one bypasses the helper because it needs a different target.
class ControllerE2eTest : public ::testing::Test {
protected:
  void SetUp() override {
    ::unsetenv("DISPLAY");
    // The port is picked here rather than by the host because the controller's --connect argument
    // needs the same address.
    bind_ = "127.0.0.1:" + std::to_string(free_loopback_port());
    host_ = std::make_unique<Process>(std::vector<std::string>{TELVO_CLI_PATH, "--data-dir",
                                                               (dir_ / "host").string(), "host", "--tls",
                                                               "--synthetic", "--bind", bind_, "-p", "pw"},
                                      (dir_ / "host.log").string());
    ASSERT_TRUE(host_->wait_for_output("Host listening on")) << host_->output();
    Process exported({TELVO_CLI_PATH, "--data-dir", (dir_ / "host").string(), "export-certificate",
                      cert().string()},
                     (dir_ / "export.log").string());
    ASSERT_EQ(exported.wait(), 0) << exported.output();
  }

  fs::path cert() const { return dir_ / "host.der"; }

  // Builds a controller aimed at the fixture's host. The extra arguments go after --connect, and
  // name selects the log file, so two controllers in one test need different names.
  std::unique_ptr<Process> controller(std::vector<std::string> extra, const std::string& name) {
    std::vector<std::string> args = {TELVO_CLI_PATH, "--data-dir", (dir_ / "controller").string(), "controller",
                                     "--connect", bind_};
    args.insert(args.end(), extra.begin(), extra.end());
    return std::make_unique<Process>(args, (dir_ / (name + ".log")).string());
  }

  // Declared first and therefore destroyed last: host_ goes away before the directory that holds
  // its log and data.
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
                   (dir_ / "other-export.log").string());
  ASSERT_EQ(exported.wait(), 0) << exported.output();
  // The small frame limit means that a handshake which wrongly succeeded would end with exit code
  // 0 and fail the next check instead of running on.
  auto c = controller({"-p", "pw", "--trust-cert", other_cert.string(), "--headless", "--max-frames", "3"}, "tls");
  ASSERT_EQ(c->wait(), 1) << c->output();
  EXPECT_NE(c->output().find("TLS handshake failed"), std::string::npos) << c->output();
  // No mention of authentication shows that the run stopped in the TLS step, before any password
  // exchange.
  EXPECT_EQ(c->output().find("Authentication"), std::string::npos) << c->output();
}

TEST_F(ControllerE2eTest, HostKilledMidSessionGivesTheInterruptedText) {
  // Without --max-frames nothing but the kill below ends this run.
  auto c = controller({"-p", "pw", "--trust-cert", cert().string(), "--headless"}, "killed");
  ASSERT_TRUE(c->wait_for_output("Received 30 frames")) << c->output();
  // SIGKILL cannot be handled, so the host gets no chance to say goodbye and the controller just
  // sees its connection drop.
  host_->signal(SIGKILL);
  ASSERT_EQ(c->wait(), 1) << c->output();
  EXPECT_NE(c->output().find("Remote connection closed or was interrupted"), std::string::npos) << c->output();
}

TEST_F(ControllerE2eTest, PasswordIsNotSentUnencryptedToAnotherMachine) {
  // The target lies in a block reserved for documentation. No certificate is given, so the
  // expected refusal has to name the missing option.
  Process c({TELVO_CLI_PATH, "--data-dir", (dir_ / "controller").string(), "controller", "--connect",
             "192.0.2.1:9000", "-p", "pw", "--headless"},
            (dir_ / "plain.log").string());
  ASSERT_EQ(c.wait(), 1) << c.output();
  EXPECT_NE(c.output().find("--trust-cert"), std::string::npos) << c.output();
}

}  // namespace
