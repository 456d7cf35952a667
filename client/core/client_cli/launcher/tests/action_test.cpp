#include "client_cli/launcher/action.h"

#include "client_cli/launcher/state.h"

#include <gtest/gtest.h>

#include <thread>

namespace telvo::launcher {
namespace {

TEST(ParseAction, ConnectWithOnlyAnIdTakesEveryDefault) {
  auto a = parse_action(R"(  {"action":"connect","id":"123456789"})");
  ASSERT_TRUE(a) << a.error().chain_text();
  Action expected;
  expected.action = "connect";
  expected.id = "123456789";
  EXPECT_EQ(*a, expected);
  EXPECT_FALSE(a->allow_input.has_value());
  EXPECT_EQ(a->policy, lib::HostPolicy{});
}

TEST(ParseAction, ReadsEveryFieldWithItsType) {
  auto a = parse_action(
      R"({"policy":{"view_only":true,"disable_files":true,"Disable_Mouse":true},"action":"access_config",)"
      R"("id":"ask","name":"n","notes":"1\n2","password":"p\u00e9","session_id":"s","history_id":"h",)"
      R"("comment":"c","enabled":true,"fps":255,"automatic":true,"port":65535,"allow_input":false,)"
      R"("allow_clipboard":true,"allow_files":null,"lock_after_session":true})");
  ASSERT_TRUE(a) << a.error().chain_text();
  EXPECT_EQ(a->policy, (lib::HostPolicy{.view_only = true, .disable_files = true}));
  EXPECT_EQ(a->notes, "1\n2");
  EXPECT_EQ(a->password, "p\xc3\xa9");
  EXPECT_EQ(a->session_id, "s");
  EXPECT_EQ(a->history_id, "h");
  EXPECT_EQ(a->comment, "c");
  EXPECT_TRUE(a->enabled);
  EXPECT_EQ(a->fps, 255);
  EXPECT_TRUE(a->automatic);
  EXPECT_EQ(a->port, 65535);
  EXPECT_EQ(a->allow_input, std::optional<bool>(false));
  EXPECT_EQ(a->allow_clipboard, std::optional<bool>(true));
  EXPECT_FALSE(a->allow_files.has_value());
  EXPECT_EQ(a->lock_after_session, std::optional<bool>(true));
}

TEST(ParseAction, AcceptsAndRefusesByTheTable) {
  struct Case {
    const char* text;
    bool valid;
  };
  const Case cases[] = {
      {R"({"fps":0})", true},
      {R"({"fps":256})", false},
      {R"({"fps":-1})", false},
      {R"({"fps":2.0})", false},
      {R"({"port":-1})", false},
      {R"({"port":8080.5})", false},
      {R"({"port":65536})", false},
      {R"({"port":"80"})", false},
      {R"({"enabled":null})", false},
      {R"({"enabled":1})", false},
      {R"({"automatic":"true"})", false},
      {R"({"id":null})", false},
      {R"({"id":5})", false},
      {R"({"policy":null})", false},
      {R"({"policy":[]})", false},
      {R"({"policy":{"view_only":null}})", false},
      {R"({"policy":{"view_only":true,"view_only":false}})", false},
      {R"({"allow_input":null})", true},
      {R"({"allow_input":"yes"})", false},
      {R"({"id":"1","id":"2"})", false},
      {R"({"extra":[{"a":1},{"b":[2]}],"action":"x"})", true},
      {R"({"extra":1,"extra":2})", true},
      {R"({"action":"x"}   )", true},
      {R"({"action":"x"} x)", false},
      {R"({"action":"x"}{})", false},
      {R"(["connect","123456789"])", false},
      {R"("connect")", false},
      {R"({"action":"x")", false},
      {"", false},
  };
  for (const Case& c : cases) {
    auto a = parse_action(c.text);
    EXPECT_EQ(a.has_value(), c.valid) << c.text;
  }
}

TEST(ParseAction, RefusesAnOversizedMessageBeforeParsing) {
  std::string text = R"({"notes":")" + std::string(kMaxActionBytes, 'a') + R"("})";
  auto a = parse_action(text);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().message(), "Action message is too large");
}

TEST(SendAction, AFullChannelShowsTheBusyTextWithoutARevision) {
  auto [tx, rx] = make_action_channel();
  SharedState shared;
  shared.state.status = "Ready";
  shared.state.revision = 7;
  for (std::size_t i = 0; i < kActionChannelCapacity; ++i) {
    Action a;
    a.action = "n" + std::to_string(i);
    send_action(tx, shared, a);
  }
  EXPECT_EQ(shared.state.status, "Ready");
  EXPECT_EQ(rx.size(), kActionChannelCapacity);

  Action extra;
  extra.action = "dropped";
  send_action(tx, shared, extra);
  EXPECT_EQ(shared.state.status, kBusyStatus);
  EXPECT_EQ(shared.state.revision, 7u);
  EXPECT_EQ(rx.size(), kActionChannelCapacity);
  std::optional<Action> last;
  while (auto a = rx.try_recv()) last = std::move(a);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->action, "n63");
}

TEST(SendAction, AGoneControllerShowsTheBusyText) {
  auto [tx, rx] = make_action_channel();
  rx.reset();
  SharedState shared;
  send_action(tx, shared, Action{});
  EXPECT_EQ(shared.state.status, kBusyStatus);
  EXPECT_EQ(shared.state.revision, 0u);
}

TEST(SendAction, AWaitingProducerGetsInOnceTheControllerTakesOne) {
  auto [tx, rx] = make_action_channel();
  for (std::size_t i = 0; i < kActionChannelCapacity; ++i) ASSERT_EQ(tx.try_send(Action{}), common::TrySend::Ok);
  Action child;
  child.action = "finished";
  std::thread monitor([sender = tx, child] { EXPECT_TRUE(sender.send(child)); });
  ASSERT_TRUE(rx.recv());  // room for the monitor's action
  monitor.join();
  std::optional<Action> last;
  while (auto a = rx.try_recv()) last = std::move(a);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->action, "finished");
}

}  // namespace
}  // namespace telvo::launcher
