#include "client_cli/launcher/access.h"

#include "client_cli/launcher/client_log.h"
#include "connections/store/settings.h"
#include "client_cli/launcher/tests/support/fake_settings.h"
#include "support/test_support.h"

#include <gtest/gtest.h>


namespace telvo::launcher {
namespace {

namespace fs = std::filesystem;

using FakeTable = testing_support::FakeSettings;

const std::map<std::string, std::string, std::less<>> kDefaultTexts = {
    {"access.mode", "ask"},
    {"access.controller_ids", ""},
    {"access.record_auto_sessions", "false"},
    {"access.recording_fps", "2"},
    {"recording.directory", ""},
    {"network.listen_port", "9000"},
    {"permissions.disable_keyboard", "false"},
    {"permissions.disable_mouse", "false"},
    {"permissions.disable_clipboard", "false"},
    {"permissions.disable_files", "false"},
    {"session.lock_after_disconnect", "false"},
};

TEST(AccessSettings, WithoutRecordOrFileTheDefaultsAreLoadedAndStored) {
  testing::TempDir data;
  const AccessLoad loaded = load_access_settings(data.path());
  EXPECT_FALSE(loaded.read_error.has_value());
  EXPECT_EQ(loaded.config, AccessConfig{});
  EXPECT_EQ(loaded.config.listen_port, 9000);
  EXPECT_EQ(loaded.config.recording_fps, 2);
  const auto store = sqlite::LocalStore::create(data.path());
  for (const auto& [key, text] : kDefaultTexts) {
    auto stored = sqlite::get_setting(store, key);
    ASSERT_TRUE(stored) << key;
    EXPECT_EQ(*stored, std::optional<std::string>(text)) << key;
  }
}

TEST(AccessSettings, TheOlderFileIsImportedOnceAndKept) {
  testing::TempDir data;
  fs::create_directories(data.path() / "config");
  const fs::path file = data.path() / "config" / "access-mode.json";
  testing::write_file(file, R"({"mode":"accept_all","controllerIds":["123456789"],"recordAutoSessions":true,)"
                            R"("recordingFps":5,"recordingDirectory":"/srv/rec","listenPort":9100,)"
                            R"("hostPolicy":{"view_only":true,"disable_mouse":true},"lockAfterSession":true,)"
                            R"("unknown":[1,2]})");
  const AccessLoad first = load_access_settings(data.path());
  ASSERT_FALSE(first.read_error.has_value());
  AccessConfig expected;
  expected.mode = AccessMode::AcceptAll;
  expected.controller_ids = {"123456789"};
  expected.record_auto_sessions = true;
  expected.recording_fps = 5;
  expected.recording_directory = "/srv/rec";
  expected.listen_port = 9100;
  expected.host_policy = {.view_only = true, .disable_mouse = true};
  expected.lock_after_session = true;
  EXPECT_EQ(first.config, expected);
  EXPECT_TRUE(fs::exists(file));

  // From now on the table holds the record: a changed file is not read, and
  // the view-only flag, which has no key, is gone.
  testing::write_file(file, R"({"mode":"ask","controllerIds":[]})");
  const AccessLoad second = load_access_settings(data.path());
  expected.host_policy.view_only = false;
  EXPECT_EQ(second.config, expected);
  EXPECT_TRUE(fs::exists(file));
}

TEST(AccessSettings, AnUnusableOlderFileGivesTheStoredDefaults) {
  const char* files[] = {
      R"({"mode":"ask"})",                                      // no controllerIds
      R"({"controllerIds":[]})",                                // no mode
      R"({"mode":"ask","mode":"ask","controllerIds":[]})",      // repeated key
      R"({"mode":"sometimes","controllerIds":[]})",             // unknown mode
      R"({"mode":"ask","controllerIds":[1]})",                  // not strings
      R"({"mode":"ask","controllerIds":[],"listenPort":70000})",  // out of range
      R"({"mode":"ask","controllerIds":[],"hostPolicy":{"view_only":1}})",
      R"(["ask",[]])",
      "not json",
  };
  for (const char* text : files) {
    testing::TempDir data;
    fs::create_directories(data.path() / "config");
    testing::write_file(data.path() / "config" / "access-mode.json", text);
    FakeTable table;
    const AccessLoad loaded = load_access_settings(table, data.path());
    EXPECT_EQ(loaded.config, AccessConfig{}) << text;
    EXPECT_EQ(table.values, kDefaultTexts) << text;
  }
}

TEST(AccessSettings, AcceptListedLoadsAsAskAndIsRewritten) {
  testing::TempDir data;
  FakeTable table;
  table.values = {{"access.mode", "accept_listed"}, {"access.controller_ids", "123456789"}};
  const AccessLoad loaded = load_access_settings(table, data.path());
  EXPECT_EQ(loaded.config.mode, AccessMode::Ask);
  EXPECT_EQ(loaded.config.controller_ids, std::vector<std::string>{"123456789"});
  EXPECT_EQ(table.values["access.mode"], "ask");
  EXPECT_EQ(table.puts, 1);
}

TEST(AccessSettings, StoredValuesFallBackOneByOne) {
  struct Value {
    const char* key;
    const char* text;
    std::uint8_t fps;
    std::uint16_t port;
    bool keyboard;
  };
  const Value cases[] = {
      {"access.recording_fps", "3", 2, 9000, false},     {"access.recording_fps", "-5", 2, 9000, false},
      {"access.recording_fps", "+", 2, 9000, false},     {"access.recording_fps", "300", 2, 9000, false},
      {"access.recording_fps", "+10", 10, 9000, false},  {"access.recording_fps", "15", 15, 9000, false},
      {"network.listen_port", "0", 2, 9000, false},      {"network.listen_port", "65536", 2, 9000, false},
      {"network.listen_port", "abc", 2, 9000, false},    {"network.listen_port", "+8080", 2, 8080, false},
      {"network.listen_port", "8080 ", 2, 9000, false},  {"permissions.disable_keyboard", "TRUE", 2, 9000, false},
      {"permissions.disable_keyboard", "1", 2, 9000, false},
      {"permissions.disable_keyboard", "true", 2, 9000, true},
  };
  for (const Value& c : cases) {
    testing::TempDir data;
    FakeTable table;
    table.values = {{"access.mode", "accept_all"}, {"access.controller_ids", "123456789"}, {c.key, c.text}};
    const AccessLoad loaded = load_access_settings(table, data.path());
    EXPECT_EQ(loaded.config.recording_fps, c.fps) << c.key << "=" << c.text;
    EXPECT_EQ(loaded.config.listen_port, c.port) << c.key << "=" << c.text;
    EXPECT_EQ(loaded.config.host_policy.disable_keyboard, c.keyboard) << c.key << "=" << c.text;
    // The other fields are untouched by one bad value.
    EXPECT_EQ(loaded.config.mode, AccessMode::AcceptAll);
    EXPECT_EQ(loaded.config.controller_ids, std::vector<std::string>{"123456789"});
    EXPECT_EQ(table.puts, 0);
  }
}

TEST(AccessSettings, ABadIdListResetsOnlyModeAndList) {
  testing::TempDir data;
  FakeTable table;
  table.values = {{"access.mode", "accept_all"},
                  {"access.controller_ids", "12345678"},
                  {"access.recording_fps", "5"},
                  {"session.lock_after_disconnect", "true"}};
  const AccessLoad loaded = load_access_settings(table, data.path());
  EXPECT_EQ(loaded.config.mode, AccessMode::Ask);
  EXPECT_TRUE(loaded.config.controller_ids.empty());
  EXPECT_EQ(loaded.config.recording_fps, 5);
  EXPECT_TRUE(loaded.config.lock_after_session);
}

TEST(AccessSettings, AReadFailureKeepsTheTableAndPutsTheRestrictiveSetInForce) {
  for (const char* failing : kAccessKeys) {
    testing::TempDir data;
    FakeTable table;
    table.values = kDefaultTexts;
    table.values["access.mode"] = "accept_all";
    table.values["access.controller_ids"] = "123456789";
    const auto before = table.values;
    table.failing_keys = {failing};
    const AccessLoad loaded = load_access_settings(table, data.path());
    ASSERT_TRUE(loaded.read_error.has_value()) << failing;
    EXPECT_EQ(loaded.read_error->chain_text(), "Cannot read access settings: disk I/O error");
    EXPECT_EQ(loaded.config, restrictive_access_config()) << failing;
    EXPECT_EQ(loaded.config.mode, AccessMode::Ask);
    EXPECT_TRUE(loaded.config.controller_ids.empty());
    EXPECT_TRUE(loaded.config.host_policy.view_only);
    EXPECT_FALSE(loaded.config.record_auto_sessions);
    EXPECT_EQ(table.puts, 0) << failing;
    EXPECT_EQ(table.values, before) << failing;
    const std::string log = testing::read_file(client_log_path(data.path()));
    EXPECT_NE(log.find(" access_settings: Cannot read access settings: disk I/O error\n"), std::string::npos)
        << log;

    // The retry loads the stored record once the table answers again.
    table.failing_keys.clear();
    const AccessLoad retried = load_access_settings(table, data.path());
    EXPECT_FALSE(retried.read_error.has_value());
    EXPECT_EQ(retried.config.mode, AccessMode::AcceptAll);
  }
}

TEST(AccessSettings, AnUnreadableDatabaseIsNeitherImportedOverNorChanged) {
  testing::TempDir data;
  fs::create_directories(data.path() / "config");
  testing::write_file(data.path() / "config" / "access-mode.json", R"({"mode":"accept_all","controllerIds":[]})");
  const auto store = sqlite::LocalStore::create(data.path());
  fs::create_directories(store.db_path.parent_path());
  const std::string garbage(4096, 'x');
  testing::write_file(store.db_path, garbage);

  const AccessLoad loaded = load_access_settings(data.path());
  ASSERT_TRUE(loaded.read_error.has_value());
  EXPECT_EQ(loaded.config, restrictive_access_config());
  EXPECT_EQ(testing::read_file(store.db_path), garbage);
}

TEST(AccessSettings, AFailedSaveKeepsTheOldSettingsInForce) {
  FakeTable table;
  AccessConfig current;
  current.controller_ids = {"123456789"};
  AccessConfig next = current;
  next.mode = AccessMode::AcceptAll;
  table.fail_put = true;
  auto failed = commit_access_settings(table, current, next);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().chain_text(), "Cannot save access mode: database is locked");
  EXPECT_EQ(current.mode, AccessMode::Ask);
  EXPECT_TRUE(table.values.empty());

