// A presentation between two launcher cores, as their pages drive them,
// against the service double and the presentation service double: Ann
// starts a presentation inviting Bob's Remote ID, Bob's page lists the
// invitation and he joins, Ann admits him, both pages show the
// presentation running, Ann exports the attendance list with Bob's row,
// and the end finishes both sides; a presenter starting from a fresh data
// folder records during the live presentation and gets the file. Each
// launcher's presentation children
// run on a private X display and sound server of its own, with folders of
// their own.
#include "client_cli/launcher/action.h"
#include "client_cli/launcher/state.h"
#include "client_cli/launcher/tests/support/two_launchers.h"
#include "connections/signaling/client.h"
#include "service/hub_double/hub_double.h"
#include "service/signaling_double/brokering_double.h"
#include "support/private_pulse.h"
#include "support/private_xvfb.h"
#include "support/test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <cstdlib>
#include <string>
#include <vector>

namespace telvo::launcher {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using nlohmann::json;
using telvo::testing::BrokeringDouble;
using telvo::testing::HubDouble;
using telvo::testing::ScopedEnv;
using two_launchers::Launcher;
using two_launchers::sign_in;

// Shell-quotes `text` for the wrapper below.
std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += "'\\''";
    else out.push_back(c);
  }
  return out + "'";
}

// The program a launcher starts for its children: the built program with
// that launcher's display, sound server and folders, as the children of a
// launcher on another computer would have them, and without the session
// bus address of the test's launchers (a dead one, below).
fs::path child_program(const fs::path& home, const std::string& display, const std::string& pulse) {
  const std::pair<const char*, fs::path> folders[] = {
      {"HOME", home},
      {"XDG_DATA_HOME", home / ".local/share"},
      {"XDG_CONFIG_HOME", home / ".config"},
      {"XDG_CACHE_HOME", home / ".cache"},
      {"XDG_STATE_HOME", home / ".local/state"},
      {"XDG_RUNTIME_DIR", home / "runtime"},
      {"LOCALAPPDATA", home / "localappdata"}};
  std::string script = "#!/bin/sh\nexec env -u DBUS_SESSION_BUS_ADDRESS DISPLAY=" + quoted(display) +
                       " PULSE_SERVER=" + quoted(pulse) + " NO_AT_BRIDGE=1";
  for (const auto& [name, folder] : folders) {
    fs::create_directories(folder);
    script += std::string(" ") + name + "=" + quoted(folder.string());
  }
  fs::permissions(home / "runtime", fs::perms::owner_all, fs::perm_options::replace);
  // What the children say on standard error goes into their home, for a
  // failing test's message.
  script += " " + quoted(TELVO_CLI_PATH) + " \"$@\" 2>>" + quoted((home / "children.log").string()) + "\n";
  const fs::path program = home / "telvo_cli";
  telvo::testing::write_file(program, script);
  fs::permissions(program, fs::perms::owner_all, fs::perm_options::replace);
  return program;
}

// One user's computer: a display, a sound server and a home of its own.
struct Computer {
  Computer(const telvo::testing::TempDir& dir, const std::string& name)
      : home(dir.path() / name), program(child_program(home, screen.display(), sound.server())) {}

  bool ready() const { return !screen.display().empty() && sound.running(); }

  telvo::testing::PrivateXvfb screen{24, 640, 480};
  telvo::testing::PrivatePulse sound{{.sinks = {"speakers"}}};
  fs::path home;
  fs::path program;
};

// Tells the presentation service double who is behind a launcher's device
// token and session, as the real service knows its accounts: the account's
// name and e-mail address and the device's Remote ID.
void introduce(HubDouble& hub, const fs::path& data_dir, const std::string& remote_id) {
  auto client = signaling::open_client(data_dir);
  ASSERT_TRUE(client);
  ASSERT_TRUE(client->user);
  std::string id;
  for (char c : client->user->id) {
    if (std::isalnum(static_cast<unsigned char>(c))) id.push_back(c);
  }
  hub.add_user(client->token, client->auth_session, {id, client->user->name, client->user->email, remote_id});
}

// What a launcher reports and logged, for a failure's message.
std::string told(const Launcher& launcher) {
  const json page = json::parse(launcher_web::serialize_state(launcher.state()));
  return launcher.state().status + "\npresenting: " + page["presenting"].dump() + "\nwatching: " +
         page["watching"].dump() + "\n" + telvo::testing::read_file(launcher.data_dir / "logs" / "client.log");
}

