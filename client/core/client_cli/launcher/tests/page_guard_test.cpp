#include "client_cli/launcher/linux/page_guard.h"

#include <gtest/gtest.h>

namespace telvo::web_window {
namespace {

constexpr const char* kToken = "a1b2c3";

TEST(PageGuard, OnlyTheFirstDocumentIsLoadedAndNothingAfterIt) {
  PageGuard guard(kToken);
  const std::pair<const char*, bool> before[] = {
      {"about:blank", true},
      {"data:text/html,<p>ours</p>", true},
      {"https://example.com/", false},
      {"file:///etc/passwd", false},
      {"DATA:text/html,x", false},
  };
  for (auto [address, allowed] : before) EXPECT_EQ(guard.allow(address), allowed) << address;
  guard.committed("about:blank");
  for (const char* address : {"about:blank", "data:text/html,<script>evil()</script>", "https://example.com/",
                              "about:blank#x"}) {
    EXPECT_FALSE(guard.allow(address)) << address << " after our document";
  }
  guard.committed("data:text/html,foreign");  // a later commit never becomes ours
  EXPECT_FALSE(guard.accept("data:text/html,foreign", std::string(kToken) + ":{}"));
}

TEST(PageGuard, MessagesCountOnlyFromOurDocumentWithItsMark) {
  PageGuard guard(kToken);
  const std::string marked = std::string(kToken) + ":{\"action\":\"refresh\"}";
  EXPECT_FALSE(guard.accept("about:blank", marked)) << "nothing before our document is committed";
  guard.committed("about:blank");
  struct Case {
    const char* view;
    std::string body;
    std::optional<std::string> text;
  } cases[] = {
      {"about:blank", marked, "{\"action\":\"refresh\"}"},
      {"about:blank", std::string(kToken) + ":", ""},
      {"about:blank", "{\"action\":\"refresh\"}", std::nullopt},           // no mark: not our bridge
      {"about:blank", "ffffff:{\"action\":\"refresh\"}", std::nullopt},    // another load's mark
      {"about:blank", std::string(kToken) + "{}", std::nullopt},           // mark without its colon
      {"data:text/html,<script>x</script>", marked, std::nullopt},          // the view went elsewhere
      {"about:blank#x", marked, std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = guard.accept(c.view, c.body);
    EXPECT_EQ(got ? std::optional<std::string>(std::string(*got)) : std::nullopt, c.text) << c.view << " " << c.body;
  }
}

TEST(PageGuard, TheBridgeCarriesTheMarkAndDefinesWindowIpc) {
  const std::string script = PageGuard(kToken).bridge_script();
  EXPECT_NE(script.find("'a1b2c3:'"), std::string::npos) << script;
  EXPECT_NE(script.find("window.webkit.messageHandlers.ipc"), std::string::npos);
  EXPECT_NE(script.find("defineProperty(window,'ipc'"), std::string::npos);
  EXPECT_EQ(PageGuard("ffffff").bridge_script().find("a1b2c3"), std::string::npos);
}

}  // namespace
}  // namespace telvo::web_window