  table.fail_put = false;
  ASSERT_TRUE(commit_access_settings(table, current, next));
  EXPECT_EQ(current, next);
  EXPECT_EQ(table.values["access.mode"], "accept_all");
  EXPECT_EQ(table.values["access.controller_ids"], "123456789");
}

TEST(AccessSettings, SavingWritesElevenTextsInOneCall) {
  AccessConfig c;
  c.mode = AccessMode::AcceptAll;
  c.controller_ids = {"123456789", "234567891"};
  c.record_auto_sessions = true;
  c.recording_fps = 15;
  c.recording_directory = "/srv/rec";
  c.listen_port = 443;
  c.host_policy = {.view_only = true, .disable_keyboard = true, .disable_files = true};
  c.lock_after_session = true;
  const auto pairs = access_settings_pairs(c);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"access.mode", "accept_all"},
      {"access.controller_ids", "123456789\n234567891"},
      {"access.record_auto_sessions", "true"},
      {"access.recording_fps", "15"},
      {"recording.directory", "/srv/rec"},
      {"network.listen_port", "443"},
      {"permissions.disable_keyboard", "true"},
      {"permissions.disable_mouse", "false"},
      {"permissions.disable_clipboard", "false"},
      {"permissions.disable_files", "true"},
      {"session.lock_after_disconnect", "true"},
  };
  EXPECT_EQ(pairs, expected);

  // Through the real table and back.
  testing::TempDir data;
  ASSERT_TRUE(save_access_settings(c, data.path()));
  const AccessLoad loaded = load_access_settings(data.path());
  AccessConfig without_view_only = c;
  without_view_only.host_policy.view_only = false;
  EXPECT_EQ(loaded.config, without_view_only);
}

