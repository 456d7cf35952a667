/*
 * Translates between JSON lines and the typed records of a presentation child. Input goes through
 * parse_line, which turns anything unusable into null, and then through decoders that look up a
 * "command" text and the fields that command needs; a missing or mistyped field mostly drops the
 * command. Output is built as ordered JSON objects, so keys appear in the order they are assigned,
 * and is then turned into text by dump(). The secrets line takes a separate, stricter way in
 * through RecordFields. The functions keep no state between calls.
 */
#include "client_cli/presentation/lines.h"

#include "common/utf8.h"
#include "connections/records/json_reader.h"

#include <cmath>

namespace telvo::presentation {

namespace {

using nlohmann::json;
using ordered = nlohmann::ordered_json;

// decode_child_secrets reads the fields by their position here (0, 1, 2), so a change of order
// must be made there too.
constexpr std::string_view kSecretsKeys[] = {"credentials", "id", "record_dir"};
constexpr const char* kInvalidSecrets = "Invalid presentation details";

// The compact text of `value`, or nullopt when a text in it is not UTF-8.
std::optional<std::string> dump(const ordered& value) {
  // The JSON library throws while writing when a string holds invalid UTF-8; the exception is
  // turned into nullopt here so that callers can drop the line.
  try {
    return value.dump();
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

// Gives a pointer into `v`, usable as long as `v` lives and is not changed. A value that is not an
// object has no members, so the null from parse_line needs no check of its own in the decoders.
const json* member(const json& v, const char* key) {
  if (!v.is_object()) return nullptr;
  const auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}

std::optional<std::string> required_text(const json& v, const char* key) {
  const json* m = member(v, key);
  if (m == nullptr || !m->is_string()) return std::nullopt;
  return m->get<std::string>();
}

// Just true and false count: a 0, a 1 or the text "true" gives nullopt, as does a missing key.
std::optional<bool> required_flag(const json& v, const char* key) {
  const json* m = member(v, key);
  if (m == nullptr || !m->is_boolean()) return std::nullopt;
  return m->get<bool>();
}

// "to": absent gives the empty text; present, it must be a string.
std::optional<std::string> optional_to(const json& v) {
  const json* m = member(v, "to");
  if (m == nullptr) return std::string();
  if (!m->is_string()) return std::nullopt;
  return m->get<std::string>();
}

// A chat command of either child: both sessions' records have "text" and
// "to", in orders of their own.
template <typename Chat>
std::optional<Chat> decode_chat(const json& v) {
  auto text = required_text(v, "text");
  auto to = optional_to(v);
  if (!text || !to) return std::nullopt;
  Chat chat;
  chat.text = std::move(*text);
  chat.to = std::move(*to);
  return chat;
}

// For the commands whose record is built from the attendee's text alone; T must accept that one
// string in braces.
template <typename T>
std::optional<broadcast::PresenterCommand> attendee_command(const json& v) {
  auto attendee = required_text(v, "attendee");
  if (!attendee) return std::nullopt;
  return broadcast::PresenterCommand(T{std::move(*attendee)});
}

std::optional<std::string> tag(const json& v, const char* key) { return required_text(v, key); }

// Both sessions report chats with the same fields in records of their own.
template <typename ChatEvent>
ordered chat_object(const ChatEvent& c) {
  // Filled field by field by name, so it works for either session's record whatever the order of
  // its members.
  ordered o;
  o["event"] = "chat";
  o["from"] = c.from;
  o["fromName"] = c.from_name;
  o["to"] = c.to;
  o["text"] = c.text;
  o["at"] = c.at;
  return o;
}

ordered event_object(const char* name) {
  ordered o;
  o["event"] = name;
  return o;
}

ordered roster_entry(const hub_client::RosterEntry& e) {
  ordered o;
  o["id"] = e.id;
  o["name"] = e.name;
  o["email"] = e.email;
  o["deviceId"] = e.device_id;
  o["state"] = e.state;
  o["joined"] = e.joined;
  o["invited"] = e.invited;
  o["hand"] = e.hand;
  o["handAt"] = e.hand_at;
  o["speaking"] = e.speaking;
  return o;
}

// Both branches are wrapped in the JSON type because the conditional needs one common type; an
// absent text becomes null, not "".
ordered optional_text(const std::optional<std::string>& text) { return text ? ordered(*text) : ordered(nullptr); }

ordered audio_source(const std::optional<audio::AudioSourceStatus>& source) {
  // A source that is not in use is written as null in place of an object.
  if (!source) return nullptr;
  ordered o;
  o["device"] = source->device;
  o["connected"] = source->connected;
  o["muted"] = source->muted;
  // JSON has no way to write infinity or NaN as a number.
  o["level"] = std::isfinite(source->level) ? ordered(source->level) : ordered(nullptr);
  o["problem"] = optional_text(source->problem);
  return o;
}

}  // namespace

common::Result<ChildSecrets> decode_child_secrets(std::string_view line) {
  // Checked before parsing, so an oversized text costs no parse: 65536 bytes are still accepted,
  // 65537 are not.
  if (line.size() > kMaxSecretsLineBytes) return common::fail(kInvalidSecrets);
  auto doc = connections::parse_json(line);
  if (!doc || doc->kind != connections::JsonValue::Kind::Object) return common::fail(kInvalidSecrets);
  auto fields = connections::RecordFields::gather(*doc, "ChildSecrets", kSecretsKeys);
  if (!fields) return common::fail(kInvalidSecrets);
  const auto* credentials = fields->get(0);
  // The credentials are a nested object with a decoder of its own, so their presence is checked
  // before the reference is taken.
  if (credentials == nullptr) return common::fail(kInvalidSecrets);
  auto c = signaling::deserialize_presentation_credentials(*credentials);
  auto id = fields->text(1);
  auto record_dir = fields->optional_text(2);
  // Any one bad field refuses the whole line, with the same text for each, so the error does not
  // show which field it was.
  if (!c || !id || !record_dir) return common::fail(kInvalidSecrets);
  return ChildSecrets{std::move(*c), std::move(*id), std::move(*record_dir)};
}

common::Result<std::string> child_secrets_line(const ChildSecrets& s) {
  // The outer key names must match kSecretsKeys, or the child refuses the line. An absent
  // record_dir is still written, as null.
  ordered credentials;
  credentials["base_url"] = s.credentials.base_url;
  credentials["token"] = s.credentials.token;
  credentials["session"] = s.credentials.session;
  ordered o;
  o["credentials"] = std::move(credentials);
  o["id"] = s.id;
  o["record_dir"] = optional_text(s.record_dir);
  auto text = dump(o);
  if (!text) return common::fail("The presentation details are not valid text");
  return std::move(*text);
}

namespace {

// Whether the arrays and objects of `text` nest at most `limit` deep;
// brackets inside strings do not count. Measured before parsing, so a line
// of brackets costs no tree.
bool nesting_within(std::string_view text, std::size_t limit) {
  // Example with a limit of 1: in "[[1]]" the second bracket raises the depth to 2 and the answer
  // is false, while "[1,[" inside a string leaves the depth as it was.
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      // The character after a backslash is passed over, so an escaped quote does not end the
      // string. In "a\"[" the bracket is therefore still text and is not counted.
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // The test for a depth above 0 keeps a stray closing bracket from wrapping the unsigned
      // count. Such text is left for the parser to refuse.
      --depth;
    }
  }
  return true;
}

}  // namespace

json parse_line(std::string_view line) {
  // The nesting limit of the hub messages: deeper input is not JSON here.
  if (!nesting_within(line, connections::kMaxJsonDepth)) return nullptr;
  // With exceptions off, a syntax error comes back as a discarded value, which is mapped to the
  // same null as input that is too deep.
  auto value = json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return nullptr;
  return value;
}

// Matches the name exactly, case included, and ignores keys the command does not use. A known name
// with a missing or mistyped field gives nullopt, just like an unknown name, so the caller cannot
// tell the two apart.
std::optional<broadcast::PresenterCommand> decode_presenter_command(const json& v) {
  const auto name = tag(v, "command");
  if (!name) return std::nullopt;
  if (*name == "admit") return attendee_command<broadcast::Admit>(v);
  // Needs no field, so the name alone is enough.
  if (*name == "admitAll") return broadcast::PresenterCommand(broadcast::AdmitAll{});
  if (*name == "deny") return attendee_command<broadcast::Deny>(v);
  if (*name == "remove") return attendee_command<broadcast::Remove>(v);
  if (*name == "lock") {
    auto locked = required_flag(v, "locked");
    if (!locked) return std::nullopt;
    return broadcast::PresenterCommand(broadcast::Lock{*locked});
  }
  if (*name == "end") return broadcast::PresenterCommand(broadcast::End{});
  if (*name == "speak") {
    auto attendee = required_text(v, "attendee");
    auto allowed = required_flag(v, "allowed");
    // Both fields are required: without "allowed" there is no default to fall back on.
    if (!attendee || !allowed) return std::nullopt;
    return broadcast::PresenterCommand(broadcast::Speak{std::move(*attendee), *allowed});
  }
  if (*name == "lowerHand") return attendee_command<broadcast::LowerHand>(v);
  if (*name == "muteAll") return broadcast::PresenterCommand(broadcast::MuteAll{});
  if (*name == "chat") {
    auto chat = decode_chat<broadcast::Chat>(v);
    if (!chat) return std::nullopt;
    return broadcast::PresenterCommand(std::move(*chat));
  }
  if (*name == "chatEnabled") {
    auto enabled = required_flag(v, "enabled");
    if (!enabled) return std::nullopt;
    return broadcast::PresenterCommand(broadcast::ChatEnabled{*enabled});
  }
  return std::nullopt;
}

// Works like decode_presenter_command for the smaller set a watching child takes. "chat" exists in
// both but builds a different record here.
std::optional<watch::WatchCommand> decode_watch_command(const json& v) {
  const auto name = tag(v, "command");
  if (!name) return std::nullopt;
  if (*name == "hand") {
    auto raised = required_flag(v, "raised");
    if (!raised) return std::nullopt;
    return watch::WatchCommand(watch::HandCommand{*raised});
  }
  if (*name == "mic") {
    auto muted = required_flag(v, "muted");
    if (!muted) return std::nullopt;
    return watch::WatchCommand(watch::MicCommand{*muted});
  }
  if (*name == "chat") {
    auto chat = decode_chat<watch::ChatCommand>(v);
    if (!chat) return std::nullopt;
    return watch::WatchCommand(std::move(*chat));
  }
  return std::nullopt;
}

namespace {

std::optional<UiState> ui_state_of(const json& v) {
  // Comparing an optional with a text is false when it is empty, so a line without a command is
  // not taken for a UI state.
  if (tag(v, "command") != "ui") return std::nullopt;
  const json* state = member(v, "state");
  // A "ui" command without "state" is still passed on, with null as its state; the state's shape
  // is not checked here.
  return UiState{state != nullptr ? *state : json(nullptr)};
}

}  // namespace

// The UI state, "record" and "camera" belong to the child itself and are tried first, because
// decode_presenter_command does not know them and would drop them. What is left goes to the
// session's decoder.
std::optional<RecordInput> read_record_input(std::string_view line) {
  const json v = parse_line(line);
  if (auto ui = ui_state_of(v)) return RecordInput(std::move(*ui));
  const auto name = tag(v, "command");
  if (name == "record") return RecordInput(RecordNow{});
  if (name == "camera") {
    const auto visible = required_flag(v, "visible");
    // Unlike the other flags, a missing or mistyped "visible" does not drop the line: it counts as
    // false and hides the camera.
    return RecordInput(CameraVisible{visible.value_or(false)});
  }
  auto command = decode_presenter_command(v);
  if (!command) return std::nullopt;
  return RecordInput(std::move(*command));
}

std::optional<WatchInput> read_watch_input(std::string_view line) {
  const json v = parse_line(line);
  if (auto ui = ui_state_of(v)) return WatchInput(std::move(*ui));
  auto command = decode_watch_command(v);
  if (!command) return std::nullopt;
  return WatchInput(std::move(*command));
}

// The visitor is compiled once for each event type, and `if constexpr` keeps just the branch whose
// fields that type has. A new event type needs a branch of its own.
std::optional<std::string> presenter_event_line(const broadcast::PresenterEvent& event) {
  ordered o;
  std::visit(
      [&o](const auto& e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, broadcast::ConnectedEvent>) {
          o = event_object("connected");
        } else if constexpr (std::is_same_v<T, broadcast::ReconnectingEvent>) {
          o = event_object("reconnecting");
          o["reason"] = e.reason;
        } else if constexpr (std::is_same_v<T, broadcast::RosterEvent>) {
          o = event_object("roster");
          // Set before the loop so that an empty roster is written as [] and not left out.
          o["attendees"] = ordered::array();
          for (const auto& entry : e.attendees) o["attendees"].push_back(roster_entry(entry));
          o["locked"] = e.locked;
          o["maxAttendees"] = e.max_attendees;
        } else if constexpr (std::is_same_v<T, broadcast::EndedEvent>) {
          o = event_object("ended");
          o["reason"] = e.reason;
        } else if constexpr (std::is_same_v<T, broadcast::NoticeEvent>) {
          o = event_object("notice");
          o["message"] = e.message;
        } else if constexpr (std::is_same_v<T, broadcast::ChatEvent>) {
          o = chat_object(e);
        } else {
          // Takes whatever type is not named above. A new event that happens to have a `message`
          // would compile and be printed as "error".
          o = event_object("error");
          o["message"] = e.message;
        }
      },
      event);
  return dump(o);
}

