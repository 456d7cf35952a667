/*
 * Checks the launcher's state as the page receives it, and the functions that fill it. The JSON
 * tests fix the serializer's exact text: a fresh state against a golden file, then key order,
 * nested records and escaping. The next two apply access settings and a session table to a plain
 * LauncherState and read the fields back, with no window or service involved. The last one shares
 * a state between two threads and checks that snapshots taken under the mutex are whole. The
 * revision number ties the later tests together, since it has to move along with the change it
 * announces.
 */
#include "client_cli/launcher/state.h"

#include "client_cli/launcher/access.h"
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <thread>

namespace telvo::launcher {
namespace {

// Dereferences the parse result unchecked, so pass only well-formed IDs such as the nine-digit
// literals below.
connections::DeviceId id(std::string_view text) { return *connections::parse_device_id(text); }

// Strips line ends from the end of the text only, so a file ending in "}\r\n" still equals
// serializer output ending in "}". Line breaks inside the file count in the comparison.
std::string golden(const std::string& name) {
  std::string text = testing::read_file(std::filesystem::path(TELVO_TEST_DATA_DIR) / "launcher" / name);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

TEST(LauncherStateJson, FreshStateMatchesTheGoldenFile) {
  const std::string json = launcher_web::serialize_state(LauncherState{});
  // An empty golden file stops the test here, before a comparison that would seem to blame the
  // serializer.
  ASSERT_FALSE(golden("fresh_state.json").empty());
  EXPECT_EQ(json, golden("fresh_state.json"));
}

TEST(LauncherStateJson, KeysAreTheFiftyThreeInTableOrder) {
  static const char* kKeys[] = {
      "update", "apiAddress", "apiStatus", "hostStatus", "hosting", "incoming", "identity", "lastConnection",
      "devices", "onlineDevices", "history", "status", "pending", "busy", "activeSessions", "sessionLimit",
      "connectAttempt", "revision", "clipboardRevision", "clipboardStatus", "authenticated", "accountName",
      "accountEmail", "registeredDevices", "lastAccountName", "lastAccountEmail", "otpSent", "accessMode",
      "accessIds", "automaticAccept", "recordAutoSessions", "recordingFps", "recordingDirectory", "listenPort",
      "allowInput", "allowClipboard", "allowFiles", "lockAfterSession", "presentationSupported", "presentation",
      "presentationRecording", "presenting", "watching", "presentationInvitations", "joinPreview",
      "reportingEmail", "reportingIncludeNotes", "reportingCodeEmail", "reportingStatus", "reportsUrl",
      "activityEnabled", "activityStatus", "activityLocal"};
  // A state with every optional record present keeps the same keys.
  LauncherState s;
  // Default-constructed records are enough: only the top-level keys are compared, and a key has to
  // be written whether its record is present or not.
  s.update = signaling::ClientUpdate{};
  s.incoming = signaling::IncomingRequest{};
  s.presenting = PresenterView{};
  s.watching = AttendeeView{};
  s.join_preview = InvitationView{};
  for (const LauncherState& state : {LauncherState{}, s}) {
    // ordered_json keeps keys as they stand in the text. Plain json would sort them by name, and a
    // changed order would go unnoticed.
    const auto doc = nlohmann::ordered_json::parse(launcher_web::serialize_state(state));
    std::vector<std::string> keys;
    for (const auto& item : doc.items()) keys.push_back(item.key());
    // This has to stop the test on a mismatch, because the loop below indexes kKeys by the number
    // of keys found and an extra key would read past the table.
    ASSERT_EQ(keys.size(), std::size(kKeys));
    for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(keys[i], kKeys[i]) << "position " << i;
  }
}

// Searches the raw text instead of parsed values, since parsing would lose both the key order and
// the way characters were escaped.
TEST(LauncherStateJson, NestedRecordsKeepTheirKeyOrderAndEscaping) {
  LauncherState s;
  // In memory this holds bare quote, backslash and newline characters. The raw string searched for
  // below has each of them as two characters, a backslash and its partner.
  s.status = "quote \" backslash \\ line\nend";
  s.incoming = signaling::IncomingRequest{true, "sess-1", id("123456789"), "Ann", "ann@example.com"};
  s.active_sessions = {{"sess-2", id("987654321"), "Connecting…"}};
  s.presentation.screens = {{0, screen_label(0, true, 1920, 1080)}};
  s.presentation.microphones = {{"mic", "Mic", true}};
  PresenterView presenter;
  presenter.attendees = {nlohmann::json{{"id", "a"}}, nlohmann::json(5)};
  // The missing leave time has to appear as "left":null; the key is not dropped.
  presenter.attendance.rows = {{"Ann", "ann@example.com", "123456789", 100, std::nullopt}};
  presenter.chat = {{"a", "Ann", "", "hi", 7}};
  s.presenting = presenter;
  const std::string json = launcher_web::serialize_state(s);

  EXPECT_NE(json.find(R"("status":"quote \" backslash \\ line\nend")"), std::string::npos);
  EXPECT_NE(json.find(R"("incoming":{"directTCP":true,"sessionId":"sess-1","sourceId":"123456789",)"
                      R"("sourceName":"Ann","sourceEmail":"ann@example.com"})"),
            std::string::npos);
  EXPECT_NE(json.find(R"("activeSessions":[{"sessionId":"sess-2","deviceId":"987654321","status":"Connecting…"}])"),
            std::string::npos);
  // The x delimiter is needed because the label ends in a parenthesis followed by a quote, which
  // would close a plain raw string early. The index counts from 0 while the label counts from 1.
  EXPECT_NE(json.find(R"x("screens":[{"index":0,"label":"Screen 1, main (1920 × 1080)"}])x"), std::string::npos);
  EXPECT_NE(json.find(R"("microphones":[{"id":"mic","name":"Mic","isDefault":true}])"), std::string::npos);
  // A roster entry that is not an object cannot break the page's state.
  EXPECT_NE(json.find(R"("attendees":[{"id":"a"},{}])"), std::string::npos);
  EXPECT_NE(json.find(R"("chat":[{"from":"a","fromName":"Ann","to":"","text":"hi","at":7}])"), std::string::npos);
  EXPECT_NE(json.find(R"("attendance":{"rows":[{"name":"Ann","email":"ann@example.com","deviceId":"123456789",)"
                      R"("joined":100,"left":null}]})"),
            std::string::npos);
  // The fragments above would not notice a bracket missing elsewhere, so the whole text is parsed
  // once as well.
  EXPECT_TRUE(nlohmann::json::accept(json));
}

// Input is a single flag on the page but several switches in the policy. Disabling the keyboard
// alone, the mouse alone or choosing view only each turns it off, while clipboard and files follow
// their own switches.
TEST(LauncherState, AccessFieldsFollowTheSettings) {
  struct Case {
    AccessMode mode;
    lib::HostPolicy policy;
    const char* mode_text;
    bool input, clipboard, files;
  };
  const Case cases[] = {
      {AccessMode::AcceptAll, {}, "accept_all", true, true, true},
      {AccessMode::Ask, {.disable_keyboard = true}, "ask", false, true, true},
      {AccessMode::Ask, {.disable_mouse = true, .disable_clipboard = true}, "ask", false, false, true},
      {AccessMode::Ask, {.disable_files = true}, "ask", true, true, false},
      // Watching only: the page must not show input as allowed.
      {AccessMode::Ask, {.view_only = true}, "ask", false, true, true},
  };
  testing::TempDir data;
  for (const Case& c : cases) {
    AccessConfig access;
    access.mode = c.mode;
    access.controller_ids = {"123456789", "234567891"};
    access.record_auto_sessions = true;
    access.recording_fps = 10;
    access.listen_port = 9100;
    access.host_policy = c.policy;
    access.lock_after_session = true;
    // A new state for each case, so no flag left by the previous row can satisfy a check.
    LauncherState s;
    apply_access_settings(s, access, data.path());
    EXPECT_EQ(s.access_mode, c.mode_text);
    EXPECT_EQ(s.access_ids, access.controller_ids);
    EXPECT_TRUE(s.record_auto_sessions);
    EXPECT_EQ(s.recording_fps, 10u);
    // The settings name no recording directory, so the one below the data folder is expected.
    EXPECT_EQ(s.recording_directory, (data.path() / "recordings").string());
    EXPECT_EQ(s.listen_port, 9100u);
    EXPECT_EQ(s.allow_input, c.input);
    EXPECT_EQ(s.allow_clipboard, c.clipboard);
    EXPECT_EQ(s.allow_files, c.files);
    EXPECT_TRUE(s.lock_after_session);
  }
}

TEST(LauncherState, OpenSessionListSortsByDeviceAndSetsBusyAtFour) {
  LauncherState s;
  // The map walks its keys as a, b, c, d, while the IDs sort as 111111111 (b), 333333333 (d), then
  // 555555555 for both a and c. The result therefore differs from the key order, and the tie shows
  // whether the sort is stable.
  std::map<std::string, SessionEntry> sessions = {
      {"a", {id("555555555"), "Connected"}},
      {"b", {id("111111111"), "Waiting"}},
      {"c", {id("555555555"), "Connecting"}},
      {"d", {id("333333333"), "Connected"}},
  };
  rebuild_active_sessions(s, sessions);
  ASSERT_EQ(s.active_sessions.size(), 4u);
  EXPECT_TRUE(s.busy);
  EXPECT_EQ(s.revision, 1u);
  const std::vector<std::string> order = {"b", "d", "a", "c"};  // equal IDs keep the table's order
  for (std::size_t i = 0; i < order.size(); ++i) EXPECT_EQ(s.active_sessions[i].session_id, order[i]);

  // Going from four sessions to three must clear busy again, and each rebuild adds exactly one to
  // the revision, here from 1 to 2.
  sessions.erase("d");
  rebuild_active_sessions(s, sessions);
  EXPECT_FALSE(s.busy);
  EXPECT_EQ(s.revision, 2u);
  EXPECT_EQ(s.active_sessions.size(), 3u);
}

// The writer always stores the same number in both fields under one lock. A copy taken without
// that lock could hold, say, attempt 8 with revision 7, which is the mix the reader looks for.
TEST(LauncherState, SnapshotNeverShowsAChangeWithoutItsIncrement) {
  SharedState shared;
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (std::uint64_t n = 1; n <= 20000; ++n) {
      // The lock lasts for one round only, which gives the reader a chance to take copies between
      // updates.
      std::lock_guard lock(shared.mutex);
      shared.state.connect_attempt = n;
      shared.state.revision = n;
    }
    stop = true;
  });
  std::uint64_t last = 0;
  bool consistent = true;
  while (!stop) {
    const LauncherState copy = snapshot_state(shared);
    // Besides matching each other, the numbers must not go backwards from one snapshot to the
    // next.
    if (copy.connect_attempt != copy.revision || copy.revision < last) consistent = false;
    last = copy.revision;
  }
  writer.join();
  EXPECT_TRUE(consistent);
  // Read after the join: the loop may end on an earlier copy, but once the writer has finished the
  // value must be its last one.
  EXPECT_EQ(snapshot_state(shared).revision, 20000u);
}

}  // namespace
}  // namespace telvo::launcher
