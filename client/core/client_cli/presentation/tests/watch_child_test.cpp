// The present-watch child over a fake attendee session and window: its
// secrets, the lines both ways, the box on a failed start, and that the
// session has ended and every event is printed when the role returns.
#include "client_cli/presentation/watch_child.h"

#include "support/child_pipes.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <thread>

namespace telvo::presentation {
namespace {

using testing::Output;
using testing::Pipe;

// One line of input without its newline, which the tests append. The directory "/rec" must come
// out again at the window port.
constexpr const char* kSecrets =
    R"({"credentials":{"base_url":"http://127.0.0.1:9","token":"t","session":"s"},"id":"p1","record_dir":"/rec"})";

// A session with a network thread of its own that prints events and takes
// commands until it is stopped.
class FakeSession final : public WatchSession {
public:
  // Takes over the channel ends from the setup. The thread starts in the constructor's body, when
  // every member exists: it uses the stop flag, the mutex and the list, some of which are declared
  // after the thread.
  explicit FakeSession(WatchSetup setup) : events_(std::move(setup.events)), commands_(std::move(setup.commands)) {
    thread_ = std::thread([this] {
      (void)events_.send(watch::StateEvent{"waiting", "Talk", "Pat"});
      while (!stop_.load()) {
        // The short wait lets the loop look at the stop flag about every 5 ms; a wait without a
        // limit could keep the join in stop() from returning.
        auto c = commands_.recv_for(std::chrono::milliseconds(5));
        if (!c) continue;
        std::lock_guard lock(mutex_);
        received_.push_back(*c);
      }
    });
  }
  // A thread still joinable when destroyed would end the program, so the destructor stops it as
  // well.
  ~FakeSession() override { stop(); }
  void stop() override {
    // Makes a second call do nothing, as when the destructor follows an explicit stop.
    if (!thread_.joinable()) return;
    stop_ = true;
    thread_.join();
    // Only after the join, since the thread uses this sender too. Letting go of it allows a reader
    // of the events to reach their end.
    events_ = {};
    stopped = true;
  }
  // Returns a copy made under the lock, because the thread may append while a test polls.
  std::vector<watch::WatchCommand> received() {
    std::lock_guard lock(mutex_);
    return received_;
  }
  std::optional<common::Error> failure_before_watching() const override {
    if (refused.empty()) return std::nullopt;
    return common::Error(refused);
  }
  void emit(watch::WatchEvent e) { (void)events_.send(std::move(e)); }
  std::atomic<bool> stopped{false};
  // The service's refusal that ended the session before it watched.
  std::string refused;

private:
  common::Sender<watch::WatchEvent> events_;
  common::Receiver<watch::WatchCommand> commands_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<watch::WatchCommand> received_;
};

// Stands in for the session, the window, the box and the interface, and records what the role does
// with them. An empty failure text means that the step succeeds. The ports capture this object, so
// it must outlive the run.
struct Fixture {
  std::vector<std::string> boxes;
  std::vector<nlohmann::json> posted;
  // Guards the boxes and the posted states, which the ports may add to from different threads.
  std::mutex mutex;
  std::optional<std::filesystem::path> record_dir_seen;
  // Weak, so that the fixture does not keep the session alive: once expired, the role has let go
  // of it and the destructor has joined its thread.
  std::weak_ptr<WatchSession> session;
  std::string session_failure, window_failure, refused;
  std::function<void(FakeSession&)> in_window;
  bool window_ran = false;

