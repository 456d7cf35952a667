/*
 * Checks the text that crosses between the web pages and the window code, in both directions.
 * Incoming page text is decoded into a PageMessage, and its action is then printed as a JSON line
 * if the mode allows it. Outgoing state is wrapped into a script for the page, with the audio and
 * startup scripts built alongside. Results are compared as whole values or exact strings, so key
 * order and escaping matter: nlohmann::json writes object keys in sorted order.
 */
#include "client_cli/presentation_ui/page_bridge.h"
#include "client_cli/presentation_ui/page_message.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace telvo::presentation_ui {
namespace {

using nlohmann::json;

// Starts from a default PageMessage, so a row names just the fields its text sets and the
// comparison also proves that the others kept their defaults.
PageMessage with(auto&& change) {
  PageMessage m;
  change(m);
  return m;
}

TEST(PageMessage, DecodesTheKnownKeysStrictly) {
  struct Case {
    const char* text;
    std::optional<PageMessage> expected;
  };
  // One bad value refuses the whole message. The numbers sit at the edges: 256 is one more than 8
  // bits hold and 4294967296 one more than 32 bits hold. Null counts as absent for width, tool and
  // volume, but is refused for pinned, local and notes. An unknown key is ignored, while a
  // repeated key is refused.
  const Case cases[] = {
      {R"({"local":"volume","volume":55})", with([](auto& m) { m.local = "volume"; m.volume = 55; })},
      {R"({"local":"volume","volume":-5})", std::nullopt},
      {R"({"local":"volume","volume":2.5})", std::nullopt},
      {R"({"local":"volume","volume":"5"})", std::nullopt},
      {R"({"local":"volume","volume":4294967296})", std::nullopt},
      {R"({"local":"tool","tool":256})", std::nullopt},
      {R"({"local":"tool","tool":255})", with([](auto& m) { m.local = "tool"; m.tool = 255; })},
      {R"({"local":"pin"})", with([](auto& m) { m.local = "pin"; })},
      {R"({"local":"pin","pinned":true})", with([](auto& m) { m.local = "pin"; m.pinned = true; })},
      {R"({"local":"pin","pinned":1})", std::nullopt},
      {R"({"local":"pin","pinned":null})", std::nullopt},
      {R"({"local":"size","width":812.5})", with([](auto& m) { m.local = "size"; m.width = 812.5; })},
      {R"({"local":"size","width":null,"tool":null,"volume":null})", with([](auto& m) { m.local = "size"; })},
      {R"({"local":"ready","x":1})", with([](auto& m) { m.local = "ready"; })},
      {R"({"local":null})", std::nullopt},
      {R"({"action":"watch_command","notes":null})", std::nullopt},
      {R"({"local":"a","local":"b"})", std::nullopt},
      {R"({"action":"export_attendance","notes":"","panel":"chat"})",
       with([](auto& m) { m.action = "export_attendance"; m.panel = "chat"; })},
      {R"(["ready"])", std::nullopt},
      {R"("ready")", std::nullopt},
      {"{\"local\":\"ready\"", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_page_message(c.text), c.expected) << c.text;
}

struct Forward {
  Mode mode;
  const char* action;
  bool printed;
};

TEST(ForwardAction, PrintsOnlyTheModesActionsNamedExactly) {
  // A different case or a trailing space makes another name, and an action of one mode is refused
  // in the others.
  const Forward cases[] = {
      {Mode::Attendee, "watch_command", true},
      {Mode::Attendee, "Watch_command", false},
      {Mode::Attendee, "watch_command ", false},
      {Mode::Attendee, "presentation_command", false},
      {Mode::Attendee, "", false},
      {Mode::Presenter, "watch_command", false},
      {Mode::Presenter, "presentation_command", true},
      {Mode::Presenter, "presentation_invite", true},
      {Mode::Presenter, "export_attendance", true},
      {Mode::Presenter, "EXPORT_ATTENDANCE", false},
      {Mode::Presenter, "", false},
      {Mode::Recorder, "presentation_command", false},
      {Mode::Recorder, "presentation_invite", false},
      {Mode::Recorder, "export_attendance", false},
      {Mode::Recorder, "watch_command", false},
  };
  for (const Forward& c : cases) {
    std::vector<std::string> lines;
    PageMessage m;
    m.action = c.action;
    m.notes = R"({"command":"hand","raised":true})";
    // The writer collects the line instead of printing it; returning true reports it as written.
    const auto result = forward_action(m, allowed_actions(c.mode), [&](std::string_view line) {
      lines.emplace_back(line);
      return true;
    });
    // This must be an ASSERT, because lines[0] is read below.
    ASSERT_EQ(lines.size(), c.printed ? 1u : 0u) << c.action;
    EXPECT_EQ(result, c.printed ? Forwarded::Written : Forwarded::No) << c.action;
    if (c.printed) {
      // The notes are JSON text carried as a plain string, so their quotes are escaped once and
      // the object inside is not unpacked.
      EXPECT_EQ(lines[0], std::string(R"({"action":")") + c.action +
                              R"(","event":"ui","notes":"{\"command\":\"hand\",\"raised\":true}"})");
    }
  }
}

TEST(ForwardAction, ReportsALineThatCouldNotBeWritten) {
  PageMessage m;
  m.action = "watch_command";
  int calls = 0;
  // The comma expression counts the call and then returns false, which is how a writer reports a
  // failed write.
  EXPECT_EQ(forward_action(m, allowed_actions(Mode::Attendee), [&](std::string_view) { return ++calls, false; }),
            Forwarded::WriteFailed);
  EXPECT_EQ(calls, 1);  // not retried
}

TEST(PushState, WritesTheDocumentAsOneStringLiteral) {
  // The document is encoded twice, first as JSON and then as a string literal, so a line end
  // becomes \n and then \\n. The leading window.__update&& makes the script do nothing on a page
  // that has not defined the function yet.
  EXPECT_EQ(push_state(nullptr, json::object()),
            R"(window.__update&&window.__update(JSON.parse("{\"app\":null,\"local\":{}}"));)");
  // Markup and line ends stay inside the literal.
  EXPECT_EQ(push_state(json{{"t", "</script>\n"}}, json{{"b", 1}, {"a", 2}}),
            R"(window.__update&&window.__update(JSON.parse("{\"app\":{\"t\":\"</script>\\n\"},\"local\":{\"a\":2,\"b\":1}}"));)");
  // Text that is not valid UTF-8 cannot be written: the page gets {}.
  EXPECT_EQ(push_state(json("\xff"), json::object()), R"(window.__update&&window.__update(JSON.parse("{}"));)");
}

