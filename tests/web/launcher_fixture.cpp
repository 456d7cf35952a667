// Writes the launcher page and recorded launcher states, serialized as the
// window pushes them, for the browser tests: launcher_fixture OUT_DIR.
// OUT_DIR gets page.html and one <state>.json per recorded state.
#include "client_cli/launcher/linux/page.h"
#include "client_cli/launcher/messages.h"
#include "client_cli/launcher/state.h"
#include "connections/identity/device_id.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using namespace telvo;

// The text must be a valid device id, as the parse result is dereferenced unchecked; callers here
// pass literals.
connections::DeviceId id(const char* text) { return *connections::parse_device_id(text); }

// The times are fixed so that the output is the same on each run: the last connection lies 3600
// seconds after the creation.
library::SavedDevice device(const char* device_id, const char* name, const char* notes) {
  library::SavedDevice d;
  d.device_id = id(device_id);
  d.display_name = name;
  d.notes = notes;
  d.created_at = library::Timestamp{1700000000, 0};
  d.updated_at = library::Timestamp{1700000000, 0};
  d.last_connected_at = library::Timestamp{1700003600, 0};
  d.total_connection_count = 3;
  d.latest_comment = "Printer driver updated";
  return d;
}

// A completed session whose three time fields must agree: 1700003600 plus 600 seconds is
// 1700004200. The start equals the last_connected_at that device() sets, so the two records fit
// together.
library::History history(const char* history_id, const char* device_id, const char* comment, bool pending) {
  library::History h;
  h.history_id = history_id;
  h.device_id = id(device_id);
  h.account_name = "Ann Lee";
  h.account_email = "ann@example.com";
  h.connected_at = library::Timestamp{1700003600, 0};
  h.disconnected_at = library::Timestamp{1700004200, 0};
  h.duration_seconds = 600;
  h.comment = comment;
  h.comment_pending = pending;
  h.status = library::HistoryStatus::Completed;
  return h;
}

// The base of the signed-in states. It returns a fresh value on each call, so a scenario can
// change its copy without affecting the others.
launcher::LauncherState signed_in() {
  launcher::LauncherState s;
  s.authenticated = true;
  s.account_name = "Ann Lee";
  s.account_email = "ann@example.com";
  s.identity = "123-456-789";  // as the controller writes it
  s.status = "Ready";
  s.api_address = "https://service.example";
  s.api_status = "Connected";
  s.host_status = "Waiting for connections";
  s.access_mode = "ask";
  s.recording_fps = 15;
  s.listen_port = 0;
  s.revision = 10;
  s.devices = {device("987654321", "Front desk", "Reception PC"), device("555000111", "Lab", "")};
  // Computed from s.devices, so the devices have to be filled in first.
  s.last_connection = launcher::last_connection_text(s.devices);  // as the controller writes it
  // Names just the first of the two saved devices, so the list shows one online and one that is
  // not.
  s.online_devices = {"987654321"};
  s.history = {history("H1", "987654321", "Printer driver updated", false)};
  // As the service sends them: RFC 3339 times.
  s.registered_devices = {{id("123456789"), "Ann's laptop", "2026-01-02T10:00:00Z", true},
                          {id("222333444"), "Ann's desktop", "2025-12-24T08:30:15Z", false}};
  return s;
}

// Presentations offered: the devices found, an invitation and a previewed
// presentation.
launcher::LauncherState presentations() {
  // Extends signed_in() and is in turn the base of presenting() and watching(), so a change here
  // shows in their files too. The previewed presentation has another id and code than the listed
  // invitation.
  auto s = signed_in();
  s.presentation_supported = true;
  s.presentation.available = true;
  s.presentation.screens = {{0, "Screen 1, main (1920 \u00d7 1080)"}, {1, "Screen 2 (1280 \u00d7 720)"}};
  s.presentation.microphones = {{"mic-a", "Headset", false}, {"mic-b", "Desk microphone", true}};
  s.presentation.system_output = "Speakers";
  s.presentation.cameras = {{"cam-1", "Webcam"}};
  s.presentation_invitations = {{"123456789", "ABC123", "Weekly review", "Cara Diaz", "cara@example.com"}};
  s.join_preview = launcher::InvitationView{"555666777", "XYZ789", "Demo day", "Dan Ek", ""};
  return s;
}