// The state as the launcher pushes it to its page.
json page_state(const Launcher& launcher) { return json::parse(launcher_web::serialize_state(launcher.state())); }

std::vector<fs::path> attendance_files(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("presentation_") && name.ends_with("_attendance.csv")) out.push_back(entry.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> csv_lines(const fs::path& file) {
  const std::string text = telvo::testing::read_file(file);
  std::vector<std::string> lines;
  std::size_t at = 0;
  for (std::size_t end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2) {
    lines.push_back(text.substr(at, end - at));
  }
  if (at != text.size()) lines.push_back("unterminated: " + text.substr(at));
  return lines;
}

// What the page's start button posts: "Weekly review" with its screen and
// sound, no recording from the start, inviting `device_ids`.
Action start_presenting(const json& device_ids) {
  Action start;
  start.action = "start_broadcast";
  start.notes = json{{"title", "Weekly review"},
                     {"record", false},
                     {"inviteDeviceIds", device_ids},
                     {"inviteEmails", json::array()},
                     {"screen", 0},
                     {"systemAudio", true},
                     {"microphone", "off"},
                     {"separateTracks", false},
                     {"fps", 15},
                     {"camera", "off"},
                     {"cameraCorner", "bottom-right"}}
                    .dump();
  return start;
}

// A presenter's command as the page relays it to the presentation.
Action presentation_command(const json& notes) {
  Action a;
  a.action = "presentation_command";
  a.notes = notes.dump();
  return a;
}

TEST(TwoLaunchersPresentationTest, AnInvitedAttendeeJoinsIsAdmittedAndIsOnTheAttendanceList) {
  telvo::testing::TempDir dir;
  Computer ann_computer(dir, "ann-computer");
  Computer bob_computer(dir, "bob-computer");
  ASSERT_TRUE(ann_computer.ready());
  ASSERT_TRUE(bob_computer.ready());
  // Ann's computer plays a tone: the presentation has sound.
  ann_computer.sound.pactl("load-module module-sine sink=speakers frequency=440");

  BrokeringDouble service;
  // The presentation service on this computer, over plain HTTP as a
  // loopback address may be.
  HubDouble hub(HubDouble::Transport::Http);
  ScopedEnv url("TELVO_SIGNALING_URL", service.origin());
  ScopedEnv presentations("TELVO_PRESENTATION_URL", hub.base_url());
  ScopedEnv trust("SSL_CERT_FILE", service.ca_file().string());
  // The file manager is asked over a bus that is not there, so the saved
  // list's folder is opened with the xdg-open below, which notes it.
  const fs::path bin = dir.path() / "bin";
  fs::create_directories(bin);
  const fs::path opened = dir.path() / "opened.txt";
  telvo::testing::write_file(bin / "xdg-open",
                             "#!/bin/sh\nprintf '%s\\n' \"$1\" >> " + quoted(opened.string()) + "\n");
  fs::permissions(bin / "xdg-open", fs::perms::owner_all, fs::perm_options::replace);
  const char* path = std::getenv("PATH");
  ScopedEnv on_path("PATH", bin.string() + ":" + (path != nullptr ? path : "/usr/bin:/bin"));
  ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir.path() / "no-bus").string());

  Launcher ann(dir.path() / "ann", ann_computer.program);
  Launcher bob(dir.path() / "bob", bob_computer.program);
  const std::string ann_id = sign_in(ann, service, "Ann Example", "ann@example.com");
  const std::string bob_id = sign_in(bob, service, "Bob Example", "bob@example.com");
  ASSERT_EQ(ann_id.size(), 9u);
  ASSERT_EQ(bob_id.size(), 9u);
  introduce(hub, ann.data_dir, ann_id);
  introduce(hub, bob.data_dir, bob_id);

  // Ann's page starts a presentation with Bob's Remote ID as invitee, as
  // its start button posts it.
  ann.post(start_presenting(json::array({bob_id})));
  ASSERT_TRUE(ann.wait_for([](const LauncherState& s) { return s.presenting && s.presenting->state == "live"; }))
      << told(ann);
  const PresenterView presenting = *ann.state().presenting;
  EXPECT_EQ(presenting.title, "Weekly review");

  // Bob's page lists the invitation, with the presenter's name.
  ASSERT_TRUE(bob.wait_for([&](const LauncherState& s) {
    return std::any_of(s.presentation_invitations.begin(), s.presentation_invitations.end(),
                       [&](const InvitationView& i) { return i.id == presenting.id; });
  })) << told(bob);
  const json bob_page = page_state(bob);
  ASSERT_EQ(bob_page["presentationInvitations"].size(), 1u) << bob_page.dump();
  const json invitation = bob_page["presentationInvitations"][0];
  EXPECT_EQ(invitation["id"], presenting.id);
  EXPECT_EQ(invitation["code"], presenting.code);
  EXPECT_EQ(invitation["title"], "Weekly review");
  EXPECT_EQ(invitation["presenterName"], "Ann Example");
  EXPECT_EQ(invitation["presenterEmail"], "ann@example.com");

  // He joins from it: his launcher watches it, no longer invited.
  Action join;
  join.action = "join_presentation";
  join.id = presenting.id;
  bob.post(join);
  ASSERT_TRUE(bob.wait_for([](const LauncherState& s) { return s.watching.has_value(); })) << told(bob);
  EXPECT_EQ(bob.state().watching->id, presenting.id);
  EXPECT_THAT(bob.state().presentation_invitations, IsEmpty());
  // His page shows him in the waiting room.
  ASSERT_TRUE(bob.wait_for([](const LauncherState& s) { return s.watching && s.watching->state == "waiting"; }))
      << told(bob) << telvo::testing::read_file(bob_computer.home / "children.log");

  // Ann's roster shows him waiting; her page admits him by his entry's id.
  std::string attendee;
  ASSERT_TRUE(ann.wait_for([&](const LauncherState& s) {
    if (!s.presenting) return false;
    for (const json& entry : s.presenting->attendees) {
      if (entry.value("deviceId", "") == bob_id && entry.value("state", "") == "waiting") {
        attendee = entry.value("id", "");
        return true;
      }
    }
    return false;
  })) << told(ann) << telvo::testing::read_file(bob_computer.home / "children.log");
  EXPECT_THAT(ann.state().presenting->attendance.rows, IsEmpty()) << "a waiting attendee is not attending yet";
  ann.post(presentation_command({{"command", "admit"}, {"attendee", attendee}}));

  // Both pages show the presentation: Bob watching Ann's, Ann presenting
  // to him.
  ASSERT_TRUE(bob.wait_for([](const LauncherState& s) { return s.watching && s.watching->state == "watching"; }))
      << told(bob) << telvo::testing::read_file(bob_computer.home / "children.log");
  ASSERT_TRUE(ann.wait_for([](const LauncherState& s) {
    return s.presenting && s.presenting->attendance.rows.size() == 1;
  })) << told(ann);
  const json watching = page_state(bob)["watching"];
  EXPECT_EQ(watching["id"], presenting.id);
  EXPECT_EQ(watching["title"], "Weekly review");
  EXPECT_EQ(watching["presenterName"], "Ann Example");
  EXPECT_EQ(watching["state"], "watching");
  const json shown = page_state(ann)["presenting"];
  EXPECT_EQ(shown["state"], "live");
  ASSERT_EQ(shown["attendees"].size(), 1u) << shown.dump();
  EXPECT_EQ(shown["attendees"][0]["state"], "watching");
  EXPECT_EQ(shown["attendees"][0]["name"], "Bob Example");
  ASSERT_EQ(shown["attendance"]["rows"].size(), 1u) << shown.dump();
  EXPECT_EQ(shown["attendance"]["rows"][0]["deviceId"], bob_id);
  EXPECT_TRUE(shown["attendance"]["rows"][0]["left"].is_null());

  // Ann exports the attendance list: Bob's row, still watching.
  Action export_list;
  export_list.action = "export_attendance";
  ann.post(export_list);
  ASSERT_TRUE(ann.wait_for([](const LauncherState& s) { return s.status == "Attendance list saved"; }))
      << told(ann);
  const fs::path recordings = ann.data_dir / "recordings";
  const auto exported = attendance_files(recordings);
  ASSERT_EQ(exported.size(), 1u);
  std::vector<std::string> lines = csv_lines(exported[0]);
  ASSERT_EQ(lines.size(), 2u) << telvo::testing::read_file(exported[0]);
  EXPECT_EQ(lines[0], "Name,Email,Device ID,Joined,Left,Minutes");
  EXPECT_THAT(lines[1], ::testing::StartsWith("\"Bob Example\",\"bob@example.com\",\"" + bob_id + "\",\""));
  EXPECT_THAT(lines[1], ::testing::MatchesRegex(".*,\"still watching\",[0-9]+"));
  struct stat info{};
  ASSERT_EQ(::stat(exported[0].c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_TRUE(telvo::testing::wait_until([&] { return !telvo::testing::read_file(opened).empty(); }));
  EXPECT_EQ(telvo::testing::read_file(opened), fs::canonical(recordings).string() + "\n");

  // Ann ends the presentation: Bob's side sees it end and closes, Ann's
  // launcher saves the closed list.
  ann.post(presentation_command({{"command", "end"}}));
  ASSERT_TRUE(ann.wait_for([](const LauncherState& s) { return !s.presenting; }))
      << told(ann) << telvo::testing::read_file(ann_computer.home / "children.log");
  EXPECT_THAT(ann.state().status, HasSubstr("attendance list is saved")) << told(ann);
  ASSERT_TRUE(bob.wait_for([](const LauncherState& s) { return !s.watching; })) << told(bob);
  const auto saved = attendance_files(recordings);
  ASSERT_FALSE(saved.empty());
  lines = csv_lines(saved.back());
  ASSERT_EQ(lines.size(), 2u) << telvo::testing::read_file(saved.back());
  EXPECT_THAT(lines[1], ::testing::StartsWith("\"Bob Example\",\"bob@example.com\",\"" + bob_id + "\",\""));
  EXPECT_THAT(lines[1], ::testing::Not(HasSubstr("still watching")));

  EXPECT_THAT(service.mismatches(), IsEmpty());
}

// On a fresh install there is no recording folder yet: the presentation
// starts without a recording, and the one the presenter starts later is
// written all the same.
TEST(TwoLaunchersPresentationTest, FromAFreshDataFolderARecordingStartedDuringThePresentationIsWritten) {
  telvo::testing::TempDir dir;
  Computer ann_computer(dir, "ann-computer");
  ASSERT_TRUE(ann_computer.ready());
  BrokeringDouble service;
  HubDouble hub(HubDouble::Transport::Http);
  ScopedEnv url("TELVO_SIGNALING_URL", service.origin());
  ScopedEnv presentations("TELVO_PRESENTATION_URL", hub.base_url());
  ScopedEnv trust("SSL_CERT_FILE", service.ca_file().string());
  ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir.path() / "no-bus").string());

  Launcher ann(dir.path() / "ann", ann_computer.program);
  const std::string ann_id = sign_in(ann, service, "Ann Example", "ann@example.com");
  ASSERT_EQ(ann_id.size(), 9u);
  introduce(hub, ann.data_dir, ann_id);
  const fs::path recordings = ann.data_dir / "recordings";
  ASSERT_FALSE(fs::exists(recordings));

  ann.post(start_presenting(json::array()));
  ASSERT_TRUE(ann.wait_for([](const LauncherState& s) { return s.presenting && s.presenting->state == "live"; }))
      << told(ann);
  EXPECT_FALSE(ann.state().presenting->recording);

  // The presenter's Record.
  ann.post(presentation_command({{"command", "record"}}));
  ASSERT_TRUE(ann.wait_for([](const LauncherState& s) {
    return s.presenting && (s.presenting->recording || s.presenting->message.starts_with("Recording could not start"));
  })) << told(ann) << telvo::testing::read_file(ann_computer.home / "children.log");
  const PresenterView presenting = *ann.state().presenting;
  ASSERT_TRUE(presenting.recording) << presenting.message;
  const fs::path file = presenting.recording_path;
  EXPECT_EQ(file.parent_path(), recordings);
  struct stat info{};
  ASSERT_EQ(::stat(recordings.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  ann.post(presentation_command({{"command", "end"}}));
  ASSERT_TRUE(ann.wait_for([](const LauncherState& s) { return !s.presenting; }))
      << told(ann) << telvo::testing::read_file(ann_computer.home / "children.log");
  EXPECT_EQ(ann.state().status, "Presentation ended. The recording is saved.") << told(ann);
  const std::string written = telvo::testing::read_file(file);
  ASSERT_GT(written.size(), 8u) << file;
  EXPECT_EQ(written.substr(4, 4), "ftyp");
}

}  // namespace
}  // namespace telvo::launcher
