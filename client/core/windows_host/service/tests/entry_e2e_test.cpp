// The built ovra_windows_host: its command line, and the service role
// started by hand in an installation of its own under a test folder.
#include "support/child_process.h"
#include "support/test_support.h"
#include "windows_host/pipe/protocol.h"
#include "windows_host/security/enrollment.h"
#include "windows_host/service/tests/support/installation.h"
#include "windows_host/service/tests/support/service_fixture.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

namespace telvo::windows_host {
namespace {

using telvo::testing::LoggedProcess;
using telvo::testing::TempDir;

TEST(EntryE2eTest, ArgumentsOtherThanTheTwoRolesAreRefused) {
  TempDir dir;
  const std::vector<std::vector<std::string>> refused = {
      {},
      {"Service"},
      {"service", "extra"},
      {"agent", "--pipe"},
      {"agent", "--Pipe", "OVRATelvoAgent.00000000000000000000000000000000"},
      {"agent", "--pipe", "x", "y"},
      {"launcher"},
  };
  for (const auto& args : refused) {
    std::vector<std::string> argv = {TELVO_HOST_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    LoggedProcess p(argv, (dir / "out.log").string());
    EXPECT_EQ(p.wait(), 1) << args.size();
    EXPECT_EQ(p.output(), "Error: This component runs only through the enrolled Windows service.\n");
  }
}

struct Installation : testing::Installation {
  Installation() : testing::Installation(TELVO_HOST_PATH) {}
};

bool wait_for(const std::function<bool()>& state, std::chrono::seconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (state()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST(EntryE2eTest, ServiceStartsLogsAndStopsOnSigterm) {
  ASSERT_EQ(::geteuid(), 0u) << "the service runs as root (CI is root)";
  Installation inst;
  inst.enroll();
  LoggedProcess service({(inst.folder / "ovra_windows_host").string(), "service"}, (inst.root / "out.log").string(),
                        inst.environment());
  ASSERT_TRUE(wait_for([&] { return inst.log().find("event=service_started session=0") != std::string::npos; }))
      << service.output();
  EXPECT_TRUE(std::filesystem::exists(inst.run / kServicePipeName));
  EXPECT_EQ(telvo::testing::read_file(inst.run / "service.pid"), std::to_string(service.pid()) + "\n");
  service.signal(SIGTERM);
  EXPECT_EQ(service.wait(), 0) << service.output();
  EXPECT_NE(inst.log().find("event=service_stopped session=0"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(inst.run / "service.pid"));
}

TEST(EntryE2eTest, EnrollScriptWritesWhatTheServiceReads) {
  ASSERT_EQ(::geteuid(), 0u) << "the script sets owners (CI is root)";
  Installation inst;
  inst.enroll();
  auto e = security::read_enrollment_file(inst.data / "enrollment.json");
  ASSERT_TRUE(e.has_value()) << e.error().text();
  EXPECT_EQ(e->owner_uid, 0u);
  EXPECT_EQ(e->host_sha256, testing::sha256_file(inst.folder / "telvo_cli"));
  EXPECT_EQ(e->sign_in_display, ":0");
  EXPECT_EQ(e->sign_in_xauthority, "/run/greeter/authority");
  EXPECT_TRUE(security::check_installation_path(inst.data / "enrollment.json").has_value());
  // An authority path that would break out of the JSON string is refused.
  LoggedProcess bad({TELVO_SOURCE_DIR "/packaging/enroll", "--owner", "root", "--display", ":0", "--xauthority",
                     "/x\",\"schema\":2", "--install", inst.folder.string(), "--data", inst.data.string()},
                    (inst.root / "bad.log").string());
  EXPECT_EQ(bad.wait(), 1);
  EXPECT_EQ(*security::read_enrollment_file(inst.data / "enrollment.json"), *e) << "left as it was";
}

TEST(EntryE2eTest, WithoutAValidEnrollmentNoSocketIsEverCreated) {
  ASSERT_EQ(::geteuid(), 0u) << "the service runs as root (CI is root)";
  struct Case {
    std::string name;
    std::function<void(Installation&)> arrange;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"missing", [](Installation&) {}, "Untrusted installation path"},
      {"invalid", [](Installation& i) {
         i.enroll();
         telvo::testing::write_file(i.data / "enrollment.json", "{\"schema\":1}");
       }, "Invalid enrollment: missing member"},
      {"writable_program", [](Installation& i) {
         i.enroll();
         ::chmod((i.folder / "telvo_cli").c_str(), 0777);
       }, "Installation writable by an untrusted identity"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Installation inst;
    c.arrange(inst);
    LoggedProcess service({(inst.folder / "ovra_windows_host").string(), "service"},
                          (inst.root / "out.log").string(), inst.environment());
    EXPECT_EQ(service.wait(), 1);
    EXPECT_EQ(service.output(), "Error: " + c.error + "\n");
    EXPECT_FALSE(std::filesystem::exists(inst.run / kServicePipeName));
    EXPECT_EQ(inst.log().find("service_started"), std::string::npos);
  }
}

}  // namespace
}  // namespace telvo::windows_host
