#include "client_cli/launcher/actions.h"

#include "client_cli/launcher/client_log.h"
#include "client_cli/launcher/tests/support/fake_settings.h"
#include "connections/store/history.h"
#include "connections/store/saved_devices.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

namespace telvo::launcher {
namespace {

namespace fs = std::filesystem;
using testing_support::FakeSettings;

connections::DeviceId id(std::string_view text) { return *connections::parse_device_id(text); }

Action act(std::string name, std::string device = "", std::string history_id = "", std::string comment = "") {
  Action a;
  a.action = std::move(name);
  a.id = std::move(device);
  a.history_id = std::move(history_id);
  a.comment = std::move(comment);
  return a;
}

// A launcher's context on a fresh data folder with a real connection
// library, recording what it sends to the online service, copies and opens.
struct Launcher {
  testing::TempDir dir;
  ActionContext ctx;
  FakeSettings settings;
  std::vector<std::pair<std::string, std::string>> sent_comments;
  std::vector<std::chrono::seconds> report_delays;
  std::vector<std::string> copied;
  std::vector<fs::path> opened;

  Launcher() {
    ctx.data_dir = dir.path();
    ctx.store = sqlite::LocalStore::create(dir.path());
    ctx.state = std::make_shared<SharedState>();
    ctx.online = true;
    ctx.settings = &settings;
    ctx.send_comment = [this](std::string_view session, std::string_view text) -> common::Result<void> {
      sent_comments.emplace_back(session, text);
      return {};
    };
    ctx.report_due_in = [this](std::chrono::seconds delay) { report_delays.push_back(delay); };
    ctx.copy_text = [this](std::string_view text) -> common::Result<void> {
      copied.emplace_back(text);
      return {};
    };
    ctx.open_file = [this](const fs::path& file) -> common::Result<void> {
      opened.push_back(file);
      return {};
    };
  }
  LauncherState state() { return snapshot_state(*ctx.state); }
  common::Result<void> run(const Action& a) {
    auto r = run_local_action(ctx, a);
    EXPECT_TRUE(r.has_value()) << a.action << " is not handled here";
    return r ? *r : common::fail("unhandled");
  }
  // A finished session of `device` whose Work Done comment is pending.
  library::History finished(const char* device, library::SessionDirection direction) {
    auto begun = sqlite::begin_history(ctx.store, id(device), direction, "Ann", "ann@example.com");
    EXPECT_TRUE(begun) << begun.error().chain_text();
    EXPECT_TRUE(sqlite::finalize_history(ctx.store, id(device), begun->history.history_id, 60,
                                         library::HistoryStatus::Completed, "session_closed"));
    begun->lease.reset();
    auto rows = sqlite::list_history(ctx.store, id(device));
    EXPECT_TRUE(rows && !rows->empty());
    return rows->front();
  }
};

TEST(LibraryActions, SaveEditDeleteAndTheCommonRefresh) {
  Launcher l;
  Action save = act("save", "123-456-789");
  save.name = "Office";
  ASSERT_TRUE(l.run(save));
  LauncherState s = l.state();
  ASSERT_EQ(s.devices.size(), 1u);
  EXPECT_EQ(s.devices[0].device_id.text(), "123456789");
  EXPECT_EQ(s.last_connection, "Last connection: None yet");
  EXPECT_EQ(s.revision, 1u);

  auto again = l.run(save);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "Device ID already exists; edit the saved entry");
  EXPECT_EQ(l.state().revision, 1u);

  Action edit = act("edit", "123456789");
  edit.name = "Front desk";
  edit.notes = "Second floor";
  ASSERT_TRUE(l.run(edit));
  EXPECT_EQ(l.state().devices[0].display_name, "Front desk");
  EXPECT_EQ(l.state().devices[0].notes, "Second floor");
  Action edit_missing = act("edit", "234567891");
  edit_missing.name = "x";
  EXPECT_FALSE(l.run(edit_missing));
  Action unnamed = act("save", "234567891");
  EXPECT_FALSE(l.run(unnamed));

