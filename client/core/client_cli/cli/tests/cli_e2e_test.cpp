// The real telvo_cli binary: exit codes, standard streams and the files the
// local commands leave behind.
#include "support/child_process.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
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

// A started program: no display, no input, colour off, both output streams
// on pipes.
struct Child {
  pid_t pid = -1;
  int out = -1;
  int err = -1;
};

Child spawn(const std::vector<std::string>& args, const fs::path& cwd) {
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

  Child child;
  const int spawned = posix_spawn(&child.pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(out_pipe[1]);
  close(err_pipe[1]);
  EXPECT_EQ(spawned, 0) << argv[0];
  if (spawned != 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    return Child{};
  }
  child.out = out_pipe[0];
  child.err = err_pipe[0];
  return child;
}

// Reads what is there within `timeout_ms`; false at the end of both streams.
bool drain(Child& child, Outcome& outcome, int timeout_ms) {
  pollfd fds[2] = {{child.out, POLLIN, 0}, {child.err, POLLIN, 0}};
  if (child.out < 0 && child.err < 0) return false;
  if (poll(fds, 2, timeout_ms) <= 0) return true;
  int* ends[2] = {&child.out, &child.err};
  std::string* sinks[2] = {&outcome.out, &outcome.err};
  for (int i = 0; i < 2; ++i) {
    if (fds[i].fd < 0 || fds[i].revents == 0) continue;
    char buffer[4096];
    const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
    if (n > 0) {
      sinks[i]->append(buffer, static_cast<size_t>(n));
    } else {
      close(fds[i].fd);
      *ends[i] = -1;
    }
  }
  return child.out >= 0 || child.err >= 0;
}

int reap(Child& child) {
  if (child.out >= 0) close(child.out);
  if (child.err >= 0) close(child.err);
  child.out = child.err = -1;
  int status = 0;
  waitpid(child.pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs a program to its end and collects both output streams.
Outcome run(const std::vector<std::string>& args, const fs::path& cwd = fs::current_path()) {
  Outcome outcome;
  Child child = spawn(args, cwd);
  if (child.pid < 0) return outcome;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (drain(child, outcome, 1000) && std::chrono::steady_clock::now() < deadline) {
  }
  if (child.out >= 0) kill(child.pid, SIGKILL);
  outcome.code = reap(child);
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

TEST(CliBinary, IdentityShowsTheRemoteIdWhileTheTokensCannotBeUnsealed) {
  TempDir dir;
  fs::create_directories(dir / "D/config");
  // Tokens sealed under a key this user does not have.
  const std::string sealed = "sealed:v1:" + std::string(64, 'A');
  telvo::testing::write_file(dir / "D/config/signaling.json",
                             R"({"auth_session":")" + sealed + R"(","id":"123456789","machine_binding":"m","token":")" +
                                 sealed + R"(","user":null})");
  const Outcome shown = cli({"--data-dir", (dir / "D").string(), "identity"});
  EXPECT_EQ(shown.code, 0) << shown.err;
  EXPECT_EQ(shown.out, "123-456-789\n");
  EXPECT_FALSE(fs::exists(dir / "D/config/identity.json")) << "the registered ID is shown, no new identity made";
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

TEST(CliBinary, WorkerRolesRefuseAnEmptyRequest) {
  const Outcome session = cli({"session-worker"});
  EXPECT_EQ(session.code, 1);
  EXPECT_EQ(session.out, "");
  EXPECT_TRUE(session.err.starts_with("Error: parse error at line 1, column 1")) << session.err;
  const Outcome host = cli({"host-worker"});
  EXPECT_EQ(host.code, 1);
  EXPECT_TRUE(host.out.starts_with("Cannot start host: parse error at line 1, column 1")) << host.out;
  EXPECT_EQ(std::count(host.out.begin(), host.out.end(), '\n'), 1) << host.out;
}

}  // namespace

namespace {

using telvo::testing::free_loopback_port;

// `telvo_cli host` in the background until the test ends.
class HostProcess {
public:
  HostProcess(const fs::path& data, const std::string& bind, const std::string& password) {
    child_ = spawn({TELVO_CLI_PATH, "--data-dir", data.string(), "host", "--synthetic", "--tls",
                    "--password", password, "--bind", bind},
                   fs::current_path());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (output_.out.find("Host listening on") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline && drain(child_, output_, 200)) {
    }
  }
  ~HostProcess() { stop(); }
  void stop() {
    if (child_.pid > 0) {
      kill(child_.pid, SIGKILL);
      reap(child_);
      child_.pid = -1;
    }
  }
  bool listening() const { return output_.out.find("Host listening on") != std::string::npos; }
  const Outcome& output() const { return output_; }

private:
  Child child_;
  Outcome output_;
};

TEST(CliBinary, TrackedControllerRunSavesItsHistory) {
  TempDir dir;
  const fs::path host_data = dir / "host";
  const fs::path data = dir / "controller";
  const std::string bind = "127.0.0.1:" + std::to_string(free_loopback_port());
  HostProcess host(host_data, bind, "pw");
  ASSERT_TRUE(host.listening()) << host.output().out << host.output().err;
  // The Host made its identity before it listened; export hands out the same one.
  const fs::path cert = dir / "host.der";
  ASSERT_EQ(cli({"--data-dir", host_data.string(), "export-certificate", cert.string()}).code, 0);

  const Outcome identity = cli({"--data-dir", data.string(), "identity"});
  ASSERT_EQ(identity.code, 0);
  const std::string id = identity.out.substr(0, identity.out.size() - 1);
  fs::create_directories(data / "config");
  telvo::testing::write_file(data / "config" / "resolver.json",
                             "{\"schemaVersion\": 1, \"endpoints\": {\"" + id + "\": \"" + bind + "\"}}");

  const Outcome session = cli({"--data-dir", data.string(), "controller", "--device-id", id, "-p",
                               "pw", "--trust-cert", cert.string(), "--headless", "--max-frames", "3"});
  ASSERT_EQ(session.code, 0) << session.out << session.err;
  std::smatch saved;
  ASSERT_TRUE(std::regex_search(session.out, saved, std::regex("Session history saved: ([0-9A-Z*~$=]{27})\n")))
      << session.out;
  EXPECT_NE(session.out.find("Starting remote desktop Controller connecting to " + bind), std::string::npos);

  const Outcome history = cli({"--data-dir", data.string(), "library", "history", id});
  ASSERT_EQ(history.code, 0) << history.err;
  EXPECT_NE(history.out.find("\"historyId\": \"" + saved[1].str() + "\""), std::string::npos);
  EXPECT_NE(history.out.find("\"status\": \"completed\""), std::string::npos);
  EXPECT_NE(history.out.find("\"disconnectReason\": \"session_closed\""), std::string::npos);
  const Outcome devices = cli({"--data-dir", data.string(), "library", "list"});
  EXPECT_NE(devices.out.find("\"displayName\": \"Device " + id + "\""), std::string::npos) << devices.out;

  // Refused before the session is established: no row, only the outermost message.
  const Outcome refused = cli({"--data-dir", data.string(), "controller", "--device-id", id, "-p",
                               "wrong", "--trust-cert", cert.string(), "--headless"});
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.err, "Error: Authentication rejected by Host: Invalid password\n");
  EXPECT_EQ(refused.out.find("Session history saved"), std::string::npos);
  const Outcome after = cli({"--data-dir", data.string(), "library", "history", id});
  EXPECT_EQ(after.out, history.out);
}

// Every folder and file under `root` that group or others can reach, root
// included.
std::vector<std::string> reachable_by_others(const fs::path& root) {
  std::vector<std::string> open;
  struct stat st {};
  if (::lstat(root.c_str(), &st) == 0 && (st.st_mode & 077) != 0) open.push_back(root.string());
  if (!fs::is_directory(root)) return open;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (::lstat(e.path().c_str(), &st) == 0 && (st.st_mode & 077) != 0) open.push_back(e.path().string());
  }
  return open;
}

TEST(CliBinary, FreshDataFoldersArePrivate) {
  TempDir dir;
  const fs::path host_data = dir / "host";
  const fs::path data = dir / "controller";
  const std::string bind = "127.0.0.1:" + std::to_string(free_loopback_port());
  HostProcess host(host_data, bind, "pw");
  ASSERT_TRUE(host.listening()) << host.output().out << host.output().err;
  const fs::path cert = dir / "host.der";
  ASSERT_EQ(cli({"--data-dir", host_data.string(), "export-certificate", cert.string()}).code, 0);
  ASSERT_EQ(cli({"--data-dir", data.string(), "library", "list"}).code, 0);
  const Outcome identity = cli({"--data-dir", data.string(), "identity"});
  ASSERT_EQ(identity.code, 0);
  const std::string id = identity.out.substr(0, identity.out.size() - 1);
  telvo::testing::write_file(data / "config" / "resolver.json",
                             "{\"schemaVersion\": 1, \"endpoints\": {\"" + id + "\": \"" + bind + "\"}}");
  ::chmod((data / "config" / "resolver.json").c_str(), 0600);
  const Outcome session = cli({"--data-dir", data.string(), "controller", "--device-id", id, "-p", "pw",
                               "--trust-cert", cert.string(), "--headless", "--max-frames", "3"});
  ASSERT_EQ(session.code, 0) << session.out << session.err;
  host.stop();

  EXPECT_TRUE(fs::exists(data / "data/telvo.db"));
  EXPECT_TRUE(fs::exists(data / "config/identity.json"));
  for (const fs::path& root : {host_data, data, cert}) {
    const auto open = reachable_by_others(root);
    EXPECT_TRUE(open.empty()) << root << ": " << ::testing::PrintToString(open);
  }
}

TEST(CliBinary, DataFolderLeftOpenByAnEarlierBuildIsNarrowed) {
  TempDir dir;
  const fs::path data = dir / "D";
  fs::create_directories(data);
  fs::permissions(data, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  ASSERT_EQ(cli({"--data-dir", data.string(), "library", "list"}).code, 0);
  EXPECT_EQ(fs::status(data).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST(CliBinary, TrackedRunWhoseHostDiesIsFinalizedAsFailed) {
  TempDir dir;
  const std::string bind = "127.0.0.1:" + std::to_string(free_loopback_port());
  HostProcess host(dir / "host", bind, "pw");
  ASSERT_TRUE(host.listening()) << host.output().out << host.output().err;
  const fs::path cert = dir / "host.der";
  ASSERT_EQ(cli({"--data-dir", (dir / "host").string(), "export-certificate", cert.string()}).code, 0);

  const fs::path data = dir / "controller";
  const std::string id = "123456789";
  fs::create_directories(data / "config");
  const fs::path resolver = dir / "resolver.json";
  telvo::testing::write_file(resolver, "{\"schemaVersion\": 1, \"endpoints\": {\"123-456-789\": \"" + bind + "\"}}");

  Child controller = spawn({TELVO_CLI_PATH, "--data-dir", data.string(), "controller", "--device-id",
                            id, "--resolver-config", resolver.string(), "-p", "pw", "--trust-cert",
                            cert.string(), "--headless"},
                           fs::current_path());
  Outcome session;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (session.out.find("Successfully authenticated") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline && drain(controller, session, 200)) {
  }
  ASSERT_NE(session.out.find("Successfully authenticated"), std::string::npos) << session.out << session.err;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  host.stop();
  while (drain(controller, session, 1000) && std::chrono::steady_clock::now() < deadline) {
  }
  session.code = reap(controller);

  EXPECT_EQ(session.code, 1);
  EXPECT_TRUE(session.err.starts_with("Error: ")) << session.err;
  EXPECT_EQ(session.err.find("Caused by"), std::string::npos) << session.err;
  EXPECT_EQ(session.out.find("Session history saved"), std::string::npos);
  const Outcome history = cli({"--data-dir", data.string(), "library", "history", id});
  EXPECT_NE(history.out.find("\"status\": \"failed\""), std::string::npos) << history.out;
  EXPECT_NE(history.out.find("\"disconnectReason\": \"session_error\""), std::string::npos);
  EXPECT_FALSE(fs::exists(data / "data" / "leases") && !fs::is_empty(data / "data" / "leases"))
      << "the lease is released once the row is final";
}

TEST(CliBinary, ControllerWithoutAnAddressUsesTheDefault) {
  const Outcome o = cli({"controller", "--headless", "--max-frames", "1"});
  EXPECT_NE(o.out.find("Starting remote desktop Controller connecting to 127.0.0.1:9000"),
            std::string::npos)
      << o.out;
}

TEST(CliBinary, UntrackedControllerAndHostFailures) {
  TempDir dir;
  const std::string bind = "127.0.0.1:" + std::to_string(free_loopback_port());
  HostProcess host(dir / "host", bind, "pw");
  ASSERT_TRUE(host.listening()) << host.output().out << host.output().err;

  // A second Host on the same address fails with the system's error.
  const Outcome busy = cli({"--data-dir", (dir / "host").string(), "host", "-p", "x", "-b", bind});
  EXPECT_EQ(busy.code, 1);
  EXPECT_EQ(busy.err, "Error: Address already in use\n");
  const Outcome malformed = cli({"host", "-p", "x", "-b", "localhost"});
  EXPECT_EQ(malformed.err, "Error: invalid socket address\n");

  const fs::path cert = dir / "host.der";
  ASSERT_EQ(cli({"--data-dir", (dir / "host").string(), "export-certificate", cert.string()}).code, 0);
  const Outcome session = cli({"controller", "--connect", bind, "-p", "pw", "--trust-cert",
                               cert.string(), "--headless", "--max-frames", "2"});
  EXPECT_EQ(session.code, 0) << session.err;
  EXPECT_EQ(session.out.find("Session history saved"), std::string::npos);

  const Outcome no_cert = cli({"controller", "--connect", bind, "--trust-cert", (dir / "none.der").string()});
  EXPECT_EQ(no_cert.code, 1);
  EXPECT_TRUE(no_cert.err.starts_with("Error: ")) << no_cert.err;
  EXPECT_EQ(no_cert.err.find("Cannot read trusted host certificate"), std::string::npos);
}

}  // namespace