TEST(ControllerIds, ParseByTheTable) {
  struct Case {
    const char* mode;
    const char* list;
    AccessMode expected_mode;
    std::vector<std::string> ids;
    const char* error;  // outermost message, or nullptr
  };
  const Case cases[] = {
      {"accept_all", "", AccessMode::AcceptAll, {}, nullptr},
      {"ask", "123-456-789; 234567891,123456789", AccessMode::Ask, {"123456789", "234567891"}, nullptr},
      {"accept_listed", "\n 345678912 \t 123456789\u3000", AccessMode::Ask, {"123456789", "345678912"}, nullptr},
      {"ACCEPT_ALL", "", AccessMode::Ask, {}, nullptr},
      {"ask", "012345678", AccessMode::Ask, {}, "Invalid Controller ID"},
      {"ask", "12345678", AccessMode::Ask, {}, "Invalid Controller ID"},
      {"ask", "1234567890", AccessMode::Ask, {}, "Invalid Controller ID"},
      {"ask", "12345678x", AccessMode::Ask, {}, "Invalid Controller ID"},
      {"ask", "7ZZZZZZZZZZZZZZZZZZZZZZZZZ*", AccessMode::Ask, {}, "Controller IDs must contain nine digits"},
  };
  for (const Case& c : cases) {
    auto parsed = parse_controller_ids(c.mode, c.list);
    if (c.error) {
      ASSERT_FALSE(parsed) << c.list;
      EXPECT_EQ(parsed.error().message(), c.error) << c.list;
      continue;
    }
    ASSERT_TRUE(parsed) << c.list << ": " << parsed.error().chain_text();
    EXPECT_EQ(parsed->mode, c.expected_mode) << c.mode;
    EXPECT_EQ(parsed->controller_ids, c.ids) << c.list;
    EXPECT_EQ(parsed->listen_port, 9000);
    EXPECT_EQ(parsed->recording_fps, 2);
  }
  // The reader's own error is the cause.
  auto bad = parse_controller_ids("ask", "12345678x");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().has_causes());
}

