// The remote console run: what goes to the Host, what reaches the console,
// and how each way of ending is reported.
#include "terminal/client.h"

#include <gtest/gtest.h>

#include "terminal/tests/support/console_run.h"

namespace telvo::terminal {
namespace {

using proto::ControlCommand;
using testing::ConsoleRun;
using testing::host_command;
using testing::host_data;
using testing::host_exit;

constexpr std::string_view kReset = "\r\n\x1b[0m";
constexpr std::string_view kPrompt = "Press any key to close this window.";

std::string closing(std::string_view message) {
  return std::string(kReset) + std::string(message) + "\r\n";
}

bool sent_disconnect(const std::vector<SessionMessage>& written) {
  for (const auto& m : written) {
    if (m.has_control_message() && m.control_message().command() == 7) return true;
  }
  return false;
}

struct EndCase {
  const char* how;
  std::function<void(ConsoleRun&)> setup;
  const char* text;  // closing message; nullptr: nothing printed
  int key_waits;
  std::optional<TerminalOutcome> outcome;  // nullopt: the run fails with `error`
  const char* error;
};

TEST(RemoteConsoleEnd, EachEndingHasItsMessageAndOutcome) {
  const EndCase cases[] = {
      {"shell exit, then disconnect",
       [](ConsoleRun& r) {
         r.host.send(host_exit(3));
         r.host.send(host_command(ControlCommand::DisconnectSession));
       },
       "The remote shell exited with code 3.", 1, TerminalOutcome{3, false}, nullptr},
      {"two exits report the later code",
       [](ConsoleRun& r) {
         r.host.send(host_exit(-1));
         r.host.send(host_exit(0));
         r.host.send(host_command(ControlCommand::DisconnectSession));
       },
       "The remote shell exited with code 0.", 1, TerminalOutcome{0, false}, nullptr},
      {"disconnect without exit",
       [](ConsoleRun& r) { r.host.send(host_command(ControlCommand::DisconnectSession)); },
       "The host closed the session.", 1, TerminalOutcome{std::nullopt, false}, nullptr},
      {"everything else from the Host changes nothing",
       [](ConsoleRun& r) {
         r.host.send(host_command(ControlCommand::Ping));
         r.host.send(client::control_message(99));
         r.host.send(client::open_message(10, 10, "vt100"));
         r.host.send(client::resize_message(10, 10));
         r.host.send(proto::new_session_message(TerminalMessage{}));
         r.host.send(proto::new_session_message(VideoPacket{}));
         r.host.send(SessionMessage{});
         r.host.send(host_command(ControlCommand::DisconnectSession));
       },
       "The host closed the session.", 1, TerminalOutcome{std::nullopt, false}, nullptr},
      {"exit alone, then the Host drops the connection",
       [](ConsoleRun& r) {
         r.host.send(host_exit(2));
         r.host.drop_connection();
       },
       "Connection lost: Connection closed", 1, std::nullopt, "Connection closed"},
      {"oversized output",
       [](ConsoleRun& r) { r.host.send(host_data(std::string(32769, 'x'))); },
       "Connection lost: Terminal data chunk is too large", 1, std::nullopt,
       "Terminal data chunk is too large"},
      {"writer failure",
       [](ConsoleRun& r) {
         r.host.fail_writes_after(1);  // TerminalOpen goes through
         r.console->type("ls\r");
       },
       "Connection lost: I/O error: Broken pipe", 1, std::nullopt, "I/O error: Broken pipe"},
      {"writer task fault",
       [](ConsoleRun& r) {
         r.host.fail_writes_after(1, true);
         r.console->type("ls\r");
       },
       nullptr, 0, std::nullopt, "Terminal writer task failed: boom"},
      {"console input unreadable",
       [](ConsoleRun& r) { r.console->fail_input(); },
       "Disconnected.", 0, TerminalOutcome{std::nullopt, true}, nullptr},
      {"user closed the console",
       [](ConsoleRun& r) { r.close_on_open = true; },
       nullptr, 0, TerminalOutcome{std::nullopt, true}, nullptr},
      {"terminal window closed under the console",
       [](ConsoleRun& r) { r.console->hang_up(); },
       nullptr, 0, TerminalOutcome{std::nullopt, true}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    ConsoleRun r;
    c.setup(r);
    auto result = r.run();
    const std::string output = r.console->output();
    if (c.text != nullptr) {
      const std::string tail = closing(c.text) + std::string(c.key_waits > 0 ? kPrompt : "");
      EXPECT_TRUE(output.ends_with(tail)) << output;
    } else {
      EXPECT_EQ(output.find(kReset), std::string::npos) << output;
    }
    EXPECT_EQ(r.console->key_waits(), c.key_waits);
    EXPECT_GE(r.console->restores(), 1);
    if (c.outcome) {
      ASSERT_TRUE(result.has_value()) << result.error().chain_text();
      EXPECT_EQ(*result, *c.outcome);
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().chain_text(), c.error);
    }
    if (c.outcome && c.outcome->user_closed) {
      EXPECT_TRUE(sent_disconnect(r.host.written()));
    }
  }
}

TEST(RemoteConsole, OpensWithTerminalTypeAndSizeAndSendsNoSizeUntilItChanges) {
  ConsoleRun r;
  r.console->set_size({100, 40});
  r.host.send(host_command(ControlCommand::DisconnectSession));
  ASSERT_TRUE(r.run().has_value());
  EXPECT_EQ(r.opened_title, "Box - Terminal");
  ASSERT_FALSE(r.host.written().empty());
  const SessionMessage& first = r.host.written().front();
  EXPECT_EQ(first.type(), 12);
  ASSERT_TRUE(first.terminal_message().has_terminal_open());
  const TerminalOpen& open = first.terminal_message().terminal_open();
  EXPECT_EQ(open.term(), "xterm-256color");
  EXPECT_EQ(open.size().columns(), 100u);
  EXPECT_EQ(open.size().rows(), 40u);
  for (const auto& m : r.host.written()) EXPECT_FALSE(m.terminal_message().has_terminal_size());
}

TEST(RemoteConsole, SizeChangesAndSizeNoticesSendTerminalSize) {
  ConsoleRun r;
  auto sizes = [&] {
    std::vector<std::pair<unsigned, unsigned>> out;
    for (const auto& m : r.host.written()) {
      if (m.terminal_message().has_terminal_size()) {
        out.emplace_back(m.terminal_message().terminal_size().columns(),
                         m.terminal_message().terminal_size().rows());
      }
    }
    return out;
  };
  auto result = r.run([&]() -> boost::asio::awaitable<void> {
    co_await r.host.until([&] { return !r.host.written().empty(); });
    r.console->set_size({120, 50});
    co_await r.host.until([&] { return sizes().size() == 1; });
    r.console->size_notice();  // same size: reported again
    co_await r.host.until([&] { return sizes().size() == 2; });
    r.host.send(host_command(ControlCommand::DisconnectSession));
  });
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(sizes(), (std::vector<std::pair<unsigned, unsigned>>{{120, 50}, {120, 50}}));
}

TEST(RemoteConsole, KeystrokesAreSplitIntoChunksOfAtMost32768Bytes) {
  ConsoleRun r;
  Bytes typed(70000);
  for (std::size_t i = 0; i < typed.size(); ++i) typed[i] = static_cast<std::uint8_t>(i % 251);
  r.console->type_bytes(typed);
  r.console->type("\x03");  // Ctrl+C is an ordinary byte for the remote shell
  auto data = [&] {
    std::vector<std::string> out;
    for (const auto& m : r.host.written()) {
      if (m.terminal_message().message_case() == TerminalMessage::kData) {
        out.push_back(m.terminal_message().data());
      }
    }
    return out;
  };
  auto result = r.run([&]() -> boost::asio::awaitable<void> {
    co_await r.host.until([&] { return data().size() == 4; });
    r.host.send(host_command(ControlCommand::DisconnectSession));
  });
  ASSERT_TRUE(result.has_value());
  const auto chunks = data();
  ASSERT_EQ(chunks.size(), 4u);
  EXPECT_EQ(chunks[0].size(), 32768u);
  EXPECT_EQ(chunks[1].size(), 32768u);
  EXPECT_EQ(chunks[2].size(), 4464u);
  EXPECT_EQ(chunks[0] + chunks[1] + chunks[2], std::string(typed.begin(), typed.end()));
  EXPECT_EQ(chunks[3], "\x03");
}

TEST(RemoteConsole, HostOutputUpToTheLimitReachesTheConsoleBeforeTheClosingMessage) {
  ConsoleRun r;
  r.host.send(host_data("hello "));
  r.host.send(host_data(std::string(32768, 'a')));
  r.host.send(host_command(ControlCommand::DisconnectSession));
  ASSERT_TRUE(r.run().has_value());
  const std::string expected =
      "hello " + std::string(32768, 'a') + closing("The host closed the session.") + std::string(kPrompt);
  EXPECT_TRUE(r.console->output() == expected) << r.console->output().size();
}

TEST(RemoteConsole, HostOutputIsShownAsUtf8WithReplacementsAndNoCutSequenceAtTheEnd) {
  ConsoleRun r;
  r.host.send(host_data("A\xFF" "B\xE2\x82"));
  r.host.send(host_data("\xAC" "C\xF0\x9F"));
  r.host.send(host_command(ControlCommand::DisconnectSession));
  ASSERT_TRUE(r.run().has_value());
  const std::string expected =
      "A\xEF\xBF\xBD" "B\xE2\x82\xAC" "C" + closing("The host closed the session.") + std::string(kPrompt);
  EXPECT_EQ(r.console->output(), expected);
}

TEST(RemoteConsole, ConsoleThatCannotOpenSendsNothing) {
  ConsoleRun r;
  r.open_error = common::Error("Cannot open the console: No such device or address");
  auto result = r.run();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "Cannot open a terminal window");
  EXPECT_EQ(result.error().chain_text(),
            "Cannot open a terminal window: Cannot open the console: No such device or address");
  EXPECT_TRUE(r.host.written().empty());
}

TEST(RemoteConsole, FailedOpenMessageRestoresTheConsoleWithoutAClosingMessage) {
  ConsoleRun r;
  r.host.fail_writes_after(0);
  auto result = r.run();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "I/O error: Broken pipe");
  EXPECT_EQ(r.console->restores(), 1);
  EXPECT_EQ(r.console->output(), "");
}

TEST(RemoteConsole, ConsoleOutputGoneEndsTheSession) {
  ConsoleRun r;
  r.console->fail_writes();
  auto result = r.run([&]() -> boost::asio::awaitable<void> {
    r.host.send(host_data("one"));
    co_await r.host.until([&] { return r.console->write_attempts() >= 1; });
    boost::asio::steady_timer settle(r.context, std::chrono::milliseconds(50));
    co_await settle.async_wait(boost::asio::use_awaitable);
    r.host.send(host_data("two"));
  });
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "The terminal window closed");
}

}  // namespace
}  // namespace telvo::terminal