// Same scheme as presenter_event_line, over the watching session's events.
std::optional<std::string> watch_event_line(const watch::WatchEvent& event) {
  ordered o;
  std::visit(
      [&o](const auto& e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, watch::StateEvent>) {
          o = event_object("state");
          o["state"] = e.state;
          o["title"] = e.title;
          // The record's field names use underscores, but the event keys are written in camel
          // case.
          o["presenterName"] = e.presenter_name;
        } else if constexpr (std::is_same_v<T, watch::PresenterEvent>) {
          o = event_object("presenter");
          o["online"] = e.online;
        } else if constexpr (std::is_same_v<T, watch::PausedEvent>) {
          o = event_object("paused");
          o["paused"] = e.paused;
        } else if constexpr (std::is_same_v<T, watch::ErrorEvent>) {
          o = event_object("error");
          o["message"] = e.message;
        } else if constexpr (std::is_same_v<T, watch::HandEvent>) {
          o = event_object("hand");
          o["raised"] = e.raised;
        } else if constexpr (std::is_same_v<T, watch::SpeakEvent>) {
          o = event_object("speak");
          o["allowed"] = e.allowed;
        } else if constexpr (std::is_same_v<T, watch::MicEvent>) {
          o = event_object("mic");
          o["muted"] = e.muted;
          o["echoCancelled"] = e.echo_cancelled;
        } else if constexpr (std::is_same_v<T, watch::ChatEvent>) {
          o = chat_object(e);
        } else {
          // The remaining type, which must have `enabled`.
          o = event_object("chatState");
          o["enabled"] = e.enabled;
        }
      },
      event);
  return dump(o);
}

