// The user commands in-process on the async runtime, and the runtime's
// blocking steps.
#include "client_cli/cli/async_main.h"
#include "client_cli/cli/async_runtime.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <thread>

namespace telvo::main {
namespace {

using telvo::testing::TempDir;

boost::asio::awaitable<common::Result<std::thread::id>> blocking_thread_of(AsyncRuntime& runtime) {
  auto step = [] { return common::Result<std::thread::id>(std::this_thread::get_id()); };
  co_return co_await spawn_blocking(runtime.blocking(), std::move(step));
}

boost::asio::awaitable<common::Result<int>> throwing_step(AsyncRuntime& runtime) {
  auto step = []() -> common::Result<int> { throw std::runtime_error("boom"); };
  co_return co_await spawn_blocking(runtime.blocking(), std::move(step));
}

TEST(CliAsyncRuntime, BlockingStepsRunOffTheCallerAndReportThrows) {
  AsyncRuntime runtime;
  auto id = runtime.block_on(blocking_thread_of(runtime));
  ASSERT_TRUE(id);
  EXPECT_NE(*id, std::this_thread::get_id());

  auto thrown = runtime.block_on(throwing_step(runtime));
  ASSERT_FALSE(thrown);
  EXPECT_EQ(thrown.error().message(), "task failed: boom");
}

Cli command_line(const TempDir& dir, CliCommand command) {
  return Cli{dir / "D", std::move(command)};
}

TEST(CliAsyncMain, ExportCertificatePrintsOnlyOnSuccess) {
  TempDir dir;
  std::ostringstream out;
  const CliCommand exported{CliCommand::ExportCertificate{dir / "c.der"}};
  ASSERT_TRUE(run_user_command(command_line(dir, exported), out));
  EXPECT_EQ(out.str(), "Public host certificate exported. Transfer it through a trusted channel.\n");
  EXPECT_FALSE(telvo::testing::read_file(dir / "c.der").empty());

  std::ostringstream again;
  auto second = run_user_command(command_line(dir, exported), again);
  EXPECT_FALSE(second);
  EXPECT_TRUE(again.str().empty());
}

TEST(CliAsyncMain, IdentityIsCreatedOnceAndShownGrouped) {
  TempDir dir;
  std::ostringstream first, second;
  ASSERT_TRUE(run_user_command(command_line(dir, CliCommand{CliCommand::Identity{}}), first));
  ASSERT_TRUE(run_user_command(command_line(dir, CliCommand{CliCommand::Identity{}}), second));
  EXPECT_EQ(first.str(), second.str());
  EXPECT_EQ(first.str().size(), 33u);  // 27 characters in six groups, five hyphens, line feed
  EXPECT_TRUE(std::filesystem::exists(dir / "D" / "config" / "identity.json"));
}

TEST(CliAsyncMain, IdentityOfARegisteredDeviceIsItsRemoteId) {
  TempDir dir;
  // The credential key of this run stays in the test's folder.
  setenv("XDG_CONFIG_HOME", (dir / "xdg").c_str(), 1);
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  std::filesystem::create_directories(dir / "D" / "config");
  telvo::testing::write_file(dir / "D" / "config" / "signaling.json",
                             R"({"auth_session":"","id":"123456789","machine_binding":"","token":"","user":null})");
  std::ostringstream out;
  ASSERT_TRUE(run_user_command(command_line(dir, CliCommand{CliCommand::Identity{}}), out));
  EXPECT_EQ(out.str(), "123-456-789\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "D" / "config" / "identity.json"));

  // Registered state without an ID: the Device ID as usual.
  telvo::testing::write_file(dir / "D" / "config" / "signaling.json",
                             R"({"auth_session":"","id":null,"machine_binding":"","token":"","user":null})");
  std::ostringstream unregistered;
  ASSERT_TRUE(run_user_command(command_line(dir, CliCommand{CliCommand::Identity{}}), unregistered));
  EXPECT_EQ(unregistered.str().size(), 33u);

  telvo::testing::write_file(dir / "D" / "config" / "signaling.json", "{");
  std::ostringstream broken;
  EXPECT_FALSE(run_user_command(command_line(dir, CliCommand{CliCommand::Identity{}}), broken));
  EXPECT_TRUE(broken.str().empty());
}

TEST(CliAsyncMain, IdentityFileThatIsCorruptFailsAndStays) {
  TempDir dir;
  std::filesystem::create_directories(dir / "D" / "config");
  telvo::testing::write_file(dir / "D" / "config" / "identity.json", "{not json");
  std::ostringstream out;
  auto result = run_user_command(command_line(dir, CliCommand{CliCommand::Identity{}}), out);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "Identity is corrupt; restore your original identity file");
  EXPECT_TRUE(out.str().empty());
  EXPECT_EQ(telvo::testing::read_file(dir / "D" / "config" / "identity.json"), "{not json");
}

}  // namespace
}  // namespace telvo::main
