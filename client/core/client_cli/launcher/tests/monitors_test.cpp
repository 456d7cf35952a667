#include "client_cli/launcher/monitors.h"

#include "client_cli/workers/records.h"

#include <gtest/gtest.h>

#include <deque>

namespace telvo::launcher {
namespace {

// A scripted status reply per poll; the last one repeats.
struct Script {
  std::deque<common::Result<signaling::ConnectionStatus>> replies;
  int polls = 0;
  int pauses = 0;
  std::vector<Action> posted;

  StatusCall status() {
    return [this](std::string_view id) -> common::Result<signaling::ConnectionStatus> {
      EXPECT_EQ(id, "s1");
      ++polls;
      auto r = replies.front();
      if (replies.size() > 1) replies.pop_front();
      return r;
    };
  }
  Pause pause() {
    return [this] { ++pauses; };
  }
  Post post() {
    return [this](Action a) { posted.push_back(std::move(a)); };
  }
};

signaling::ConnectionStatus state(std::string s) {
  signaling::ConnectionStatus st;
  st.session_id = "s1";
  st.state = std::move(s);
  st.access_key = "key";
  return st;
}

TEST(MonitorsTest, OutgoingPollGivesUpAfter125RequestedReplies) {
  Script s;
  s.replies = {state("CONNECTION_REQUESTED")};
  poll_outgoing_request(s.status(), s.pause(), s.post(), "s1", "123456789");
  EXPECT_EQ(s.polls, 125);
  EXPECT_EQ(s.pauses, 125);
  ASSERT_EQ(s.posted.size(), 1u);
  EXPECT_EQ(s.posted[0].action, "failed");
  EXPECT_EQ(s.posted[0].session_id, "s1");
  EXPECT_EQ(s.posted[0].comment, "The connection could not be established. Please try again.");
}

TEST(MonitorsTest, OutgoingPollPostsTheWholeAnswer) {
  for (const char* answer : {"CONNECTION_ACCEPTED", "REJECTED", "TIMEOUT"}) {
    Script s;
    s.replies = {state("CONNECTION_REQUESTED"), common::fail("offline"), state(answer)};
    poll_outgoing_request(s.status(), s.pause(), s.post(), "s1", "123456789");
    EXPECT_EQ(s.polls, 3) << answer;
    ASSERT_EQ(s.posted.size(), 1u);
    EXPECT_EQ(s.posted[0].action, "connection_status");
    EXPECT_EQ(s.posted[0].id, "123456789");
    auto back = signaling::deserialize_connection_status(s.posted[0].comment);
    ASSERT_TRUE(back) << s.posted[0].comment;
    EXPECT_EQ(*back, state(answer));
  }
}

TEST(MonitorsTest, ErrorsCountAsUnansweredPolls) {
  Script s;
  s.replies = {common::fail("offline")};
  poll_outgoing_request(s.status(), s.pause(), s.post(), "s1", "123456789");
  EXPECT_EQ(s.polls, 125);
  ASSERT_EQ(s.posted.size(), 1u);
  EXPECT_EQ(s.posted[0].action, "failed");
}

TEST(MonitorsTest, AcceptedPoll) {
  struct Case {
    const char* last;
    int polls;
    bool posts;
  } cases[] = {
      {"CONNECTION_ESTABLISHED", 3, true},
      {"CONNECTION_FAILED", 3, false},
      {"CONNECTION_DISCONNECTED", 3, false},
      {"CONNECTION_ACCEPTED", 60, false},
  };
  for (const auto& c : cases) {
    Script s;
    s.replies = {state("CONNECTION_ACCEPTED"), common::fail("offline"), state(c.last)};
    poll_accepted_request(s.status(), s.pause(), s.post(), "s1");
    EXPECT_EQ(s.polls, c.polls) << c.last;
    ASSERT_EQ(s.posted.size(), c.posts ? 1u : 0u) << c.last;
    if (c.posts) {
      EXPECT_EQ(s.posted[0].action, "connected");
      EXPECT_EQ(s.posted[0].session_id, "s1");
    }
  }
}

TEST(MonitorsTest, SocialSignInPoll) {
  using Reply = common::Result<std::optional<signaling::AccountUser>>;
  const signaling::AccountUser user{"u1", "Ann", "ann@example.com", "google"};
  struct Case {
    int pending;
    Reply last;
    int polls;
    const char* action;
  } cases[] = {
      {2, Reply(user), 3, "social_complete"},
      {1, Reply(common::fail("Social login was refused")), 2, "failed"},
      {200, Reply(std::nullopt), 120, "failed"},
  };
  for (const auto& c : cases) {
    int polls = 0, pauses = 0;
    std::vector<Action> posted;
    poll_social_login(
        [&](std::string_view id) -> Reply {
          EXPECT_EQ(id, "flow-1");
          return ++polls <= c.pending ? Reply(std::nullopt) : c.last;
        },
        [&] { ++pauses; }, [&](Action a) { posted.push_back(std::move(a)); }, "flow-1");
    EXPECT_EQ(polls, c.polls);
    EXPECT_EQ(pauses, c.polls);
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].action, c.action);
    if (c.pending == 200) {
      EXPECT_EQ(posted[0].comment, "Social login timed out");
    }
    if (c.last && *c.last) {
      auto back = signaling::deserialize_account_user(posted[0].comment);
      ASSERT_TRUE(back) << posted[0].comment;
      EXPECT_EQ(*back, user);
    }
    if (!c.last) {
      EXPECT_EQ(posted[0].comment, "Social login was refused");
    }
  }
}

TEST(MonitorsTest, HostWorkerReports) {
  struct Case {
    common::Result<std::string> line;
    const char* comment;
  } cases[] = {
      {std::string("  Hosting on 0.0.0.0:9000\r\n"), "Hosting on 0.0.0.0:9000"},
      {std::string("   \n"), kHostExitedText},
      {std::string(), kHostExitedText},
      {common::fail("Broken pipe"), "Host startup failed: Broken pipe"},
  };
  for (const auto& c : cases) {
    auto a = host_status_report(c.line);
    EXPECT_EQ(a.action, "host_status");
    EXPECT_EQ(a.comment, c.comment);
  }
  EXPECT_EQ(host_stopped_report(0).comment, "completed");
  EXPECT_EQ(host_stopped_report(3).comment, "failed");
  EXPECT_EQ(host_stopped_report(common::Result<int>(common::fail("wait failed"))).comment, "failed");
}

TEST(MonitorsTest, SessionWorkerReports) {
  Outcome outcome;
  outcome.error = "Host went away";
  std::string written;
  write_outcome(written, outcome);
  auto finished = session_worker_report("s1", "\n " + written + " \n");
  EXPECT_EQ(finished.action, "finished");
  EXPECT_EQ(finished.session_id, "s1");
  EXPECT_EQ(finished.comment, written);
  for (const common::Result<std::string>& output :
       {common::Result<std::string>(written + " extra"), common::Result<std::string>(""),
        common::Result<std::string>(common::fail("wait failed"))}) {
    auto failed = session_worker_report("s1", output);
    EXPECT_EQ(failed.action, "failed");
    EXPECT_EQ(failed.comment, kWorkerFailedText);
  }
}

}  // namespace
}  // namespace telvo::launcher