  WatchPorts ports() {
    WatchPorts p;
    p.start_session = [this](WatchSetup s) -> common::Result<std::shared_ptr<WatchSession>> {
      // The context goes in front of the cause: "Connect to the hub" gives "Connect to the hub:
      // 403 Forbidden".
      if (!session_failure.empty()) return std::unexpected(common::Error("403 Forbidden").context(session_failure));
      auto made = std::make_shared<FakeSession>(std::move(s));
      made->refused = refused;
      session = made;
      return made;
    };
    p.run_window = [this](const std::shared_ptr<WatchSession>& s,
                          const std::optional<std::filesystem::path>& dir) -> common::Result<void> {
      window_ran = true;
      record_dir_seen = dir;
      if (!window_failure.empty()) return common::fail(window_failure);
      // The cast holds because the start port above makes no other kind of session. The window
      // counts as closed when this callback returns.
      if (in_window) in_window(static_cast<FakeSession&>(*s));
      return {};
    };
    p.message_box = [this](const std::string& title, const std::string& text) {
      std::lock_guard lock(mutex);
      boxes.push_back(title + " / " + text);
    };
    p.post_ui = [this](nlohmann::json s) {
      std::lock_guard lock(mutex);
      posted.push_back(std::move(s));
    };
    return p;
  }
};

TEST(RunWatch, AnEmptyInputEndsTheRoleWithoutABox) {
  Fixture f;
  Pipe in;
  // Closed before the run, so the first read meets the end of the input instead of waiting.
  in.close_write();
  Output out;
  auto result = run_watch(f.ports(), {in.read_fd, out.fd()});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "Missing presentation details");
  EXPECT_TRUE(f.boxes.empty());
  EXPECT_FALSE(f.window_ran);
  EXPECT_TRUE(out.lines().empty());
}

TEST(RunWatch, AStartThatFailsShowsItsBoxAndReturns) {
  struct Case {
    const char* name;
    std::string session_failure;
    std::string window_failure;
    std::string refused;
    std::string box;
  } cases[] = {
      {"session", "Connect to the hub", "", "", "Cannot watch the presentation / Connect to the hub: 403 Forbidden"},
      {"window", "", "Cannot open the attendee window", "", "Cannot watch the presentation / Cannot open the attendee window"},
      // Started, then refused by the service before it ever watched.
      {"refused", "", "", "You are not invited", "Cannot watch the presentation / You are not invited"},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.session_failure = c.session_failure;
    f.window_failure = c.window_failure;
    f.refused = c.refused;
    Pipe in;
    in.write(std::string(kSecrets) + "\n");
    Output out;
    auto result = run_watch(f.ports(), {in.read_fd, out.fd()});
    ASSERT_FALSE(result) << c.name;
    // The expected box is the title, " / " and the text; skipping those 3 characters leaves the
    // text, which the returned error must carry as well.
    EXPECT_EQ(result.error().chain_text(), c.box.substr(c.box.find(" / ") + 3)) << c.name;
    EXPECT_EQ(f.boxes, std::vector<std::string>{c.box}) << c.name;
    // Nothing of the session is left running.
    EXPECT_TRUE(f.session.expired()) << c.name;
  }
}

TEST(RunWatch, LinesCrossBothWaysAndTheSessionEndsWithTheWindow) {
  Fixture f;
  Pipe in;
  in.write(std::string(kSecrets) + "\n");
  Output out;
  f.in_window = [&](FakeSession& s) {
    // Three lines, three outcomes: the first is skipped, the chat reaches the session, and the ui
    // line, having no state, is posted as null.
    in.write("not json\n{\"command\":\"chat\",\"text\":\"hi\",\"to\":\"presenter\"}\n{\"command\":\"ui\"}\n");
    // Both waits come before the callback returns, as the closing window ends the session and
    // could cut off lines still on their way.
    ASSERT_TRUE(telvo::testing::wait_until([&] { return s.received().size() == 1; }));
    ASSERT_TRUE(telvo::testing::wait_until([&] {
      std::lock_guard lock(f.mutex);
      return f.posted.size() == 1;
    }));
    // Sent just before the window closes, so its line on the output shows that pending events are
    // still written during the shutdown.
    s.emit(watch::SpeakEvent{true});
  };
  // The input is still open here, so the role must return because the window closed, not because
  // the input ended.
  ASSERT_TRUE(run_watch(f.ports(), {in.read_fd, out.fd()}));
  EXPECT_TRUE(f.session.expired());
  EXPECT_EQ(f.record_dir_seen, std::filesystem::path("/rec"));
  EXPECT_TRUE(f.boxes.empty());
  EXPECT_TRUE(f.posted[0].is_null());
  // The event writer was joined: both events are out when the role returns.
  ASSERT_TRUE(out.wait_for_lines(2));
  // The order is certain: the session's thread sends "waiting" before it takes any command, and
  // the speak event follows only after the chat command was received.
  const std::vector<std::string> expected = {*watch_event_line(watch::StateEvent{"waiting", "Talk", "Pat"}),
                                             *watch_event_line(watch::SpeakEvent{true})};
  EXPECT_EQ(out.lines(), expected);
}

}  // namespace
}  // namespace telvo::presentation