TEST(AccessSetters, ChecksAndMessages) {
  AccessConfig base;
  base.host_policy.view_only = true;
  base.controller_ids = {"123456789"};

  auto fps = set_recording(base, true, 3);
  ASSERT_FALSE(fps);
  EXPECT_EQ(fps.error().message(), "Choose a valid frame rate");
  for (std::uint8_t ok : {1, 2, 5, 10, 15}) {
    auto r = set_recording(base, true, ok);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->recording_fps, ok);
    EXPECT_TRUE(r->record_auto_sessions);
  }

  auto port = set_network_permissions(base, 0, true, true, true, false);
  ASSERT_FALSE(port);
  EXPECT_EQ(port.error().message(), "Connection port must be between 1 and 65535");
  auto net = set_network_permissions(base, 9100, false, true, false, true);
  ASSERT_TRUE(net);
  EXPECT_EQ(net->listen_port, 9100);
  EXPECT_TRUE(net->host_policy.disable_keyboard);
  EXPECT_TRUE(net->host_policy.disable_mouse);
  EXPECT_FALSE(net->host_policy.disable_clipboard);
  EXPECT_TRUE(net->host_policy.disable_files);
  EXPECT_TRUE(net->host_policy.view_only);  // kept
  EXPECT_TRUE(net->lock_after_session);

  auto ids = set_controller_ids(base, "accept_all", "234567891");
  ASSERT_TRUE(ids);
  EXPECT_EQ(ids->mode, AccessMode::AcceptAll);
  EXPECT_EQ(ids->controller_ids, std::vector<std::string>{"234567891"});
  EXPECT_TRUE(ids->host_policy.view_only);  // kept
  EXPECT_FALSE(set_controller_ids(base, "ask", "1"));

  testing::TempDir folder;
  testing::write_file(folder / "file.avi", "x");
  AccessConfig rec = base;
  auto relative = set_recording_directory(rec, "recordings");
  ASSERT_FALSE(relative);
  EXPECT_EQ(relative.error().message(), "Choose an absolute recording folder");
  auto file = set_recording_directory(rec, folder / "file.avi");
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().message(), "The recording folder is unavailable");
  auto missing = set_recording_directory(rec, folder / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "The recording folder is unavailable");
  EXPECT_TRUE(rec.recording_directory.empty());
  ASSERT_TRUE(set_recording_directory(rec, folder.path()));
  EXPECT_EQ(rec.recording_directory, folder.path().string());
}

