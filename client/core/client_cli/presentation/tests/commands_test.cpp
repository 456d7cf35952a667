/*
 * Feeds raw JSON notes through the launcher's command writers and compares the exact text that
 * comes out, or the message of the refusal. Presenter and attendee commands have a table each, and
 * both use one helper that folds success and failure into a single string. Further tests take the
 * chat text check, the filter on actions a child may ask for and the splitting of an invitee list
 * one by one, mostly at their limits. The cases share no state, so a row can be added or moved
 * freely.
 */
#include "client_cli/presentation/commands.h"

#include <gtest/gtest.h>

namespace telvo::presentation {
namespace {

using nlohmann::json;

// Joins both sides of the result in one string, so a table needs one column for expected output.
// The "error: " prefix keeps a refusal from matching a line with the same text.
std::string outcome(const common::Result<std::string>& r) { return r ? *r : "error: " + r.error().message(); }

TEST(PresenterCommands, Table) {
  // The two sides of the attendee id limit: 64 characters pass and 65 are refused.
  const std::string id64(64, 'a'), id65(65, 'a');
  struct Case {
    std::string notes;
    std::string line;
  };
  // Written lines have their keys in ascending order and carry just the keys the command knows, so
  // "extra" disappears. An absent "locked" or "visible" becomes false, but an absent "enabled"
  // becomes true. An id with a hyphen, an empty one and a number all give the same refusal. Chat
  // text is checked before the recipient: blank text with an empty "to" reports the missing
  // message.
  const Case cases[] = {
      {R"({"command":"admit","attendee":"a1","extra":true})", R"({"attendee":"a1","command":"admit"})"},
      {R"({"command":"admit","attendee":")" + id64 + R"("})", R"({"attendee":")" + id64 + R"(","command":"admit"})"},
      {R"({"command":"admit","attendee":")" + id65 + R"("})", "error: Unknown attendee"},
      {R"({"command":"admit","attendee":"a-1"})", "error: Unknown attendee"},
      {R"({"command":"deny","attendee":""})", "error: Unknown attendee"},
      {R"({"command":"remove","attendee":7})", "error: Unknown attendee"},
      {R"({"command":"lowerHand","attendee":"Z9"})", R"({"attendee":"Z9","command":"lowerHand"})"},
      {R"({"command":"admitAll","attendee":"x"})", R"({"command":"admitAll"})"},
      {R"({"command":"lock"})", R"({"command":"lock","locked":false})"},
      {R"({"command":"lock","locked":true})", R"({"command":"lock","locked":true})"},
      {R"({"command":"end"})", R"({"command":"end"})"},
      {R"({"command":"muteAll"})", R"({"command":"muteAll"})"},
      {R"({"command":"record"})", R"({"command":"record"})"},
      {R"({"command":"camera","visible":true})", R"({"command":"camera","visible":true})"},
      {R"({"command":"camera"})", R"({"command":"camera","visible":false})"},
      {R"({"command":"speak","attendee":"b","allowed":true})", R"({"allowed":true,"attendee":"b","command":"speak"})"},
      {R"({"command":"speak","attendee":"b-"})", "error: Unknown attendee"},
      {R"({"command":"chatEnabled"})", R"({"command":"chatEnabled","enabled":true})"},
      {R"({"command":"chatEnabled","enabled":false})", R"({"command":"chatEnabled","enabled":false})"},
      {R"({"command":"chat","text":"  hi \n"})", R"({"command":"chat","text":"hi","to":"all"})"},
      {R"({"command":"chat","text":"hi","to":"b7"})", R"({"command":"chat","text":"hi","to":"b7"})"},
      {R"({"command":"chat","text":"hi","to":5})", R"({"command":"chat","text":"hi","to":"all"})"},
      {R"({"command":"chat","text":"hi","to":""})", "error: Unknown recipient"},
      {R"({"command":"chat","text":"hi","to":"x y"})", "error: Unknown recipient"},
      {R"({"command":"chat","text":"   ","to":""})", "error: Type a message"},
      {R"({"command":"chat","to":"all"})", "error: Type a message"},
      {R"({"command":"Admit","attendee":"a"})", "error: Unknown presentation command"},
      {R"({"command":"ui"})", "error: Unknown presentation command"},
      {R"({"attendee":"a"})", "error: Unknown presentation command"},
      {"[1]", "error: Unknown presentation command"},
      {"{oops", "error: The command is not valid JSON"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(presenter_command_line(c.notes)), c.line) << c.notes;
}

TEST(WatchCommands, Table) {
  struct Case {
    std::string notes;
    std::string line;
  };
  // Attendee chat is more lenient than presenter chat: a "to" other than the exact word
  // "presenter" turns into "all" instead of an error, as the row with the capital P shows. A flag
  // of the wrong type counts as false. A null command is still valid JSON and so gets the unknown
  // command message, while empty input fails in parsing.
  const Case cases[] = {
      {R"({"command":"mic","muted":true})", R"({"command":"mic","muted":true})"},
      {R"({"command":"mic"})", R"({"command":"mic","muted":false})"},
      {R"({"command":"hand","raised":true,"x":1})", R"({"command":"hand","raised":true})"},
      {R"({"command":"hand","raised":"yes"})", R"({"command":"hand","raised":false})"},
      {R"({"command":"chat","text":"q","to":"presenter"})", R"({"command":"chat","text":"q","to":"presenter"})"},
      {R"({"command":"chat","text":"q","to":"Presenter"})", R"({"command":"chat","text":"q","to":"all"})"},
      {R"({"command":"chat","text":"q"})", R"({"command":"chat","text":"q","to":"all"})"},
      {R"({"command":"chat","text":""})", "error: Type a message"},
      {R"({"command":"admit","attendee":"a"})", "error: Unknown attendee command"},
      {R"({"command":null})", "error: Unknown attendee command"},
      {"", "error: The command is not valid JSON"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(watch_command_line(c.notes)), c.line) << c.notes;
}

TEST(ChatText, TrimmedThenCutTo2000Characters) {
  // White space on both ends shows that trimming comes before the cut. Cutting first would spend
  // two of the 2000 characters on the leading space and line feed and leave 1998 letters.
  std::string long_text = " \n";
  for (int i = 0; i < 2500; ++i) long_text += "\u00e9";  // two bytes each
  long_text += "  ";
  auto cut = check_chat_text(json{{"text", long_text}});
  ASSERT_TRUE(cut);
  std::string expected;
  for (int i = 0; i < 2000; ++i) expected += "\u00e9";
  EXPECT_EQ(*cut, expected);
  // The cut may leave white space at its end; it stays.
  auto spaced = check_chat_text(json{{"text", std::string(1999, 'a') + "  b"}});
  // The text has 1999 + 2 + 1 = 2002 characters and ends in a letter, so trimming removes nothing.
  // The cut then drops one space and the "b".
  EXPECT_EQ(spaced.value(), std::string(1999, 'a') + " ");
  // The no-break space and the ideographic space count as white space too, so nothing remains
  // after trimming.
  EXPECT_EQ(check_chat_text(json{{"text", "\u00a0\u3000"}}).error().message(), "Type a message");
}

TEST(ChildUiActions, AcceptedNamesPerChild) {
  struct Case {
    const char* line;
    // A view of the list of names, not a copy; the constant lists outlive the table.
    std::span<const std::string_view> accepted;
    std::optional<std::string> action;
  };
  // The same action is accepted from one child and refused from the other, so the list passed in
  // decides. An event other than "ui", an action that is no string, and a bare null give no action
  // rather than an error.
  const Case cases[] = {
      {R"({"event":"ui","action":"presentation_command","notes":"n"})", kRecordChildActions, "presentation_command"},
      {R"({"event":"ui","action":"presentation_invite","notes":"n"})", kRecordChildActions, "presentation_invite"},
      {R"({"event":"ui","action":"export_attendance"})", kRecordChildActions, "export_attendance"},
      {R"({"event":"ui","action":"watch_command","notes":"n"})", kRecordChildActions, std::nullopt},
      {R"({"event":"ui","action":"watch_command","notes":"n"})", kWatchChildActions, "watch_command"},
      {R"({"event":"ui","action":"presentation_command","notes":"n"})", kWatchChildActions, std::nullopt},
      {R"({"event":"ui","action":"start_broadcast"})", kRecordChildActions, std::nullopt},
      {R"({"event":"chat","action":"presentation_command"})", kRecordChildActions, std::nullopt},
      {R"({"event":"ui","action":["watch_command"]})", kWatchChildActions, std::nullopt},
      {"null", kWatchChildActions, std::nullopt},
  };
  for (const Case& c : cases) {
    auto a = child_ui_action(json::parse(c.line), c.accepted);
    // Both sides must agree on having an action before either optional is dereferenced below.
    ASSERT_EQ(a.has_value(), c.action.has_value()) << c.line;
    if (a) {
      EXPECT_EQ(a->action, *c.action) << c.line;
    }
  }
  // Notes that are not a string do not spoil the action; they are read as empty.
  auto numeric = child_ui_action(json::parse(R"({"event":"ui","action":"export_attendance","notes":5})"),
                                 kRecordChildActions);
  ASSERT_TRUE(numeric);
  EXPECT_EQ(numeric->notes, "");
  launcher::Action only_name;
  only_name.action = "export_attendance";
  EXPECT_EQ(*numeric, only_name);  // every other field stays empty

  // One character over the limit. 16384 characters of three bytes are kept, 49152 bytes in all, so
  // the limit counts characters and the cut never splits one.
  std::string notes;
  for (int i = 0; i < 16385; ++i) notes += "\u20ac";  // three bytes each
  auto cut = child_ui_action(json{{"event", "ui"}, {"action", "watch_command"}, {"notes", notes}}, kWatchChildActions);
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->notes.size(), 16384u * 3);
}

TEST(Invitees, SplitAndSorted) {
  // Commas and semicolons separate the items. Addresses are put in lower case, and hyphens inside
  // a device id are removed. An item such as "x" is kept as a device id without a check of its
  // length.
  const Invitees in = parse_invitees("ANN@Example.COM, 123-456-789;x");
  EXPECT_EQ(in.emails, std::vector<std::string>{"ann@example.com"});
  EXPECT_EQ(in.device_ids, (std::vector<std::string>{"123456789", "x"}));
  // A space separates items, so an id grouped with spaces becomes three ids, unlike one grouped
  // with hyphens.
  EXPECT_EQ(parse_invitees("123 456 789").device_ids, (std::vector<std::string>{"123", "456", "789"}));
  // Runs of separators yield no empty items, the no-break spaces around the id are stripped, and a
  // repeated address stays twice in the list.
  const Invitees trimmed = parse_invitees("a@b.c\r\n\u00a0987654321\u00a0\t\t;;, a@b.c");
  EXPECT_EQ(trimmed.emails, (std::vector<std::string>{"a@b.c", "a@b.c"}));
  EXPECT_EQ(trimmed.device_ids, std::vector<std::string>{"987654321"});
  const Invitees none = parse_invitees(" ,; \r");
  EXPECT_TRUE(none.emails.empty());
  EXPECT_TRUE(none.device_ids.empty());
}

}  // namespace
}  // namespace telvo::presentation