TEST(AudioState, DescribesASource) {
  struct Case {
    bool present;
    bool muted;
    float level;
    const char* expected;
  };
  // An absent source drops its other values, even a set muted. JSON has no NaN or infinity, so
  // those levels become null. The 0.1 row also fixes the number's form: 0.1f simply widened to
  // double would print as 0.10000000149011612.
  const Case cases[] = {
      {false, true, 0.5f, R"({"present":false})"},
      {true, false, 0.25f, R"({"level":0.25,"muted":false,"present":true})"},
      {true, true, 0.1f, R"({"level":0.1,"muted":true,"present":true})"},
      {true, false, std::numeric_limits<float>::quiet_NaN(), R"({"level":null,"muted":false,"present":true})"},
      {true, false, std::numeric_limits<float>::infinity(), R"({"level":null,"muted":false,"present":true})"},
  };
  for (const Case& c : cases) EXPECT_EQ(audio_state(c.present, c.muted, c.level).dump(), c.expected);
}

TEST(InitScript, SetsRoleAndMode) {
  // Role and mode vary independently: the toolbar is tried with two modes and the panel with a
  // third.
  EXPECT_EQ(init_script(Role::Panel, Mode::Presenter), "window.__role='panel';window.__mode='presenter';");
  EXPECT_EQ(init_script(Role::Toolbar, Mode::Attendee), "window.__role='toolbar';window.__mode='attendee';");
  EXPECT_EQ(init_script(Role::Toolbar, Mode::Recorder), "window.__role='toolbar';window.__mode='recorder';");
}

}  // namespace
}  // namespace telvo::presentation_ui