nlohmann::json attendee(const char* id, const char* name, const char* state, bool hand, bool speaking) {
  return {{"id", id},       {"name", name}, {"email", std::string(id) + "@example.com"}, {"deviceId", "111222333"},
          {"state", state}, {"joined", 1700000000}, {"invited", false}, {"publicKey", ""}, {"hand", hand},
          {"handAt", 0},    {"speaking", speaking}};
}

launcher::LauncherState presenting() {
  auto s = presentations();
  launcher::PresenterView p;
  p.id = "123456789";
  p.code = "ABC123";
  p.title = "Weekly review";
  p.state = "live";
  p.message = "Invited 2";
  p.max_attendees = 50;
  // One attendee waits, one has a hand raised and one speaks, so each condition shows on a
  // different person.
  p.attendees = {attendee("a1", "Eve Ng", "waiting", false, false), attendee("a2", "Finn Ho", "watching", true, false),
                 attendee("a3", "Gus Li", "watching", false, true)};
  p.camera = true;
  p.camera_visible = true;
  p.chat = {{"a2", "Finn Ho", "all", "Hello everyone", 1700000100}};
  p.chat_enabled = true;
  p.attendance.rows = {{"Finn Ho", "a2@example.com", "111222333", 1700000000, std::nullopt}};
  s.presenting = p;
  return s;
}

// The attendee's side, with the same id and title as the listed invitation; s.presenting stays
// unset.
launcher::LauncherState watching() {
  auto s = presentations();
  launcher::AttendeeView w;
  w.id = "123456789";
  w.title = "Weekly review";
  w.presenter_name = "Cara Diaz";
  w.state = "live";
  w.paused = true;
  w.mic_muted = true;
  w.chat = {{"p", "Cara Diaz", "all", "Welcome", 1700000100}};
  w.chat_enabled = true;
  s.watching = w;
  return s;
}