TEST(AccessSettings, EffectiveRecordingFolder) {
  AccessConfig c;
  EXPECT_EQ(effective_recording_folder(c, "/data"), fs::path("/data/recordings"));
  c.recording_directory = "relative/rec";
  EXPECT_EQ(effective_recording_folder(c, "/data"), fs::path("/data/recordings"));
  c.recording_directory = "/srv/rec";
  EXPECT_EQ(effective_recording_folder(c, "/data"), fs::path("/srv/rec"));
  EXPECT_EQ(cannot_write_error(common::Error("No space left on device"), "/data/x.html").chain_text(),
            "Cannot write /data/x.html: No space left on device");
}

}  // namespace
}  // namespace telvo::launcher

namespace telvo::launcher {
namespace {

TEST(AccessHolder, RetriesEveryThirtySecondsUntilTheLoadSucceeds) {
  testing::TempDir data;
  FakeTable table;
  table.values = {{"access.mode", "accept_all"}};
  table.failing_keys = {"access.mode"};
  const auto t0 = AccessHolder::Clock::time_point{} + std::chrono::hours(1);
  AccessHolder holder;
  AccessConfig current;
  current.mode = AccessMode::AcceptAll;  // whatever was in force before
  holder.take(load_access_settings(table, data.path()), current, t0);
  EXPECT_TRUE(holder.waiting_for_reload());
  EXPECT_EQ(current, restrictive_access_config());

  EXPECT_FALSE(holder.reload_if_due(current, table, data.path(), t0 + std::chrono::seconds(29)));
  EXPECT_FALSE(holder.reload_if_due(current, table, data.path(), t0 + std::chrono::seconds(30)));  // still failing
  EXPECT_TRUE(holder.waiting_for_reload());
  EXPECT_EQ(current, restrictive_access_config());
  table.failing_keys.clear();
  EXPECT_FALSE(holder.reload_if_due(current, table, data.path(), t0 + std::chrono::seconds(59)));  // 30 s after the retry
  EXPECT_TRUE(holder.reload_if_due(current, table, data.path(), t0 + std::chrono::seconds(60)));
  EXPECT_FALSE(holder.waiting_for_reload());
  EXPECT_EQ(current.mode, AccessMode::AcceptAll);
  EXPECT_FALSE(holder.reload_if_due(current, table, data.path(), t0 + std::chrono::seconds(200)));
  EXPECT_EQ(table.puts, 0);
}

}  // namespace
}  // namespace telvo::launcher
