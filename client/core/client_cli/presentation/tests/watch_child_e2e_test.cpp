// The built present-watch child: its exit without secrets, and a watch that
// the presentation service refuses ending by itself with the error on its
// output, under a private X server against the hub double.
#include "client_cli/presentation/lines.h"
#include "service/hub_double/hub_double.h"
#include "support/private_xvfb.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace telvo::presentation {
namespace {

using namespace std::chrono_literals;

// A child with its standard input and output on pipes; standard error
// joins standard output.
class Child {
public:
  Child(const std::vector<std::string>& args, const std::vector<std::string>& extra_env) {
    int in[2], out[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string entry(*e);
      bool replaced = false;
      for (const auto& x : extra_env) replaced = replaced || entry.starts_with(x.substr(0, x.find('=') + 1));
      if (!replaced && !entry.starts_with("DISPLAY=")) env.push_back(entry);
    }
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    std::vector<char*> envp, argv;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> owned = args;
    for (auto& a : owned) argv.push_back(a.data());
    argv.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }
  ~Child() {
    if (pid_ > 0 && code_ < 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    close_input();
    if (out_ >= 0) ::close(out_);
  }
  void write(const std::string& text) { ASSERT_EQ(::write(in_, text.data(), text.size()), ssize_t(text.size())); }
  void close_input() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
  }
  // Reads the output until the child ends or `limit` passes; its exit code,
  // -1 when it still runs.
  int wait(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (out_ >= 0 && std::chrono::steady_clock::now() < until) {
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(out_, buffer, sizeof buffer);
      if (n <= 0) {
        ::close(out_);
        out_ = -1;
        break;
      }
      output_.append(buffer, static_cast<std::size_t>(n));
    }
    int status = 0;
    while (std::chrono::steady_clock::now() < until || out_ < 0) {
      const pid_t r = ::waitpid(pid_, &status, out_ < 0 ? 0 : WNOHANG);
      if (r == pid_) {
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return code_;
      }
      if (out_ < 0) break;
      std::this_thread::yield();
    }
    return -1;
  }
  const std::string& output() const { return output_; }

private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  int code_ = -1;
  std::string output_;
};

TEST(PresentWatchChild, WithoutSecretsItEndsWithStatusOneAndNoWindow) {
  for (const char* input : {"", "not json\n", "{\"id\":\"p1\"}\n"}) {
    Child child({TELVO_CLI_PATH, "present-watch"}, {});
    child.write(input);
    child.close_input();
    EXPECT_EQ(child.wait(30s), 1) << input;
    EXPECT_NE(child.output().find("Missing presentation details"), std::string::npos) << child.output();
    EXPECT_EQ(child.output().find("\"event\""), std::string::npos) << child.output();
  }
}

TEST(PresentWatchChild, ARefusedWatchEndsTheChildByItselfWithTheError) {
  telvo::testing::PrivateXvfb xvfb;
  ASSERT_FALSE(xvfb.display().empty());
  telvo::testing::HubDouble hub;
  hub.add_user("tokenbob00000002", "session-bob", {"bob1", "Bob", "bob@example.test", "222222222"});
  const auto created = hub.create_presentation("tokenann00000001", "Weekly review");
  hub.set_misbehaviour(telvo::testing::HubMisbehaviour::RefuseUpgrade);
  hub.set_refusal(403, R"({"error":"You are not invited"})");

  ChildSecrets secrets{{hub.base_url(), "tokenbob00000002", "session-bob"}, created.id, std::nullopt};
  Child child({TELVO_CLI_PATH, "present-watch"},
              {"DISPLAY=" + xvfb.display(), "SSL_CERT_FILE=" + hub.ca_file().string(), "NO_AT_BRIDGE=1"});
  child.write(*child_secrets_line(secrets) + "\n");
  // The launcher keeps the input open; the child must end all the same.
  const int code = child.wait(60s);
  ASSERT_NE(code, -1) << child.output();
  EXPECT_TRUE(hub.records().upgrades.size() >= 1u);
  EXPECT_NE(child.output().find("\"event\":\"error\""), std::string::npos) << child.output();
}

TEST(PresentWatchChild, WatchesRaisesAHandAndClosesAfterTheEnd) {
  telvo::testing::PrivateXvfb xvfb;
  ASSERT_FALSE(xvfb.display().empty());
  telvo::testing::HubDouble hub;
  hub.add_user("tokenann00000001", "session-ann", {"ann1", "Ann", "ann@example.test", "111111111"});
  hub.add_user("tokenbob00000002", "session-bob", {"bob1", "Bob", "bob@example.test", "222222222"});
  const auto created = hub.create_presentation("tokenann00000001", "Weekly review");

  ChildSecrets secrets{{hub.base_url(), "tokenbob00000002", "session-bob"}, created.id, std::nullopt};
  Child child({TELVO_CLI_PATH, "present-watch"},
              {"DISPLAY=" + xvfb.display(), "SSL_CERT_FILE=" + hub.ca_file().string(), "NO_AT_BRIDGE=1"});
  child.write(*child_secrets_line(secrets) + "\n");
  ASSERT_TRUE(hub.wait_for([](const telvo::testing::HubRecords& r) { return r.connections == 1; }, 30s));

  // A hand raised on the child's input reaches the service as the
  // attendee's message.
  child.write("{\"command\":\"hand\",\"raised\":true}\n");
  ASSERT_TRUE(hub.wait_for([](const telvo::testing::HubRecords& r) {
    for (const auto& m : r.received) {
      if (m.attendee == "bob1" && m.data.find("\"hand\"") != std::string::npos) return true;
    }
    return false;
  }, 30s));

  hub.send_to("bob1", true, R"({"type":"state","state":"watching","title":"Weekly review","presenterName":"Ann"})");
  hub.send_to("bob1", true, R"({"type":"state","state":"ended"})");
  // The window closes by itself after the end; the input stays open.
  EXPECT_EQ(child.wait(60s), 0) << child.output();
  const std::string watching = *watch_event_line(StateEvent{"watching", "Weekly review", "Ann"});
  const std::string ended = *watch_event_line(StateEvent{"ended", "Weekly review", "Ann"});
  EXPECT_NE(child.output().find(watching), std::string::npos) << child.output();
  EXPECT_NE(child.output().find(ended), std::string::npos) << child.output();
  EXPECT_LT(child.output().find(watching), child.output().find(ended));
}

}  // namespace
}  // namespace telvo::presentation
