// Messages of the remote console and the hand-over checks.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "terminal/client.h"

namespace telvo::terminal::client {
namespace {

TEST(TerminalMessages, BuildersFillTheirPayloadOnly) {
  const SessionMessage open = open_message(80, 24, "xterm-256color");
  EXPECT_EQ(open.type(), 12);
  EXPECT_EQ(open.sequence(), 0u);
  EXPECT_EQ(open.terminal_message().terminal_open().size().columns(), 80u);
  EXPECT_EQ(open.terminal_message().terminal_open().term(), "xterm-256color");

  const std::vector<std::uint8_t> big(40000, 'z');
  EXPECT_EQ(data_message(big).terminal_message().data().size(), kMaxDataChunk);

  const SessionMessage size = resize_message(132, 43);
  EXPECT_EQ(size.terminal_message().terminal_size().columns(), 132u);
  EXPECT_EQ(size.terminal_message().terminal_size().rows(), 43u);

  const SessionMessage bye = control_message(7);
  EXPECT_EQ(bye.type(), 7);
  EXPECT_EQ(bye.SerializeAsString(), std::string("\x08\x07\x82\x01\x02\x08\x07", 7));
}

TEST(TerminalMessages, DataChunkLimit) {
  EXPECT_TRUE(check_data_chunk(32768).has_value());
  auto refused = check_data_chunk(32769);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "Terminal data chunk is too large");
}

TEST(TerminalHandOver, NeedsTerminalSupportAWindowAndTheKeyboard) {
  struct Case {
    const char* what;
    bool supports_terminal;
    bool headless;
    bool granted;
    bool view_only;
    bool keyboard;
    const char* error;  // nullptr: handed over
  };
  const char* no_screen = "This device is a terminal host and has no screen to view";
  const char* no_keys = "The terminal host did not grant keyboard access";
  const Case cases[] = {
      {"all present", true, false, true, false, true, nullptr},
      {"no terminal support", false, false, true, false, true, no_screen},
      {"headless", true, true, true, false, true, no_screen},
      {"no permissions", true, false, false, false, false, no_keys},
      {"view only", true, false, true, true, true, no_keys},
      {"no keyboard", true, false, true, false, false, no_keys},
  };
  for (const auto& c : cases) {
    AuthResult result;
    result.set_authenticated(true);
    result.set_terminal_only(true);
    result.set_supports_terminal(c.supports_terminal);
    if (c.granted) {
      result.mutable_granted_permissions()->set_view_only(c.view_only);
      result.mutable_granted_permissions()->set_allow_keyboard(c.keyboard);
    }
    auto checked = check_hand_over(result, c.headless);
    if (c.error == nullptr) {
      EXPECT_TRUE(checked.has_value()) << c.what;
    } else {
      ASSERT_FALSE(checked.has_value()) << c.what;
      EXPECT_EQ(checked.error().message(), c.error) << c.what;
    }
  }
}

TEST(TerminalHandOver, HostLabelFromEnvironmentWhenValidTextElseAddress) {
  ::unsetenv("TELVO_VIEWER_LABEL");
  EXPECT_EQ(host_label("10.0.0.5:9000"), "10.0.0.5:9000");
  ::setenv("TELVO_VIEWER_LABEL", "", 1);
  EXPECT_EQ(host_label("10.0.0.5:9000"), "");
  ::setenv("TELVO_VIEWER_LABEL", "Büro PC", 1);
  EXPECT_EQ(host_label("10.0.0.5:9000"), "Büro PC");
  ::setenv("TELVO_VIEWER_LABEL", "bad \xff label", 1);
  EXPECT_EQ(host_label("10.0.0.5:9000"), "10.0.0.5:9000");
  ::unsetenv("TELVO_VIEWER_LABEL");
}

TEST(TerminalHandOver, TitleFromLabelOrAddress) {
  ::unsetenv("TELVO_VIEWER_LABEL");
  EXPECT_EQ(window_title("10.0.0.5:9000"), "10.0.0.5:9000 - Terminal");
  ::setenv("TELVO_VIEWER_LABEL", "Lab box", 1);
  EXPECT_EQ(window_title("10.0.0.5:9000"), "Lab box - Terminal");
  ::setenv("TELVO_VIEWER_LABEL", "", 1);
  EXPECT_EQ(window_title("10.0.0.5:9000"), " - Terminal");
  ::setenv("TELVO_VIEWER_LABEL", "\xFF", 1);
  EXPECT_EQ(window_title("10.0.0.5:9000"), "10.0.0.5:9000 - Terminal");
  ::unsetenv("TELVO_VIEWER_LABEL");
}

}  // namespace
}  // namespace telvo::terminal::client
