/*
 * Checks the JSON texts exchanged with the hub without opening a connection: literal texts go
 * straight into the readers, and the writers' output is compared byte for byte. A reader gives
 * back either a filled message or an error, so the tests assert success before they look at
 * fields. The tests share no state and can run in any order.
 */
#include "presentation/hub_client/messages.h"

#include <gtest/gtest.h>

namespace telvo::presentation::hub_client {
namespace {

// Views the characters as bytes without copying, so the text must outlive the span. That holds
// below, where string literals are passed.
std::span<const std::uint8_t> bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// One broken rule is enough to refuse the whole text. A slot ends at 255, an epoch at 4294967295
// and `at` at 9223372036854775807, so the numbers here lie one past the end or below zero. 1.0 and
// 1e0 are refused although their value is whole. Keys are case-sensitive and may not repeat, and
// nothing but whitespace may follow the object.
TEST(HubMessages, AttendeeTextsThatAreInvalid) {
  const char* invalid[] = {
      R"({"type":"speak","allowed":true,"slot":256})",
      R"({"type":"speak","slot":-1})",
      R"({"type":"chat","epoch":-1})",
      R"({"type":"chat","epoch":4294967296})",
      R"({"type":"chat","epoch":1.0})",
      R"({"type":"chat","epoch":1e0})",
      R"({"Type":"welcome"})",
      R"({"title":"no type"})",
      R"({"type":"welcome"} x)",
      R"({"type":"welcome"}{"type":"welcome"})",
      R"({"type":"welcome","type":"state"})",
      R"({"type":"hand","raised":"yes"})",
      R"({"type":"hand","raised":null})",
      R"({"type":"state","title":null})",
      R"({"type":"chat","at":9223372036854775808})",
      R"("welcome")",
      R"(7)",
      R"([])",
      R"(not json)",
  };
  for (const char* text : invalid) EXPECT_FALSE(read_attendee_message(text)) << text;
}

TEST(HubMessages, AttendeeTextsThatAreRead) {
  // 255 is the largest slot. The unknown key "extra" is skipped together with its nested value
  // instead of failing the read.
  auto speak = read_attendee_message(R"({"type":"speak","allowed":true,"slot":255,"extra":{"a":[1,2]}})");
  ASSERT_TRUE(speak) << speak.error().chain_text();
  EXPECT_EQ(speak->type, "speak");
  EXPECT_TRUE(speak->allowed);
  EXPECT_EQ(speak->slot, 255);

  // null leaves the optional empty, while an explicit false fills it with false, so the two stay
  // distinct.
  auto state = read_attendee_message(R"({"type":"state","state":"watching","presenterOnline":null})");
  ASSERT_TRUE(state);
  EXPECT_EQ(state->state, "watching");
  EXPECT_FALSE(state->presenter_online.has_value());
  EXPECT_EQ(read_attendee_message(R"({"type":"state","presenterOnline":false})")->presenter_online, false);

  // Whitespace around the object is accepted, a trailing CR LF included. 4294967295 is the largest
  // epoch, and `at` is signed.
  auto chat = read_attendee_message(
      " {\"type\":\"chat\",\"epoch\":4294967295,\"at\":-5,\"from\":\"a1\",\"fromName\":\"Ann\",\"to\":\"all\","
      "\"sealed\":\"AAAA\"} \r\n");
  ASSERT_TRUE(chat);
  EXPECT_EQ(chat->epoch, 4294967295u);
  EXPECT_EQ(chat->at, -5);
  EXPECT_EQ(chat->from_name, "Ann");

  // Absent text fields read as empty strings, not as errors.
  auto welcome = read_attendee_message(R"({"type":"welcome"})");
  ASSERT_TRUE(welcome);
  EXPECT_EQ(welcome->title, "");
  EXPECT_EQ(welcome->presenter_name, "");
}

TEST(HubMessages, TheArrayFormListsValuesInTableOrder) {
  // Values are assigned by position, so moving a field in the table changes the meaning of this
  // form: the third value is the title, the eighth the epoch. The array may stop early; the fields
  // it does not reach keep their defaults.
  auto m = read_attendee_message(R"(["key","","T","P",true,false,false,3,"eph","sea"])");
  ASSERT_TRUE(m) << m.error().chain_text();
  EXPECT_EQ(m->type, "key");
  EXPECT_EQ(m->title, "T");
  EXPECT_EQ(m->presenter_online, true);
  EXPECT_EQ(m->epoch, 3u);
  EXPECT_EQ(m->ephemeral, "eph");
  EXPECT_EQ(m->sealed, "sea");
  EXPECT_FALSE(m->raised);

  // A roster entry without its required "joined".
  EXPECT_FALSE(read_presenter_message(R"(["roster",[["a1","Ann","a@x","123","waiting"]]])"));
  // 17 in sixth place is "joined", the last required value of an entry. After the list come the
  // lock and the limit of 4.
  auto roster = read_presenter_message(R"(["roster",[["a1","Ann","a@x","123","waiting",17]],true,4])");
  ASSERT_TRUE(roster) << roster.error().chain_text();
  ASSERT_EQ(roster->attendees.size(), 1u);
  EXPECT_EQ(roster->attendees[0].joined, 17);
  EXPECT_TRUE(roster->locked);
  EXPECT_EQ(roster->max_attendees, 4u);
}

TEST(HubMessages, OneBadRosterEntryDropsTheRoster) {
  // Passes alone first and then stands before each bad entry, so a later refusal can only come
  // from the bad one.
  const std::string good = R"({"id":"a1","name":"Ann","email":"a@x","deviceId":"123456789","state":"watching",)"
                           R"("joined":100,"publicKey":"KEY","hand":true,"handAt":5,"speaking":true})";
  auto roster = read_presenter_message(R"({"type":"roster","maxAttendees":50,"attendees":[)" + good + "]}");
  ASSERT_TRUE(roster) << roster.error().chain_text();
  ASSERT_EQ(roster->attendees.size(), 1u);
  const RosterEntry& e = roster->attendees[0];
  EXPECT_EQ(e.device_id, "123456789");
  EXPECT_EQ(e.public_key, "KEY");
  EXPECT_TRUE(e.hand && e.speaking);
  EXPECT_FALSE(e.invited);
  EXPECT_EQ(e.hand_at, 5);
  EXPECT_EQ(roster->max_attendees, 50u);

  const char* bad_entries[] = {
      R"({"id":"a2","name":"Bo","email":"b@x","deviceId":"1","state":"waiting"})",               // no joined
      R"({"id":"a2","name":"Bo","email":"b@x","deviceId":"1","state":"waiting","joined":1.5})",  // a fraction
      R"({"id":2,"name":"Bo","email":"b@x","deviceId":"1","state":"waiting","joined":1})",       // id not text
      R"("a2")",
  };
  // The reader does not skip a bad entry and keep the good one: the whole roster fails.
  for (const char* bad : bad_entries) {
    EXPECT_FALSE(read_presenter_message(R"({"type":"roster","attendees":[)" + good + "," + bad + "]}")) << bad;
  }
  EXPECT_FALSE(read_presenter_message(R"({"type":"roster","maxAttendees":4294967296})"));
}

// "audio" may be missing or null, both meaning none, but a value of another type is refused. "fps"
// has no default.
TEST(HubMessages, StreamConfigs) {
  auto with_audio = read_stream_config(bytes(R"({"width":1920,"height":1080,"fps":15,"audio":"EhA="})"));
  ASSERT_TRUE(with_audio);
  EXPECT_EQ(with_audio->audio, "EhA=");
  EXPECT_EQ(read_stream_config(bytes(R"({"width":2,"height":2,"fps":1,"audio":null})"))->audio, std::nullopt);
  EXPECT_TRUE(read_stream_config(bytes(R"({"width":2,"height":2,"fps":1})")));
  EXPECT_FALSE(read_stream_config(bytes(R"({"width":2,"height":2})")));
  EXPECT_FALSE(read_stream_config(bytes(R"({"width":2,"height":2,"fps":1,"audio":5})")));
}

// Messages carry their keys in alphabetical order without spaces; the stream config keeps width,
// height, fps, audio instead.
TEST(HubMessages, WrittenBytesAreExact) {
  EXPECT_EQ(admit_message("a1"), R"({"attendee":"a1","type":"admit"})");
  EXPECT_EQ(admit_message("a1").size(), 32u);
  EXPECT_EQ(end_message(), R"({"type":"end"})");
  EXPECT_EQ(end_message().size(), 14u);
  EXPECT_EQ(key_message("a1", crypto::KeyDelivery{"EPH", "SEALED", 2}),
            R"({"attendee":"a1","ephemeral":"EPH","epoch":2,"sealed":"SEALED","type":"key"})");
  EXPECT_EQ(speak_message("b2", false), R"({"allowed":false,"attendee":"b2","type":"speak"})");
  EXPECT_EQ(chat_message("all", 3, "S"), R"({"epoch":3,"sealed":"S","to":"all","type":"chat"})");
  EXPECT_EQ(lock_message(true), R"({"locked":true,"type":"lock"})");
  EXPECT_EQ(hand_message(true), R"({"raised":true,"type":"hand"})");
  EXPECT_EQ(chat_enabled_message(false), R"({"enabled":false,"type":"chatEnabled"})");
  EXPECT_EQ(notice_message(true), R"({"paused":true,"type":"notice"})");
  EXPECT_EQ(mute_all_message(), R"({"type":"muteAll"})");
  EXPECT_EQ(admit_all_message(), R"({"type":"admitAll"})");
  EXPECT_EQ(lower_hand_message("a\"1"), R"({"attendee":"a\"1","type":"lowerHand"})");
  // The bits 00010010 00010000 regroup into sixes as 000100, 100001 and 000000 (padded), which
  // base64 writes as E, h, A and one "=".
  const std::uint8_t aac[] = {0x12, 0x10};
  EXPECT_EQ(stream_config_json(1280, 720, 15, aac), R"({"width":1280,"height":720,"fps":15,"audio":"EhA="})");
  // An empty span is written as null, not as an empty string.
  EXPECT_EQ(stream_config_json(2, 4, 1, {}), R"({"width":2,"height":4,"fps":1,"audio":null})");
}

TEST(HubMessages, ChatTextsAreCutByCodePoints) {
  const std::string ascii(2001, 'x');
  EXPECT_EQ(cut_chat_text(ascii), std::string(2000, 'x'));
  std::string wide;
  for (int i = 0; i < 2001; ++i) wide += "\xC3\xA9";  // é, two bytes each
  // 2001 characters are 4002 bytes; keeping 2000 characters leaves 4000. A limit counted in bytes
  // would have left 2000.
  EXPECT_EQ(cut_chat_text(wide).size(), 4000u);
  EXPECT_EQ(cut_chat_text("short"), "short");
}

}  // namespace
}  // namespace telvo::presentation::hub_client