std::optional<std::string> recording_started_line(std::string_view path) {
  ordered o = event_object("recording");
  // Copied into a string so that the JSON value owns its text. A path that is not valid UTF-8
  // makes dump() give nullopt.
  o["path"] = std::string(path);
  return dump(o);
}

std::optional<std::string> recording_failed_line(std::string_view failure) {
  // Uses the same "error" event as a session error, so the two differ in the message text alone.
  ordered o = event_object("error");
  o["message"] = "Recording could not start: " + std::string(failure);
  return dump(o);
}

std::string camera_line(bool visible) {
  ordered o = event_object("camera");
  o["visible"] = visible;
  // Holds fixed ASCII texts and a flag, so writing it cannot fail on encoding and no optional is
  // needed.
  return o.dump();
}

std::optional<std::string> ui_action_line(std::string_view action, std::string_view notes) {
  ordered o = event_object("ui");
  o["action"] = std::string(action);
  o["notes"] = std::string(notes);
  return dump(o);
}

// The status keys use underscores, unlike the camel case of the event lines, and there is no
// "event" key. An absent path becomes "", whereas absent problems and errors become null.
std::optional<std::string> recorder_status_line(const recorder::RecorderStatus& s) {
  ordered o;
  o["state"] = s.state;
  o["path"] = s.path.value_or("");
  o["elapsed_ms"] = s.elapsed_ms;
  o["width"] = s.width;
  o["height"] = s.height;
  o["fps"] = s.fps;
  o["system_audio"] = audio_source(s.system_audio);
  o["microphone"] = audio_source(s.microphone);
  o["dropped_frames"] = s.dropped_frames;
  o["error"] = optional_text(s.error);
  o["camera_problem"] = optional_text(s.camera_problem);
  return dump(o);
}

std::optional<std::string> failure_status_line(std::string_view message) {
  // Carries the state and the error alone; a reader must not expect the sizes or sound fields of a
  // full status.
  ordered o;
  o["state"] = "failed";
  o["error"] = std::string(message);
  return dump(o);
}

}  // namespace telvo::presentation
