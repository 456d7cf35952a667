#include "client_cli/launcher/linux/web_rules.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace telvo::launcher_web {
namespace {

TEST(AllowNavigation, OnlyBlankAndHtmlDataAddressesPass) {
  struct Case {
    std::string address;
    bool allowed;
  };
  const Case cases[] = {
      {"about:blank", true},
      {"data:text/html", true},
      {"data:text/html,<p>x</p>", true},
      {"data:text/html;charset=utf-8;base64,PHA+", true},
      {"about:blank#x", false},
      {"about:blan", false},
      {" about:blank", false},
      {"ABOUT:BLANK", false},
      {"DATA:text/html,x", false},
      {"data:text/HTML,x", false},
      {"data:text/plain,x", false},
      {"data:text/htm", false},
      {"https://example.com/", false},
      {"http://127.0.0.1/", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(allow_navigation(c.address), c.allowed) << c.address;
}

TEST(RefuseNewWindow, DeniesEveryRequest) {
  for (const char* address : {"https://example.com/", "about:blank", "data:text/html,x", ""})
    EXPECT_EQ(refuse_new_window(address), NewWindow::Deny) << address;
}

TEST(QuoteJson, EscapesExactlyTheRequiredCharacters) {
  struct Case {
    std::string text;
    std::string quoted;
  };
  const Case cases[] = {
      {"abc", "\"abc\""},
      {"", "\"\""},
      {"a\nb", "\"a\\nb\""},
      {std::string("\x01", 1), "\"\\u0001\""},
      {std::string("\0", 1), "\"\\u0000\""},
      {"\x1f\x0b\x1b", "\"\\u001f\\u000b\\u001b\""},
      {"\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"C:\\Users", "\"C:\\\\Users\""},
      {"a/b", "\"a/b\""},
      {"\x7f", "\"\x7f\""},
      {"Jos\xc3\xa9 \xe2\x80\x94", "\"Jos\xc3\xa9 \xe2\x80\x94\""},
      {"</script><script>x()</script>", "\"</script><script>x()</script>\""},
  };
  for (const auto& c : cases) {
    auto q = quote_json(c.text);
    ASSERT_TRUE(q) << c.text;
    EXPECT_EQ(*q, c.quoted) << c.text;
  }
}

TEST(QuoteJson, AJsonReaderGetsTheTextBack) {
  std::string every_byte_below_128;
  for (int c = 0; c < 128; ++c) every_byte_below_128.push_back(static_cast<char>(c));
  for (const std::string& text :
       {every_byte_below_128, std::string(R"({"name":"a\"b\\c","notes":"x\ny"})"), std::string("\"));alert(1);//")}) {
    auto q = quote_json(text);
    ASSERT_TRUE(q);
    EXPECT_EQ(nlohmann::json::parse(*q).get<std::string>(), text);
  }
}

TEST(PushScript, WrapsTheQuotedStateInTheUpdateCall) {
  auto q = quote_json(R"({"status":"Ready"})");
  ASSERT_TRUE(q);
  EXPECT_EQ(push_script(kUpdateFunction, *q),
            "window.__telvoUpdate(JSON.parse(\"{\\\"status\\\":\\\"Ready\\\"}\"));");
  EXPECT_EQ(push_script("f", "\"\""), "f(JSON.parse(\"\"));");
}

TEST(IsPageAction, PassesThePageVocabularyOnly) {
  const std::set<std::string> allowed = {
      "save", "edit", "skip", "logout", "accept", "reject", "delete", "history", "comment",
      "connect", "copy_id", "refresh", "reset_otp", "analytics", "verify_otp", "logout_all",
      "request_otp", "open_update", "report_notes", "open_reports", "access_config",
      "watch_command", "activity_mode", "report_verify", "report_disable", "history_comment",
      "activity_enable", "start_broadcast", "join_presentation", "export_attendance",
      "registered_devices", "disconnect_session", "start_presentation", "clear_join_preview",
      "leave_presentation", "report_cancel_code", "presentation_invite", "presentation_lookup",
      "report_request_code", "presentation_devices", "presentation_command",
      "decline_presentation"};
  ASSERT_EQ(allowed.size(), 42u);
  for (const auto& name : allowed) EXPECT_TRUE(is_page_action(name)) << name;
  for (const char* name :
       {"finished", "connection_status", "host_status", "play_recording", "recording_folder",
        "view_recordings", "choose_recording_folder", "host_ready", "Connect", "connect ", "",
        "presentation_ended", "incoming"})
    EXPECT_FALSE(is_page_action(name)) << name;
}

}  // namespace
}  // namespace telvo::launcher_web