  const auto row = l.finished("123456789", library::SessionDirection::Outgoing);
  ASSERT_TRUE(l.run(act("delete", "123456789")));
  EXPECT_TRUE(l.state().devices.empty());
  auto kept = sqlite::list_history(l.ctx.store, id("123456789"));
  ASSERT_TRUE(kept);
  ASSERT_EQ(kept->size(), 1u);  // the history stays
  EXPECT_EQ((*kept)[0].history_id, row.history_id);

  auto bad = l.run(act("delete", "12345"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "Device ID must contain 26 identity characters and a check character");
}

TEST(LibraryActions, HistoryLoadsTheDevicesRows) {
  Launcher l;
  const auto a = l.finished("123456789", library::SessionDirection::Outgoing);
  l.finished("234567891", library::SessionDirection::Incoming);
  ASSERT_TRUE(l.run(act("history", "123-456-789")));
  const LauncherState s = l.state();
  ASSERT_EQ(s.history.size(), 1u);
  EXPECT_EQ(s.history[0].history_id, a.history_id);
  EXPECT_EQ(s.revision, 1u);
}

TEST(WorkDoneActions, SkipStoresAnEmptyCommentSendsItAndLeavesPending) {
  Launcher l;
  const auto out = l.finished("123456789", library::SessionDirection::Outgoing);
  const auto other = l.finished("234567891", library::SessionDirection::Outgoing);
  l.ctx.state->state.pending = {out, other};
  l.ctx.comment_sessions[out.history_id] = "sess-9";
  ASSERT_TRUE(l.run(act("skip", "123456789", out.history_id, "ignored text")));
  const LauncherState s = l.state();
  ASSERT_EQ(s.pending.size(), 1u);
  EXPECT_EQ(s.pending[0].history_id, other.history_id);
  EXPECT_EQ(l.sent_comments, (std::vector<std::pair<std::string, std::string>>{{"sess-9", ""}}));
  EXPECT_FALSE(l.ctx.comment_sessions.contains(out.history_id));
  auto rows = sqlite::list_history(l.ctx.store, id("123456789"));
  ASSERT_TRUE(rows);
  EXPECT_EQ((*rows)[0].comment, "");
  EXPECT_FALSE((*rows)[0].comment_pending);
  EXPECT_TRUE(l.report_delays.empty());  // reports are off
}

TEST(WorkDoneActions, CommentOfAnIncomingSessionIsStoredAndNotSent) {
  Launcher l;
  const auto in = l.finished("123456789", library::SessionDirection::Incoming);
  l.ctx.state->state.pending = {in};
  l.ctx.state->state.reporting_email = "boss@example.com";
  ASSERT_TRUE(l.run(act("comment", "123456789", in.history_id, "  Fixed the printer \n")));
  EXPECT_TRUE(l.sent_comments.empty());
  EXPECT_TRUE(l.state().pending.empty());
  EXPECT_EQ(l.report_delays, std::vector<std::chrono::seconds>{std::chrono::seconds(10)});
  auto rows = sqlite::list_history(l.ctx.store, id("123456789"));
  ASSERT_TRUE(rows);
  EXPECT_EQ((*rows)[0].comment, "Fixed the printer");
  EXPECT_EQ(l.state().devices.size(), 0u);  // the refresh ran; nothing is saved
  EXPECT_EQ(l.state().revision, 1u);
}

TEST(WorkDoneActions, HistoryCommentReloadsHistoryAndKeepsTheSessionEntry) {
  Launcher l;
  const auto out = l.finished("123456789", library::SessionDirection::Outgoing);
  l.ctx.comment_sessions[out.history_id] = "sess-1";
  ASSERT_TRUE(l.run(act("history_comment", "123456789", out.history_id, "Edited")));
  EXPECT_TRUE(l.sent_comments.empty());
  EXPECT_TRUE(l.ctx.comment_sessions.contains(out.history_id));
  const LauncherState s = l.state();
  ASSERT_EQ(s.history.size(), 1u);
  EXPECT_EQ(s.history[0].comment, "Edited");
}

TEST(WorkDoneActions, AFailedSendIsLoggedAndTheActionSucceeds) {
  Launcher l;
  const auto out = l.finished("123456789", library::SessionDirection::Outgoing);
  l.ctx.comment_sessions[out.history_id] = "sess-2";
  l.ctx.send_comment = [](std::string_view, std::string_view) -> common::Result<void> {
    return common::fail("Cannot reach the online service");
  };
  ASSERT_TRUE(l.run(act("comment", "123456789", out.history_id, "Done")));
  const std::string log = testing::read_file(client_log_path(l.dir.path()));
  EXPECT_NE(log.find(" outgoing_comment_sync: Cannot reach the online service\n"), std::string::npos) << log;
  // The entry was used once; a second comment is not sent again.
  EXPECT_FALSE(l.ctx.comment_sessions.contains(out.history_id));
}

TEST(WorkDoneActions, AnUnknownRowFailsBeforeAnythingChanges) {
  Launcher l;
  l.ctx.state->state.pending = {l.finished("123456789", library::SessionDirection::Outgoing)};
  auto r = l.run(act("comment", "123456789", "7ZZZZZZZZZZZZZZZZZZZZZZZZZ*", "x"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Session history not found");
  EXPECT_EQ(l.state().pending.size(), 1u);
  EXPECT_EQ(l.state().revision, 0u);
}

TEST(CopyId, ResultsShowInTheClipboardStatus) {
  struct Case {
    bool online;
    const char* id;
    const char* status;
    const char* copied;  // nullptr: nothing copied
  };
  const Case cases[] = {
      {false, "123456789", "Cannot copy Remote ID: Sign in to copy a Remote ID", nullptr},
      {true, "123-456-789", "Remote ID copied to clipboard", "123-456-789"},
      {true, "123456789", "Remote ID copied to clipboard", "123-456-789"},
      {true, "7ZZZZZZZZZZZZZZZZZZZZZZZZZ*", "Cannot copy Remote ID: Invalid Remote ID", nullptr},
      {true, "123 456 789 000 000 000 000 000 000 0", "Cannot copy Remote ID: Invalid Remote ID", nullptr},
      {true, "12345678", "Cannot copy Remote ID: Device ID must contain 26 identity characters and a check character",
       nullptr},
  };
  for (const Case& c : cases) {
    Launcher l;
    l.ctx.online = c.online;
    ASSERT_TRUE(l.run(act("copy_id", c.id))) << c.id;
    const LauncherState s = l.state();
    EXPECT_EQ(s.clipboard_revision, 1u) << c.id;
    EXPECT_EQ(s.clipboard_status, c.status) << c.id;
    if (c.copied) EXPECT_EQ(l.copied, std::vector<std::string>{c.copied}) << c.id;
    else EXPECT_TRUE(l.copied.empty()) << c.id;
  }
}

Action access(std::string mode, std::string ids, bool record, std::uint8_t fps, std::uint16_t port) {
  Action a = act("access_config", std::move(mode));
  a.notes = std::move(ids);
  a.enabled = record;
  a.fps = fps;
  a.port = port;
  return a;
}

TEST(SettingsActions, ZeroFpsAndPortKeepTheCurrentValues) {
  Launcher l;
  l.ctx.access.recording_fps = 10;
  l.ctx.access.listen_port = 9100;
  l.ctx.access.host_policy.disable_keyboard = true;  // input counts as not allowed
  Action a = access("accept_all", "234567891\n123456789", true, 0, 0);
  a.allow_files = false;
  ASSERT_TRUE(l.run(a));
  EXPECT_EQ(l.ctx.access.recording_fps, 10);
  EXPECT_EQ(l.ctx.access.listen_port, 9100);
  EXPECT_EQ(l.ctx.access.mode, AccessMode::AcceptAll);
  EXPECT_EQ(l.ctx.access.controller_ids, (std::vector<std::string>{"123456789", "234567891"}));
  EXPECT_TRUE(l.ctx.access.host_policy.disable_keyboard);
  EXPECT_TRUE(l.ctx.access.host_policy.disable_mouse);  // input stays disallowed as a whole
  EXPECT_FALSE(l.ctx.access.host_policy.disable_clipboard);
  EXPECT_TRUE(l.ctx.access.host_policy.disable_files);
  const LauncherState s = l.state();
  EXPECT_EQ(s.status, "Access settings saved");
  EXPECT_EQ(s.access_mode, "accept_all");
  EXPECT_EQ(s.recording_fps, 10u);
  EXPECT_FALSE(s.allow_input);
  EXPECT_EQ(l.settings.values["access.controller_ids"], "123456789\n234567891");
  EXPECT_EQ(l.settings.values["access.recording_fps"], "10");
}

TEST(SettingsActions, RefusedValuesAndFailedSavesChangeNothing) {
  struct Case {
    Action action;
    bool fail_save;
    const char* error;
  };
  const Case cases[] = {
      {access("accept_all", "", true, 3, 0), false, "Choose a valid frame rate"},
      {access("accept_all", "12345", true, 0, 0), false, "Invalid Controller ID"},
      {access("accept_all", "", true, 5, 0), true, "Cannot save access mode"},
  };
  for (const Case& c : cases) {
    Launcher l;
    l.ctx.access.controller_ids = {"123456789"};
    {
      std::lock_guard lock(l.ctx.state->mutex);
      apply_access_settings(l.ctx.state->state, l.ctx.access, l.ctx.data_dir);
    }
    const AccessConfig before = l.ctx.access;
    const LauncherState shown = l.state();
    l.settings.fail_put = c.fail_save;
    auto r = l.run(c.action);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error().message(), c.error);
    EXPECT_EQ(l.ctx.access, before) << c.error;  // automatic acceptance keeps the old rules
    EXPECT_EQ(l.state(), shown) << c.error;
  }
}

TEST(SettingsActions, RecordingFolder) {
  Launcher l;
  Action relative = act("recording_folder");
  relative.notes = "recordings";
  auto r = l.run(relative);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Choose an absolute recording folder");

  Action chosen = act("recording_folder");
  chosen.notes = l.dir.path().string();
  l.settings.fail_put = true;
  auto failed = l.run(chosen);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "Cannot save access mode");
  EXPECT_TRUE(l.ctx.access.recording_directory.empty());

  l.settings.fail_put = false;
  ASSERT_TRUE(l.run(chosen));
  EXPECT_EQ(l.ctx.access.recording_directory, l.dir.path().string());
  EXPECT_EQ(l.state().recording_directory, l.dir.path().string());
  EXPECT_EQ(l.state().status, "Recording folder selected");
  EXPECT_EQ(l.settings.values["recording.directory"], l.dir.path().string());
}

TEST(SettingsActions, PlayRecording) {
  Launcher l;
  const fs::path folder = l.dir.path() / "recordings";
  fs::create_directories(folder);
  testing::write_file(folder / "done.avi", std::string("RIFF\x04\0\0\0AVI ", 12));
  testing::write_file(l.dir.path() / "outside.avi", std::string("RIFF\x04\0\0\0AVI ", 12));
  Action play = act("play_recording");
  play.notes = (folder / "done.avi").string();

  l.ctx.online = false;
  auto signed_out = l.run(play);
  ASSERT_FALSE(signed_out);
  EXPECT_EQ(signed_out.error().message(), "Sign in to view recordings");
  EXPECT_TRUE(l.opened.empty());

  l.ctx.online = true;
  Action outside = play;
  outside.notes = (l.dir.path() / "outside.avi").string();
  EXPECT_FALSE(l.run(outside));
  EXPECT_TRUE(l.opened.empty());

  ASSERT_TRUE(l.run(play));
  EXPECT_EQ(l.opened, std::vector<fs::path>{fs::canonical(folder / "done.avi")});
  EXPECT_EQ(l.state().status, "Recording opened in your video player");
}

TEST(LocalActions, RefreshAloneAndAFailingStore) {
  Launcher l;
  ASSERT_TRUE(l.run(act("refresh")));
  EXPECT_EQ(l.state().revision, 1u);
  EXPECT_EQ(l.state().last_connection, "Last connection: None yet");
  EXPECT_FALSE(run_local_action(l.ctx, act("connect")).has_value());
  EXPECT_FALSE(run_local_action(l.ctx, act("Refresh")).has_value());

  // The handler's effect stays; the refresh reports the database's error.
  fs::create_directories(l.ctx.store.db_path.parent_path());
  testing::write_file(l.ctx.store.db_path, std::string(4096, 'x'));
  auto r = l.run(act("copy_id", "123456789"));
  EXPECT_FALSE(r);
  EXPECT_EQ(l.state().clipboard_status, "Remote ID copied to clipboard");
  EXPECT_EQ(l.state().revision, 1u);
}

}  // namespace
}  // namespace telvo::launcher
