// The real telvo_cli binary: exit codes, standard streams and the files the
// local commands leave behind.
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using telvo::testing::TempDir;

struct Outcome {
  int code = -1;
  std::string out;
  std::string err;
};

// Runs a program to its end with no display and no input; collects both
// output streams.
Outcome run(const std::vector<std::string>& args, const fs::path& cwd = fs::current_path()) {
  int out_pipe[2], err_pipe[2];
  EXPECT_EQ(pipe2(out_pipe, O_CLOEXEC), 0);
  EXPECT_EQ(pipe2(err_pipe, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());

  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    if (!entry.starts_with("DISPLAY=") && !entry.starts_with("NO_COLOR=")) env.push_back(entry);
  }
  env.push_back("NO_COLOR=1");
  std::vector<char*> envp, argv;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> owned = args;
  for (auto& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(out_pipe[1]);
  close(err_pipe[1]);
  Outcome outcome;
  EXPECT_EQ(spawned, 0) << argv[0];
  if (spawned != 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    return outcome;
  }
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&outcome.out, &outcome.err};
  int open_count = 2;
  while (open_count > 0 && poll(fds, 2, 30000) > 0) {
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  for (auto& fd : fds) {
    if (fd.fd >= 0) close(fd.fd);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  outcome.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return outcome;
}

Outcome cli(std::vector<std::string> args, const fs::path& cwd = fs::current_path()) {
  args.insert(args.begin(), TELVO_CLI_PATH);
  return run(args, cwd);
}

TEST(CliBinary, ExportCertificateWritesOnlyTheCertificateOnce) {
  TempDir dir;
  const fs::path data = dir / "D";
  const fs::path cert = dir / "c.der";
  const Outcome first = cli({"--data-dir", data.string(), "export-certificate", cert.string()});
  EXPECT_EQ(first.code, 0) << first.err;
  EXPECT_EQ(first.out, "Public host certificate exported. Transfer it through a trusted channel.\n");
  EXPECT_TRUE(fs::exists(data / "config" / "host-tls.json"));

  const Outcome check = run({"/usr/bin/openssl", "x509", "-inform", "der", "-in", cert.string(), "-noout"});
  EXPECT_EQ(check.code, 0) << check.err;

  const std::string bytes = telvo::testing::read_file(cert);
  const auto written = fs::last_write_time(cert);
  const Outcome second = cli({"--data-dir", data.string(), "export-certificate", cert.string()});
  EXPECT_EQ(second.code, 1);
  EXPECT_TRUE(second.out.empty()) << second.out;
  EXPECT_TRUE(second.err.starts_with("Error: ")) << second.err;
  EXPECT_EQ(telvo::testing::read_file(cert), bytes);
  EXPECT_EQ(fs::last_write_time(cert), written);
}

TEST(CliBinary, IdentityIsStableAcrossRuns) {
  TempDir dir;
  const Outcome first = cli({"--data-dir", (dir / "D").string(), "identity"});
  const Outcome second = cli({"identity", "--data-dir", (dir / "D").string()});
  EXPECT_EQ(first.code, 0) << first.err;
  EXPECT_EQ(second.code, 0) << second.err;
  EXPECT_TRUE(std::regex_match(first.out, std::regex("([0-9A-Z]{5}-){5}[0-9A-Z*~$=]{2}\n")))
      << first.out;
  EXPECT_EQ(first.out, second.out);
}

TEST(CliBinary, LibraryPrintsPrettyJsonAndRefusesBadIdsBeforeTheStore) {
  TempDir dir;
  const fs::path data = dir / "D";
  const Outcome bad = cli({"--data-dir", data.string(), "library", "add", "12345678X", "Name"});
  EXPECT_EQ(bad.code, 1);
  EXPECT_TRUE(bad.out.empty());
  EXPECT_EQ(bad.err, "Error: Device ID must contain 26 identity characters and a check character\n");
  EXPECT_FALSE(fs::exists(data)) << "a rejected ID must not create the database";

  const Outcome empty = cli({"--data-dir", data.string(), "library", "list"});
  EXPECT_EQ(empty.code, 0) << empty.err;
  EXPECT_EQ(empty.out, "[]\n");

  const Outcome add = cli({"--data-dir", data.string(), "library", "add", "123-456-789", "Box"});
  EXPECT_EQ(add.code, 0) << add.err;
  EXPECT_EQ(add.out, "{\n  \"saved\": true\n}\n");
  const Outcome again = cli({"--data-dir", data.string(), "library", "add", "123456789", "Box"});
  EXPECT_EQ(again.code, 1);
  EXPECT_TRUE(again.out.empty());

  const Outcome listed = cli({"library", "list", "Bo", "--data-dir", data.string()});
  EXPECT_EQ(listed.code, 0) << listed.err;
  EXPECT_NE(listed.out.find("\"deviceId\": \"123456789\""), std::string::npos) << listed.out;
}

TEST(CliBinary, HelpExitsZero) {
  const Outcome help = cli({"--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.out.find("OVRA Telvo remote desktop application"), std::string::npos);
  EXPECT_TRUE(help.err.empty());
}

TEST(CliBinary, RejectedCommandLinesExitTwoAndTouchNothing) {
  TempDir dir;
  const fs::path data = dir / "D";
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--data-dir", data.string(), "library"},
           {"--data-dir", data.string(), "Launcher"},
           {"--data-dir", data.string(), "host", "--width", "1920x1080"},
           {"--data-dir", data.string(), "controller", "--connect", "a:1", "--device-id", "123456789"},
           {"--data-dir", data.string(), "export-certificate"}}) {
    const Outcome o = cli(args);
    EXPECT_EQ(o.code, 2) << args[2];
    EXPECT_TRUE(o.out.empty()) << args[2];
    EXPECT_FALSE(o.err.empty()) << args[2];
  }
  EXPECT_FALSE(fs::exists(data));
}

TEST(CliBinary, WorkerRolesWithoutTheirHandlerSayWhich) {
  const Outcome o = cli({"host-worker"});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.err, "Error: The host-worker role is not available in this build\n");
}

}  // namespace