// A file that cannot be opened leaves the stream failed, and the flush forces buffered bytes out
// before the result is taken, so both kinds of failure return false.
bool write(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  return static_cast<bool>(out.flush());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: launcher_fixture OUT_DIR\n");
    return 2;
  }
  std::filesystem::path dir = argv[1];
  // With an error code the call does not throw, and a folder that already exists is not an error.
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return 1;
  bool ok = write(dir / "page.html", launcher_web::render_page());
  // The write stands before && ok so that it runs even after an earlier failure: the remaining
  // states are still written, while ok stays false once it has become false.
  auto put = [&](const char* name, const launcher::LauncherState& s) {
    ok = write(dir / (std::string(name) + ".json"), launcher_web::serialize_state(s)) && ok;
  };

  // Starts from a default state rather than signed_in(), so only the fields set here differ from
  // the defaults.
  launcher::LauncherState out;
  out.status = "Sign in to continue";
  out.last_account_name = "Ann Lee";
  out.last_account_email = "ann@example.com";
  out.api_status = "Connected";
  put("signed_out", out);
  // Reuses the object, so otp_sent.json differs from signed_out.json in this one flag.
  out.otp_sent = true;
  put("otp_sent", out);

  auto in = signed_in();
  put("signed_in", in);

  auto incoming = signed_in();
  incoming.incoming = signaling::IncomingRequest{false, "sess-in-1", id("987654321"), "Bob Stone", "bob@example.com"};
  put("incoming", incoming);
  // The same caller asks again under a new session id, which makes this a second request and not a
  // repeat of the first.
  incoming.automatic_accept = true;
  incoming.incoming->session_id = "sess-in-2";
  put("incoming_automatic", incoming);

  auto session = signed_in();
  session.active_sessions = {{"sess-out-1", id("987654321"), "Connected"}};
  // Two ended sessions still wait for a comment, one of them with the device that is connected
  // now; the finished H1 stays in the history.
  session.pending = {history("H2", "555000111", "", true), history("H3", "987654321", "", true)};
  put("session", session);

  auto banner = signed_in();
  banner.api_status = "Service unavailable: connection refused";
  put("service_banner", banner);

  auto update = signed_in();
  update.update = signaling::ClientUpdate{true, true, false, "0.3.0", "0.3.0", "This version is no longer supported.", "https://example.com/d"};
  put("update_required", update);

  // Two failed attempts in a row. The status text is the same in both files, and only
  // connect_attempt, 1 then 2, tells the second from a repeated push.
  auto unavailable = signed_in();
  unavailable.status = "The remote device is currently unavailable.";
  unavailable.connect_attempt = 1;
  put("unavailable_1", unavailable);
  unavailable.connect_attempt = 2;
  put("unavailable_2", unavailable);

  // The same pattern for copying twice: equal text, with clipboard_revision going from 1 to 2.
  auto copied = signed_in();
  copied.clipboard_revision = 1;
  copied.clipboard_status = "Remote ID copied";
  put("copied_1", copied);
  copied.clipboard_revision = 2;
  put("copied_2", copied);

  auto accept_all = signed_in();
  accept_all.access_mode = "accept_all";
  accept_all.access_ids = {"111222333"};
  // One above the 10 that signed_in() sets, so this state counts as newer than the signed-in one.
  accept_all.revision = 11;
  put("accept_all", accept_all);

  put("presentations", presentations());
  auto recording = presentations();
  recording.presentation_recording = "/recordings/presentation_20260101_120000.mp4";
  put("presentation_recording", recording);
  put("presenting", presenting());
  // Starts from the live presentation, where presenting is set, so the dereferences below hold.
  // The camera stays on while its picture is hidden, and the chat keeps its line while chat is
  // disabled.
  auto presenting_locked = presenting();
  presenting_locked.presenting->locked = true;
  presenting_locked.presenting->recording = true;
  presenting_locked.presenting->recording_path = "/recordings/presentation_20260101_120000.mp4";
  presenting_locked.presenting->camera_visible = false;
  presenting_locked.presenting->chat_enabled = false;
  put("presenting_locked", presenting_locked);
  put("watching", watching());
  // Everything a presentation shows, in a build without presentations.
  auto unsupported = presenting();
  // Fills both roles at once, then clears the support flag that presentations() had set, so the
  // data is there but the flag says no.
  unsupported.watching = watching().watching;
  unsupported.presentation_supported = false;
  put("presentation_unsupported", unsupported);

  // If a page inserted this as HTML, the failed image load would run the handler and set
  // window.__pwned, which a browser test can look for.
  const char* markup = "<img src=x onerror=\"window.__pwned=1\">";
  auto evil = signed_in();
  evil.account_name = markup;
  evil.devices = {device("987654321", markup, markup)};
  evil.history = {history("H1", "987654321", markup, false)};
  // history() writes a fixed account name, so the markup has to be put in afterwards.
  evil.history[0].account_name = markup;
  evil.status = markup;
  evil.incoming = signaling::IncomingRequest{false, "sess-x", id("987654321"), markup, markup};
  evil.pending = {history("H9", "987654321", markup, true)};
  // signed_in() does not set this flag, and the presentation fields below belong to a build that
  // supports them.
  evil.presentation_supported = true;
  evil.presentation_invitations = {{"123456789", markup, markup, markup, markup}};
  // Takes a complete presenter view first, then replaces its title, attendees and chat; fields
  // such as the state stay valid.
  evil.presenting = presenting().presenting;
  evil.presenting->title = markup;
  evil.presenting->attendees = {attendee("a1", markup, "waiting", true, false)};
  evil.presenting->chat = {{"a1", markup, "all", markup, 1}};
  put("markup", evil);

  // The folder is printed only when every file was written; otherwise the exit status is 1 and
  // standard output stays empty.
  if (!ok) return 1;
  std::printf("%s\n", dir.c_str());
  return 0;
}
