#include "client_cli/launcher/presentation_views.h"

#include "connections/records/json_writer.h"

#include <algorithm>

namespace telvo::launcher {

namespace {

using connections::ObjectWriter;
using connections::write_array;
using connections::write_json_string;

void write_integer(std::string& out, std::int64_t value) { out += std::to_string(value); }

void write_chat(std::string& out, const std::vector<ChatLine>& chat) { write_array(out, chat, write_chat_line); }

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
  w.key("at");
  write_integer(out, line.at);
  w.close();
}

void write_attendance_row(std::string& out, const AttendanceRow& row) {
  ObjectWriter w(out);
  w.text("name", row.name);
  w.text("email", row.email);
  w.text("deviceId", row.device_id);
  w.key("joined");
  write_integer(out, row.joined);
  w.key("left");
  if (row.left) write_integer(out, *row.left);
  else out += "null";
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
    o += entry.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  });
  w.flag("camera", v.camera);
  w.flag("cameraVisible", v.camera_visible);
  w.text("recordingPath", v.recording_path);
  w.key("chat");
  write_chat(out, v.chat);
  w.flag("chatEnabled", v.chat_enabled);
  w.key("attendance");
  {
    ObjectWriter aw(out);
    aw.key("rows");
    write_array(out, v.attendance, write_attendance_row);
    aw.close();
  }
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

std::string screen_label(std::uint32_t index, bool primary, std::uint32_t width, std::uint32_t height) {
  std::string label = "Screen " + std::to_string(static_cast<std::uint64_t>(index) + 1);
  if (primary) label += ", main";
  label += " (" + std::to_string(width) + " \u00d7 " + std::to_string(height) + ")";
  return label;
}

std::vector<InvitationView> without_declined(const std::vector<InvitationView>& invitations,
                                             const std::set<std::string>& declined_ids) {
  std::vector<InvitationView> kept;
  for (const InvitationView& invitation : invitations) {
    if (!declined_ids.contains(invitation.id)) kept.push_back(invitation);
  }
  return kept;
}

void decline_invitation(std::set<std::string>& declined_ids, std::vector<InvitationView>& stored,
                        const std::string& id) {
  declined_ids.insert(id);
  std::erase_if(stored, [&](const InvitationView& invitation) { return invitation.id == id; });
}

}  // namespace telvo::launcher
