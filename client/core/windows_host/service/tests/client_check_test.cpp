// The caller check against processes of the test's own: a process number
// handed on after its client exited, clients verified side by side, the
// verdict's time limit and the remembered digests.
#include "windows_host/security/client_check.h"
#include "windows_host/service/service_loop.h"
#include "windows_host/service/tests/support/service_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

namespace telvo::windows_host::service {
namespace {

using testing::connect_service;
using testing::ServiceRun;

std::uint8_t k(ServiceOperation o) { return static_cast<std::uint8_t>(o); }

sockaddr_un address_of(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.string().size() + 1);
  return address;
}

class ClientCheckTest : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_EQ(::geteuid(), 0u) << "the service runs as root (CI is root)"; }
};

// Forks until the child gets process number `target` (the kernel hands out
// the number after ns_last_pid next); the child then runs `program`.
pid_t fork_with_number(pid_t target, const std::filesystem::path& program) {
  for (int attempt = 0; attempt < 5000; ++attempt) {
    {
      std::ofstream last("/proc/sys/kernel/ns_last_pid");
      last << (target - 1);
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (::getpid() == target) ::execl(program.c_str(), program.c_str(), "60", static_cast<char*>(nullptr));
      ::_exit(0);
    }
    if (pid == target) return pid;
    ::waitpid(pid, nullptr, 0);  // another process took the number first
  }
  return -1;
}

TEST_F(ClientCheckTest, ClientWhoseProcessNumberIsReusedAfterItExitsIsRefused) {
  telvo::testing::TempDir dir;
  // The installed program is a copy of sleep: the process that reuses the
  // number passes every other check.
  const auto installed = dir / "telvo_cli";
  std::filesystem::copy_file("/bin/sleep", installed);
  security::ClientPolicy policy;
  policy.enrollment.owner_uid = ::geteuid();
  policy.enrollment.host_sha256 = testing::sha256_file(installed);
  policy.host_program = installed;
  policy.sessions = std::make_shared<testing::FakeSessions>();

  const auto path = dir / "listener";
  PipeStream listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const sockaddr_un address = address_of(path);
  ASSERT_EQ(::bind(listener.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener.fd(), 1), 0);
  // The client connects and exits.
  const pid_t client = ::fork();
  if (client == 0) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ::_exit(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(client, &status, 0), client);
  ASSERT_EQ(WEXITSTATUS(status), 0);
  PipeStream accepted(::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC));
  ASSERT_TRUE(accepted.is_open());

  const pid_t reuser = fork_with_number(client, installed);
  ASSERT_EQ(reuser, client) << "the process number could not be handed on";
  const std::string exe = "/proc/" + std::to_string(reuser) + "/exe";
  ASSERT_TRUE(telvo::testing::wait_until([&] {
    std::error_code ec;
    return std::filesystem::read_symlink(exe, ec) == installed;
  }));
  auto verified = security::verify_client(accepted, policy);
  ::kill(reuser, SIGKILL);
  ::waitpid(reuser, nullptr, 0);
  EXPECT_FALSE(verified.has_value()) << "the process that connected has ended; another holds its number";
}

TEST_F(ClientCheckTest, ClientsWaitingForTheirVerdictDoNotHoldUpTheNext) {
  ServiceRun run;
  run.start();
  run.sessions->hold_all_but(::getpid());
  const sockaddr_un address = address_of(run.service_folder / kServicePipeName);
  constexpr int kHeld = 16;
  std::vector<pid_t> held;
  for (int i = 0; i < kHeld; ++i) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) ::_exit(1);
      ::pause();
      ::_exit(0);
    }
    held.push_back(pid);
  }
  const bool all_waiting = telvo::testing::wait_until([&] { return run.sessions->held() == kHeld; },
                                                      std::chrono::seconds(20));
  PipeStream next = connect_service();
  auto status = exchange_request(next, k(ServiceOperation::Status), {});
  run.sessions->release_held();
  for (pid_t pid : held) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  EXPECT_TRUE(all_waiting) << "every held client is checked at the same time; " << run.sessions->held() << " were";
  EXPECT_TRUE(status.has_value()) << "served while sixteen verdicts are pending: " << status.error().text();
}

TEST_F(ClientCheckTest, VerdictAfterTheTimeLimitIsARejection) {
  struct Case {
    std::chrono::milliseconds limit;
    bool served;
  };
  for (const Case& c : {Case{std::chrono::milliseconds(0), false}, Case{std::chrono::seconds(10), true}}) {
    SCOPED_TRACE(c.limit.count());
    ServiceRun run;
    run.config.verify_limit = c.limit;
    run.start();
    PipeStream client = connect_service();
    auto status = exchange_request(client, k(ServiceOperation::Status), {});
    EXPECT_EQ(status.has_value(), c.served);
    if (!c.served) {
      EXPECT_TRUE(run.wait_log("event=local_client_rejected session=0"));
    }
  }
}

TEST_F(ClientCheckTest, DigestIsReadOncePerFileAndAgainWhenTheFileChanges) {
  telvo::testing::TempDir dir;
  const auto file = dir / "program";
  telvo::testing::write_file(file, "first contents");
  security::DigestCache cache;
  auto digest = [&] {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    auto d = cache.digest_of(fd);
    ::close(fd);
    return d ? *d : std::string("error");
  };
  const std::string first = digest();
  EXPECT_EQ(first, testing::sha256_file(file));
  EXPECT_EQ(digest(), first);
  EXPECT_EQ(cache.reads(), 1u) << "the same file is read once";

  // Same size, other contents, another modification time.
  telvo::testing::write_file(file, "other contents");
  struct timespec times[2] = {{0, UTIME_OMIT}, {12345, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  const std::string second = digest();
  EXPECT_EQ(second, testing::sha256_file(file));
  EXPECT_NE(second, first);
  EXPECT_EQ(cache.reads(), 2u);
}

}  // namespace
}  // namespace telvo::windows_host::service
