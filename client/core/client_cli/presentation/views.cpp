/*
 * Appends the presentation records to one string as compact JSON, and decodes chat events from
 * parsed JSON. The composite writers share a pattern: an ObjectWriter on the string writes a key,
 * then a nested writer appends the value directly behind it, so the order of the calls is the
 * order of the output. ui_state_line combines both views and the saved devices this way. Chat goes
 * in the other direction too, through push_chat_line, which decodes an event and bounds the list
 * it lands in.
 */
#include "client_cli/presentation/views.h"

#include "connections/records/json_writer.h"

#include <algorithm>
#include <cstdint>

namespace telvo::presentation {

namespace {

using connections::ObjectWriter;
using connections::write_array;
using nlohmann::json;

void write_integer(std::string& out, std::int64_t value) { out += std::to_string(value); }

void write_chat(std::string& out, const std::vector<ChatLine>& chat) { write_array(out, chat, write_chat_line); }

// Reads the object and the array form through one index, so both share the same type checks. An
// absent member keeps its default, but a present one of the wrong type, null included, refuses the
// whole line: ["a"] gives only a sender, while {"from":null} gives nothing.
std::optional<ChatLine> read_chat_line(const json& e) {
  static constexpr const char* kKeys[] = {"from", "fromName", "to", "text", "at"};
  // Extra keys in an object are ignored, but an array of six values is refused.
  if (!e.is_object() && !(e.is_array() && e.size() <= 5)) return std::nullopt;
  // The member at place i of either form; nullptr when it is absent.
  const auto member = [&](std::size_t i) -> const json* {
    if (e.is_array()) return i < e.size() ? &e[i] : nullptr;
    const auto it = e.find(kKeys[i]);
    return it == e.end() ? nullptr : &*it;
  };
  ChatLine line;
  // The order here has to match the first four names in kKeys, since one index picks both the
  // member and its target.
  std::string* texts[] = {&line.from, &line.from_name, &line.to, &line.text};
  for (std::size_t i = 0; i < 4; ++i) {
    const json* v = member(i);
    if (v == nullptr) continue;
    if (!v->is_string()) return std::nullopt;
    *texts[i] = v->get<std::string>();
  }
  if (const json* at = member(4)) {
    if (!at->is_number_integer()) return std::nullopt;
    // A larger unsigned value would not fit the signed field: 9223372036854775807 passes,
    // 9223372036854775808 is refused.
    if (at->is_number_unsigned() && at->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
      return std::nullopt;
    }
    line.at = at->get<std::int64_t>();
  }
  return line;
}

}  // namespace

void write_presentation_devices(std::string& out, const PresentationDevices& d) {
  ObjectWriter w(out);
  w.flag("available", d.available);
  w.key("screens");
  write_array(out, d.screens, [](std::string& o, const ScreenChoice& s) {
    ObjectWriter sw(o);
    sw.count("index", s.index);
    sw.text("label", s.label);
    sw.close();
  });
  w.key("microphones");
  write_array(out, d.microphones, [](std::string& o, const MicrophoneChoice& m) {
    ObjectWriter mw(o);
    mw.text("id", m.id);
    mw.text("name", m.name);
    mw.flag("isDefault", m.is_default);
    mw.close();
  });
  w.text("systemOutput", d.system_output);
  w.key("cameras");
  write_array(out, d.cameras, [](std::string& o, const CameraChoice& c) {
    ObjectWriter cw(o);
    cw.text("id", c.id);
    cw.text("name", c.name);
    cw.close();
  });
  w.close();
}

void write_chat_line(std::string& out, const ChatLine& line) {
  ObjectWriter w(out);
  w.text("from", line.from);
  w.text("fromName", line.from_name);
  w.text("to", line.to);
  w.text("text", line.text);
  // The time is signed, so it is appended as a bare number behind its key and a negative value
  // keeps its sign.
  w.key("at");
  write_integer(out, line.at);
  w.close();
}

void write_presenter_view(std::string& out, const PresenterView& v) {
  ObjectWriter w(out);
  w.text("id", v.id);
  w.text("code", v.code);
  w.text("title", v.title);
  w.flag("recording", v.recording);
  w.text("state", v.state);
  w.text("message", v.message);
  w.flag("locked", v.locked);
  w.count("maxAttendees", v.max_attendees);
  w.key("attendees");
  write_array(out, v.attendees, [](std::string& o, const nlohmann::json& entry) {
    // Entries are objects by contract; anything else is shown as an empty
    // entry rather than breaking the page's state. Invalid UTF-8 is
    // replaced so that dumping cannot throw.
    if (!entry.is_object()) {
      o += "{}";
      return;
    }
    // Indent -1 keeps the entry on a single line, and the false leaves non-ASCII letters as UTF-8
    // instead of escaping them.
    o += entry.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  });
  w.flag("camera", v.camera);
  w.flag("cameraVisible", v.camera_visible);
  w.text("recordingPath", v.recording_path);
  w.key("chat");
  write_chat(out, v.chat);
  w.flag("chatEnabled", v.chat_enabled);
  w.key("attendance");
  write_attendance(out, v.attendance);
  w.close();
}

void write_attendee_view(std::string& out, const AttendeeView& v) {
  ObjectWriter w(out);
  w.text("id", v.id);
  w.text("title", v.title);
  w.text("presenterName", v.presenter_name);
  w.text("state", v.state);
  w.flag("paused", v.paused);
  w.text("message", v.message);
  w.flag("hand", v.hand);
  w.flag("speaking", v.speaking);
  w.flag("micMuted", v.mic_muted);
  w.flag("echoCancelled", v.echo_cancelled);
  w.key("chat");
  write_chat(out, v.chat);
  w.flag("chatEnabled", v.chat_enabled);
  w.close();
}

void write_invitation_view(std::string& out, const InvitationView& v) {
  ObjectWriter w(out);
  w.text("id", v.id);
  w.text("code", v.code);
  w.text("title", v.title);
  w.text("presenterName", v.presenter_name);
  w.text("presenterEmail", v.presenter_email);
  w.close();
}

void push_chat_line(std::vector<ChatLine>& chat, const json& event) {
  auto line = read_chat_line(event);
  if (!line) return;
  chat.push_back(std::move(*line));
  // Trims from the front, where the oldest lines are: the 201st line makes 201 - 200 = 1 line go.
  if (chat.size() > kMaxChatLines) chat.erase(chat.begin(), chat.begin() + (chat.size() - kMaxChatLines));
}

// Order counts: the same invitations in another order compare as different, as do lists of unequal
// length.
bool same_entries(const std::vector<InvitationView>& a, const std::vector<InvitationView>& b) { return a == b; }

std::string ui_state_line(const std::optional<PresenterView>& presenting, const std::optional<AttendeeView>& watching,
                          const std::vector<library::SavedDevice>& devices) {
  std::string out;
  out.reserve(256);
  ObjectWriter line(out);
  line.text("command", "ui");
  line.key("state");
  ObjectWriter state(out);
  state.key("presenting");
  // An absent view is written as a literal null, so the key is there in either case.
  if (presenting) write_presenter_view(out, *presenting);
  else out += "null";
  state.key("watching");
  if (watching) write_attendee_view(out, *watching);
  else out += "null";
  state.key("devices");
  out.push_back('[');
  // The brackets stand outside this test, so without a presenter the value is an empty array, not
  // a missing key.
  if (presenting) {
    for (std::size_t i = 0; i < devices.size(); ++i) {
      if (i > 0) out.push_back(',');
      ObjectWriter d(out);
      d.text("deviceId", devices[i].device_id.text());
      d.text("displayName", devices[i].display_name);
      d.close();
    }
  }
  out.push_back(']');
  // The inner object has to close first, because both writers append their closing brace to the
  // same string.
  state.close();
  line.close();
  return out;
}

}  // namespace telvo::presentation
