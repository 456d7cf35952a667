// The lines between the launcher and a presentation child, byte for byte:
// every kind of line a child prints, written from its record, and every
// kind of line a child reads, written by the launcher and read back into
// its record. The launcher and the children read these texts; a change
// here is a change of what the other side receives.
#include "client_cli/presentation/commands.h"
#include "client_cli/presentation/lines.h"
#include "client_cli/presentation/views.h"

#include <gtest/gtest.h>

#include <cmath>

namespace telvo::presentation {
namespace {

using nlohmann::json;

// Nearly all members differ from their defaults, and the two times differ from each other, so a
// member that is left out or swapped changes the expected text.
hub_client::RosterEntry ann() {
  return {.id = "a1",
          .name = "Ann",
          .email = "ann@example.test",
          .device_id = "222222222",
          .state = "watching",
          .joined = 1700000000123,
          .invited = true,
          .public_key = "KEY-LEFT-OUT",  // the roster line never carries it
          .hand = true,
          .hand_at = 1700000000456,
          .speaking = false};
}

// A waiting attendee: every other member at its default.
hub_client::RosterEntry bob() {
  // With most members untouched, this entry shows that defaults are written out as "", false and 0
  // instead of being skipped. The joined time of -1 shows that the number is written with its
  // sign.
  hub_client::RosterEntry e;
  e.id = "b2";
  e.name = "Bob";
  e.state = "waiting";
  e.joined = -1;
  return e;
}

TEST(GoldenLines, PresenterEvents) {
  struct Case {
    broadcast::PresenterEvent event;
    const char* line;
  };
  // The number rows sit at the ends of their ranges: 4294967295 is the largest 32-bit unsigned
  // value, and the chat time is the smallest 64-bit signed one. That one is written as a
  // subtraction because its digits alone do not fit a signed literal. The line feed in the chat
  // text comes out as a backslash and an "n"; a raw one would break the record into two lines.
  const Case cases[] = {
      {broadcast::ConnectedEvent{}, R"({"event":"connected"})"},
      {broadcast::ReconnectingEvent{"Connection lost"}, R"({"event":"reconnecting","reason":"Connection lost"})"},
      {broadcast::RosterEvent{{}, false, 0}, R"({"event":"roster","attendees":[],"locked":false,"maxAttendees":0})"},
      {broadcast::RosterEvent{{ann(), bob()}, true, 4294967295u},
       R"({"event":"roster","attendees":[)"
       R"({"id":"a1","name":"Ann","email":"ann@example.test","deviceId":"222222222","state":"watching",)"
       R"("joined":1700000000123,"invited":true,"hand":true,"handAt":1700000000456,"speaking":false},)"
       R"({"id":"b2","name":"Bob","email":"","deviceId":"","state":"waiting",)"
       R"("joined":-1,"invited":false,"hand":false,"handAt":0,"speaking":false})"
       R"(],"locked":true,"maxAttendees":4294967295})"},
      {broadcast::EndedEvent{"The presenter ended the presentation"},
       R"({"event":"ended","reason":"The presenter ended the presentation"})"},
      {broadcast::NoticeEvent{"Bob joined"}, R"({"event":"notice","message":"Bob joined"})"},
      {broadcast::ChatEvent{"a1", "Ann", "all", "hi \"there\"\n", -9223372036854775807 - 1},
       R"({"event":"chat","from":"a1","fromName":"Ann","to":"all","text":"hi \"there\"\n",)"
       R"("at":-9223372036854775808})"},
      {broadcast::ErrorEvent{"Hub refused"}, R"({"event":"error","message":"Hub refused"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(presenter_event_line(c.event).value(), c.line) << c.line;
}

TEST(GoldenLines, WatchEvents) {
  struct Case {
    watch::WatchEvent event;
    const char* line;
  };
  // Keys follow the order given here, not the alphabet. The two flags of the mic event have
  // different values, so exchanging them would show in the text. In the chat row "presenter" is a
  // recipient, while in the second row it is the name of the event.
  const Case cases[] = {
      {watch::StateEvent{"watching", "Quarterly", "Pat"},
       R"({"event":"state","state":"watching","title":"Quarterly","presenterName":"Pat"})"},
      {watch::PresenterEvent{true}, R"({"event":"presenter","online":true})"},
      {watch::PausedEvent{true}, R"({"event":"paused","paused":true})"},
      {watch::ErrorEvent{"Gone"}, R"({"event":"error","message":"Gone"})"},
      {watch::HandEvent{false}, R"({"event":"hand","raised":false})"},
      {watch::SpeakEvent{true}, R"({"event":"speak","allowed":true})"},
      {watch::MicEvent{false, true}, R"({"event":"mic","muted":false,"echoCancelled":true})"},
      {watch::ChatEvent{"p", "Pat", "presenter", "ok", 42}, R"({"event":"chat","from":"p","fromName":"Pat","to":"presenter",)"
                                                     R"("text":"ok","at":42})"},
      {watch::ChatStateEvent{false}, R"({"event":"chatState","enabled":false})"},
  };
  for (const Case& c : cases) EXPECT_EQ(watch_event_line(c.event).value(), c.line) << c.line;
}

TEST(GoldenLines, PollerAndActionLines) {
  EXPECT_EQ(recording_started_line("/rec/presentation_20260101-000000Z.mp4").value(),
            R"({"event":"recording","path":"/rec/presentation_20260101-000000Z.mp4"})");
  // The reason gets a fixed prefix and travels as an ordinary "error" event, so the launcher needs
  // no separate kind of line for it.
  EXPECT_EQ(recording_failed_line("Already recording").value(),
            R"({"event":"error","message":"Recording could not start: Already recording"})");
  // This writer returns plain text instead of a result: its one input is a flag, which cannot fail
  // to encode as text can.
  EXPECT_EQ(camera_line(true), R"({"event":"camera","visible":true})");
  EXPECT_EQ(camera_line(false), R"({"event":"camera","visible":false})");
  // The notes are themselves JSON but travel as a string, which is why their quotes are escaped.
  // The receiver has to parse twice: first the line, then the notes.
  EXPECT_EQ(ui_action_line("presentation_command", R"({"command":"end"})").value(),
            R"({"event":"ui","action":"presentation_command","notes":"{\"command\":\"end\"}"})");
}

TEST(GoldenLines, RecorderStatusKeepsItsKeyOrder) {
  recorder::RecorderStatus full;
  full.state = "finished";
  full.path = "/rec/presentation_20260101-000000Z.mp4";
  // The largest 64-bit unsigned value; a writer passing it through a signed number would print -1.
  full.elapsed_ms = 18446744073709551615u;
  full.width = 1920;
  full.height = 1080;
  full.fps = 30;
  // The two sources differ in each member, so mixing them up cannot go unnoticed. 0.25 is exact in
  // binary and prints as it stands, but 0.1f widened to a double prints as 0.10000000149011612.
  full.system_audio = recorder::AudioSourceStatus{"Monitor of Speakers", true, false, 0.25f, std::nullopt};
  full.microphone = recorder::AudioSourceStatus{"USB Mic", false, true, 0.1f, std::string("Microphone unplugged")};
  full.dropped_frames = 3;
  full.error = std::string("Disk full");
  full.camera_problem = std::string("Camera busy");
  // A status line has no "event" key and spells its keys with underscores, unlike the event lines.
  // The comparison is on the raw text because parsing into json would sort the keys and hide a
  // change of order.
  EXPECT_EQ(recorder_status_line(full).value(),
            R"({"state":"finished","path":"/rec/presentation_20260101-000000Z.mp4",)"
            R"("elapsed_ms":18446744073709551615,"width":1920,"height":1080,"fps":30,)"
            R"("system_audio":{"device":"Monitor of Speakers","connected":true,"muted":false,"level":0.25,)"
            R"("problem":null},)"
            R"("microphone":{"device":"USB Mic","connected":false,"muted":true,"level":0.10000000149011612,)"
            R"("problem":"Microphone unplugged"},)"
            R"("dropped_frames":3,"error":"Disk full","camera_problem":"Camera busy"})");

  // Members without a value are still written, as null, so a reader finds the same keys in a bare
  // status as in a full one.
  recorder::RecorderStatus bare;
  bare.state = "failed";
  EXPECT_EQ(recorder_status_line(bare).value(),
            R"({"state":"failed","path":"","elapsed_ms":0,"width":0,"height":0,"fps":0,)"
            R"("system_audio":null,"microphone":null,"dropped_frames":0,"error":null,"camera_problem":null})");

  // JSON has no infinity, so the level becomes null and the line stays parseable. The text is
  // parsed and dumped again here, which puts the keys in ascending order; this check is about the
  // values, not their order.
  bare.microphone = recorder::AudioSourceStatus{"Mic", true, false, std::numeric_limits<float>::infinity(), std::nullopt};
  EXPECT_EQ(json::parse(recorder_status_line(bare).value())["microphone"].dump(),
            R"({"connected":true,"device":"Mic","level":null,"muted":false,"problem":null})");

  // A failure before there is any recorder status has a short form with two keys, not the full set
  // filled with nulls.
  EXPECT_EQ(failure_status_line("Missing presentation details").value(),
            R"({"state":"failed","error":"Missing presentation details"})");
}

TEST(GoldenLines, SecretsLineBothWays) {
  const ChildSecrets secrets{{"https://p.example", "TOKEN", "SESSION"}, "123456789", std::string("/home/u/Videos")};
  // The fixed text stands between writer and reader: the writer must produce it and the reader
  // must restore an equal record from it. A change made to both sides alike would still fail here.
  const char* line = R"({"credentials":{"base_url":"https://p.example","token":"TOKEN","session":"SESSION"},)"
                     R"("id":"123456789","record_dir":"/home/u/Videos"})";
  EXPECT_EQ(child_secrets_line(secrets).value(), line);
  EXPECT_EQ(decode_child_secrets(line).value(), secrets);
}

// The launcher's command lines (keys in ascending order) and what the
// present-record child's reader makes of each.
TEST(GoldenLines, PresenterCommandsFromTheWindowToTheChild) {
  struct Case {
    const char* notes;
    const char* line;
    // The record expected from the child's reader. It is wider than a presenter command, since the
    // camera and record commands and the UI state have types of their own.
    RecordInput read;
  };
  // Each row follows one command over two steps. The launcher does the tidying: " hi " is trimmed
  // and a missing recipient becomes "all", so the child receives both settled. Note that the
  // broadcast chat record takes the text first and the recipient second.
  const Case cases[] = {
      {R"({"command":"admit","attendee":"a1"})", R"({"attendee":"a1","command":"admit"})", broadcast::PresenterCommand(broadcast::Admit{"a1"})},
      {R"({"command":"admitAll"})", R"({"command":"admitAll"})", broadcast::PresenterCommand(broadcast::AdmitAll{})},
      {R"({"command":"deny","attendee":"a1"})", R"({"attendee":"a1","command":"deny"})", broadcast::PresenterCommand(broadcast::Deny{"a1"})},
      {R"({"command":"remove","attendee":"b2"})", R"({"attendee":"b2","command":"remove"})",
       broadcast::PresenterCommand(broadcast::Remove{"b2"})},
      {R"({"command":"lock","locked":true})", R"({"command":"lock","locked":true})", broadcast::PresenterCommand(broadcast::Lock{true})},
      {R"({"command":"end"})", R"({"command":"end"})", broadcast::PresenterCommand(broadcast::End{})},
      {R"({"command":"speak","attendee":"b2","allowed":true})", R"({"allowed":true,"attendee":"b2","command":"speak"})",
       broadcast::PresenterCommand(broadcast::Speak{"b2", true})},
      {R"({"command":"lowerHand","attendee":"b2"})", R"({"attendee":"b2","command":"lowerHand"})",
       broadcast::PresenterCommand(broadcast::LowerHand{"b2"})},
      {R"({"command":"muteAll"})", R"({"command":"muteAll"})", broadcast::PresenterCommand(broadcast::MuteAll{})},
      {R"({"command":"chat","text":" hi ","to":"b2"})", R"({"command":"chat","text":"hi","to":"b2"})",
       broadcast::PresenterCommand(broadcast::Chat{"hi", "b2"})},
      {R"({"command":"chat","text":"hi"})", R"({"command":"chat","text":"hi","to":"all"})",
       broadcast::PresenterCommand(broadcast::Chat{"hi", "all"})},
      {R"({"command":"chatEnabled","enabled":false})", R"({"command":"chatEnabled","enabled":false})",
       broadcast::PresenterCommand(broadcast::ChatEnabled{false})},
      {R"({"command":"camera","visible":true})", R"({"command":"camera","visible":true})", CameraVisible{true}},
      {R"({"command":"record"})", R"({"command":"record"})", RecordNow{}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(presenter_command_line(c.notes).value(), c.line) << c.notes;
    // The child's reader gets the expected line, not the one just written. A fault in the writer
    // therefore fails its own check and does not blur the result of this one.
    const auto read = read_record_input(c.line);
    // The reader returns nothing for a line it drops, so this must hold before the result is
    // dereferenced.
    ASSERT_TRUE(read) << c.line;
    EXPECT_EQ(*read, c.read) << c.line;
  }
}

TEST(GoldenLines, WatchCommandsFromTheWindowToTheChild) {
  struct Case {
    const char* notes;
    const char* line;
    watch::WatchCommand read;
  };
  // The watch chat record declares its recipient before its text, the reverse of the broadcast
  // one. Naming the members keeps the two strings from being exchanged, which the compiler would
  // accept without a word.
  const Case cases[] = {
      {R"({"command":"hand","raised":true})", R"({"command":"hand","raised":true})", watch::HandCommand{true}},
      {R"({"command":"mic","muted":false})", R"({"command":"mic","muted":false})", watch::MicCommand{false}},
      {R"({"command":"chat","text":"q?","to":"presenter"})", R"({"command":"chat","text":"q?","to":"presenter"})",
       watch::ChatCommand{.to = "presenter", .text = "q?"}},
      {R"({"command":"chat","text":"q?"})", R"({"command":"chat","text":"q?","to":"all"})", watch::ChatCommand{.to = "all", .text = "q?"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(watch_command_line(c.notes).value(), c.line) << c.notes;
    const auto read = read_watch_input(c.line);
    // The watch reader can also return a UI state, so the kind is tested first; std::get on the
    // wrong kind throws.
    ASSERT_TRUE(read && std::holds_alternative<watch::WatchCommand>(*read)) << c.line;
    EXPECT_EQ(std::get<watch::WatchCommand>(*read), c.read) << c.line;
  }
}

TEST(GoldenLines, UiStateLineBothWays) {
  // With nothing running, both optionals are written as null and the empty device list as [], so
  // the three keys are present in the idle state too.
  const std::string line = ui_state_line(std::nullopt, std::nullopt, {});
  EXPECT_EQ(line, R"({"command":"ui","state":{"presenting":null,"watching":null,"devices":[]}})");
  const auto for_record = read_record_input(line);
  ASSERT_TRUE(for_record);
  // Both children read the same line. The record keeps the value under "state" and leaves the
  // command wrapper behind.
  EXPECT_EQ(*for_record, RecordInput(UiState{json::parse(R"({"presenting":null,"watching":null,"devices":[]})")}));
  const auto for_watch = read_watch_input(line);
  ASSERT_TRUE(for_watch && std::holds_alternative<UiState>(*for_watch));
  // The result is const, so this lookup cannot insert a missing key; "devices" has to be in the
  // state already.
  EXPECT_EQ(std::get<UiState>(*for_watch).state["devices"], json::array());
}

}  // namespace
}  // namespace telvo::presentation
