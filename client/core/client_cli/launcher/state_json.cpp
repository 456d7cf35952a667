// The page's JSON form of the launcher state.
#include "client_cli/launcher/state.h"

#include "connections/records/json_writer.h"

namespace telvo::launcher_web {

namespace {

using connections::ObjectWriter;
using connections::write_array;
using connections::write_json_string;

template <typename T, typename Write>
void write_optional(std::string& out, const std::optional<T>& value, Write write) {
  if (value) write(out, *value);
  else out += "null";
}

void write_text(std::string& out, const std::string& text) { write_json_string(out, text); }

void write_active_session(std::string& out, const launcher::ActiveSession& s) {
  ObjectWriter w(out);
  w.text("sessionId", s.session_id);
  w.text("deviceId", s.device_id.text());
  w.text("status", s.status);
  w.close();
}

}  // namespace

std::string serialize_state(const launcher::LauncherState& s) {
  std::string out;
  out.reserve(4096);
  ObjectWriter w(out);
  w.key("update");
  write_optional(out, s.update, launcher::write_client_update);
  w.text("apiAddress", s.api_address);
  w.text("apiStatus", s.api_status);
  w.text("hostStatus", s.host_status);
  w.flag("hosting", s.hosting);
  w.key("incoming");
  write_optional(out, s.incoming, launcher::write_incoming_request);
  w.text("identity", s.identity);
  w.text("lastConnection", s.last_connection);
  w.key("devices");
  write_array(out, s.devices, library::write_saved_device);
  w.key("onlineDevices");
  write_array(out, s.online_devices, write_text);
  w.key("history");
  write_array(out, s.history, library::write_history);
  w.text("status", s.status);
  w.key("pending");
  write_array(out, s.pending, library::write_history);
  w.flag("busy", s.busy);
  w.key("activeSessions");
  write_array(out, s.active_sessions, write_active_session);
  w.count("sessionLimit", s.session_limit);
  w.count("connectAttempt", s.connect_attempt);
  w.count("revision", s.revision);
  w.count("clipboardRevision", s.clipboard_revision);
  w.text("clipboardStatus", s.clipboard_status);
  w.flag("authenticated", s.authenticated);
  w.text("accountName", s.account_name);
  w.text("accountEmail", s.account_email);
  w.key("registeredDevices");
  write_array(out, s.registered_devices, launcher::write_registered_device);
  w.text("lastAccountName", s.last_account_name);
  w.text("lastAccountEmail", s.last_account_email);
  w.flag("otpSent", s.otp_sent);
  w.text("accessMode", s.access_mode);
  w.key("accessIds");
  write_array(out, s.access_ids, write_text);
  w.flag("automaticAccept", s.automatic_accept);
  w.flag("recordAutoSessions", s.record_auto_sessions);
  w.count("recordingFps", s.recording_fps);
  w.text("recordingDirectory", s.recording_directory);
  w.count("listenPort", s.listen_port);
  w.flag("allowInput", s.allow_input);
  w.flag("allowClipboard", s.allow_clipboard);
  w.flag("allowFiles", s.allow_files);
  w.flag("lockAfterSession", s.lock_after_session);
  w.flag("presentationSupported", s.presentation_supported);
  w.key("presentation");
  launcher::write_presentation_devices(out, s.presentation);
  w.text("presentationRecording", s.presentation_recording);
  w.key("presenting");
  write_optional(out, s.presenting, launcher::write_presenter_view);
  w.key("watching");
  write_optional(out, s.watching, launcher::write_attendee_view);
  w.key("presentationInvitations");
  write_array(out, s.presentation_invitations, launcher::write_invitation_view);
  w.key("joinPreview");
  write_optional(out, s.join_preview, launcher::write_invitation_view);
  w.text("reportingEmail", s.reporting_email);
  w.flag("reportingIncludeNotes", s.reporting_include_notes);
  w.text("reportingCodeEmail", s.reporting_code_email);
  w.text("reportingStatus", s.reporting_status);
  w.text("reportsUrl", s.reports_url);
  w.flag("activityEnabled", s.activity_enabled);
  w.text("activityStatus", s.activity_status);
  w.flag("activityLocal", s.activity_local);
  w.close();
  return out;
}

}  // namespace telvo::launcher_web
