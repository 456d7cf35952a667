/*
 * Opens the local SQLite store in the states a data folder can be in: empty, holding an older or
 * newer schema, or holding a legacy JSON library. LocalStore::create only works out the path; the
 * first call that needs data opens the file, brings the schema up to date and imports the legacy
 * files. A marker row in settings records that the import is done, and several tests check when it
 * is written and what it prevents. The last tests let several openers compete for the same file.
 */
#include "connections/store/local_store.h"

#include "connections/store/history.h"
#include "connections/store/legacy_library.h"
#include "connections/store/saved_devices.h"
#include "connections/store/settings.h"
#include "connections/store/tests/support/race.h"
#include "connections/store/tests/support/sql.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace telvo::sqlite {
namespace {

namespace fs = std::filesystem;
using telvo::testing::exec_sql;
using telvo::testing::query_rows;
using telvo::testing::query_value;
using telvo::testing::race;
using telvo::testing::read_file;
using telvo::testing::TempDir;
using telvo::testing::write_file;

const char* kLab = "7ZZZZZZZZZZZZZZZZZZZZZZZZZ*";
// Dereferences the parse result without a check, so pass only valid ID text.
connections::DeviceId id(const char* text) { return *connections::parse_device_id(text); }

// Wraps content in the envelope with a schema version that the legacy files use.
std::string versioned(const std::string& content) { return R"({"schemaVersion":1,"content":)" + content + "}"; }

// Builds one finished record without an end time. The device named inside the record is
// independent of the file it is written to, which the failed import test uses to create a
// mismatch. Arguments are pasted in unescaped, so they must not contain quotes or backslashes.
std::string legacy_history(const std::string& history_id, const std::string& device, const std::string& at) {
  return R"({"historyId":")" + history_id + R"(","deviceId":")" + device + R"(","connectedAt":")" + at +
         R"(","disconnectedAt":null,"comment":"c","direction":"OUTGOING","status":"completed","disconnectReason":"session_closed"})";
}

// A legacy library with one saved device (created at a fractional second)
// and history for it and for a device that is not in the index.
void write_legacy_library(const fs::path& data_dir) {
  // The legacy files live in the same data folder as telvo.db.
  const fs::path legacy = data_dir / "data";
  fs::create_directories(legacy / "history");
  // The creation time 08:05:09.75 must end up as 1709280309: midnight of 2024-03-01 is 1709251200,
  // and 8 hours, 5 minutes and 9 seconds add 29109.
  write_file(legacy / "library.json",
             versioned(R"({"devices":{"123456789":{"deviceId":"123456789","displayName":"Desk","notes":"n",)"
                       R"("createdAt":"2024-03-01T08:05:09.75Z","updatedAt":"2024-03-01T08:05:10Z",)"
                       R"("latestComment":"","totalConnectionCount":1}}})"));
  write_file(legacy / "history/123456789.json",
             versioned("[" + legacy_history("00000000000000000000000010*", "123456789", "2024-03-01T08:05:09Z") + "]"));
  // Takes the path from the library function, so the test does not have to know how an ID with a
  // '*' maps to a file name.
  write_file(library::history_path(legacy, id(kLab)),
             versioned("[" + legacy_history("000000000000000000000000000", kLab, "2024-03-02T08:05:09Z") + "]"));
}

// Reads the database with the sqlite3 command line tool, which must be on the PATH. The statement
// is placed between single quotes for the shell, so it must not contain any itself. Error output
// is merged into the result and shows up in a failed comparison.
std::string sqlite3_cli(const fs::path& db, const char* sql) {
  std::string command = "sqlite3 '" + db.string() + "' '" + sql + "' 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return "<popen failed>";
  std::string out;
  // A longer output line arrives in several pieces of up to 255 characters, which are joined again
  // in out.
  char buf[256];
  while (std::fgets(buf, sizeof buf, pipe) != nullptr) out += buf;
  ::pclose(pipe);
  return out;
}

TEST(LocalStoreTest, FirstOpenCreatesTheSchemaAndTheMarker) {
  TempDir dir;
  auto store = LocalStore::create(dir.path());
  EXPECT_EQ(store.db_path, dir / "data/telvo.db");
  EXPECT_FALSE(fs::exists(dir / "data"));  // creating the value touches nothing
  // The first call that needs data; it creates the folder, the file and the schema.
  auto devices = list_devices(store, "");
  ASSERT_TRUE(devices) << devices.error().chain_text();
  EXPECT_TRUE(devices->empty());
  // The tool ends its output with a newline, unlike query_value in the other tests.
  EXPECT_EQ(sqlite3_cli(store.db_path, "PRAGMA user_version"), "2\n");
  // The complete list of schema objects, so a new table or index has to be added here. SQLite
  // creates the sqlite_autoindex entries itself for primary key or unique constraints.
  EXPECT_EQ(query_rows(store.db_path, "SELECT type||':'||name FROM sqlite_master ORDER BY name"),
            (std::vector<std::string>{"table:devices", "table:history", "index:history_device_time",
                                      "table:report_queue", "table:settings", "index:sqlite_autoindex_devices_1",
                                      "index:sqlite_autoindex_history_1", "index:sqlite_autoindex_report_queue_1",
                                      "index:sqlite_autoindex_settings_1"}));
  // The marker is written even when there was nothing to import, so legacy files that appear later
  // are ignored.
  EXPECT_EQ(query_value(store.db_path, "SELECT value FROM settings WHERE key='migration.legacy_json'"), "complete");
  // WAL mode is recorded in the database file, so a new connection would report "wal" here if the
  // store had switched to it.
  EXPECT_EQ(query_value(store.db_path, "PRAGMA journal_mode"), "delete");
}

TEST(LocalStoreTest, VersionOneFileIsMigratedWithItsRows) {
  TempDir dir;
  auto store = LocalStore::create(dir.path());
  // SQLite creates a missing file but not a missing folder, and the store has not been opened yet.
  fs::create_directories(dir / "data");
  exec_sql(store.db_path, read_file(fs::path(TELVO_TEST_DATA_DIR) / "store/version1.sql"));
  auto history = list_history(store, id("123456789"));
  ASSERT_TRUE(history) << history.error().chain_text();
  ASSERT_EQ(history->size(), 2u);
  EXPECT_EQ((*history)[0].history_id, "000000000000000000000000000");
  EXPECT_EQ((*history)[1].comment, "fine");
  EXPECT_EQ((*history)[1].duration_seconds, 3600u);
  // Version one rows get empty strings in the account columns. In SQL, joining with NULL gives
  // NULL, so the result "/" proves that neither column is NULL.
  EXPECT_EQ(query_rows(store.db_path, "SELECT account_name||'/'||account_email FROM history"),
            (std::vector<std::string>{"/", "/"}));
  EXPECT_EQ(query_value(store.db_path, "PRAGMA user_version"), "2");
  auto devices = list_devices(store, "");
  ASSERT_TRUE(devices);
  ASSERT_EQ(devices->size(), 1u);
  EXPECT_EQ((*devices)[0].notes, "old notes");
  // Matches the two history rows listed above for this device.
  EXPECT_EQ((*devices)[0].total_connection_count, 2u);
}

TEST(LocalStoreTest, NewerSchemaIsRefusedAndLeftUntouched) {
  TempDir dir;
  auto store = LocalStore::create(dir.path());
  fs::create_directories(dir / "data");
  // One version above the 2 that this code writes.
  exec_sql(store.db_path, "CREATE TABLE future (x);PRAGMA user_version=3;");
  // Comparing the file byte for byte also catches a change to its header, which a query on the
  // tables would not show.
  const std::string before = read_file(store.db_path);
  const std::string message = "Unsupported local database schema; refusing to overwrite";
  // Reads, writes, settings and recovery are each tried, because every one of these entry points
  // has to refuse before it touches the file.
  EXPECT_EQ(list_devices(store, "").error().message(), message);
  EXPECT_EQ(save_device(store, id("123456789"), "n", "", SaveMode::Add).error().message(), message);
  EXPECT_EQ(get_setting(store, "k").error().message(), message);
  EXPECT_EQ(recover_interrupted(store).error().message(), message);
  EXPECT_EQ(read_file(store.db_path), before);
  EXPECT_EQ(query_rows(store.db_path, "SELECT name FROM sqlite_master"), std::vector<std::string>{"future"});
}

TEST(LocalStoreTest, ReportQueueTableIsAddedToAVersionTwoFile) {
  TempDir dir;
  auto store = LocalStore::create(dir.path());
  ASSERT_TRUE(list_devices(store, ""));
  // Dropping the table leaves user_version at 2. The table must therefore be created when a
  // version two file is opened, not only during the step from version one.
  exec_sql(store.db_path, "DROP TABLE report_queue;");
  ASSERT_TRUE(count_report_queue(store));
  EXPECT_EQ(query_value(store.db_path, "SELECT COUNT(*) FROM sqlite_master WHERE name='report_queue'"), "1");
}

TEST(LocalStoreTest, ImportsTheLegacyLibraryOnce) {
  TempDir dir;
  write_legacy_library(dir.path());
  auto store = LocalStore::create(dir.path());
  auto devices = list_devices(store, "");
  ASSERT_TRUE(devices) << devices.error().chain_text();
  ASSERT_EQ(devices->size(), 1u);
  EXPECT_EQ((*devices)[0].total_connection_count, 1u);
  // The fraction of a second is dropped.
  EXPECT_EQ(query_value(store.db_path, "SELECT created_at FROM devices"), "1709280309");
  // History of a device that is not in the index is imported too.
  auto lab = list_history(store, id(kLab));
  ASSERT_TRUE(lab);
  EXPECT_EQ(lab->size(), 1u);
  // Later changes of the legacy files are never read again.
  fs::remove(dir / "data/library.json");
  // Text that cannot be parsed would make a second import fail, so the successful listing proves
  // that the file was not read.
  write_file(dir / "data/library.json", "not json");
  EXPECT_TRUE(list_devices(store, ""));
  EXPECT_TRUE(fs::exists(dir / "data/history/123456789.json"));  // the legacy files stay
}

TEST(LocalStoreTest, AnyMarkerValueStopsTheImport) {
  TempDir dir;
  auto store = LocalStore::create(dir.path());
  fs::create_directories(dir / "data");
  // Builds a file with no version set and only the settings table. The open still has to add the
  // other tables around it, and the marker row counts by being there, whatever its value.
  exec_sql(store.db_path, "CREATE TABLE settings (key TEXT PRIMARY KEY NOT NULL,value TEXT NOT NULL);"
                          "INSERT INTO settings VALUES('migration.legacy_json','');");
  write_legacy_library(dir.path());
  auto devices = list_devices(store, "");
  ASSERT_TRUE(devices) << devices.error().chain_text();
  EXPECT_TRUE(devices->empty());
}

TEST(LocalStoreTest, FailedImportLeavesNoRowsAndIsRetried) {
  TempDir dir;
  write_legacy_library(dir.path());
  // One record filed under another device's history.
  const fs::path lab = library::history_path(dir / "data", id(kLab));
  // Kept so that the file can be repaired for the second attempt.
  const std::string good = read_file(lab);
  // The file belongs to kLab but its record names 123456789.
  write_file(lab, versioned("[" + legacy_history("000000000000000000000000000", "123456789", "2024-03-02T08:05:09Z") +
                            "]"));
  auto store = LocalStore::create(dir.path());
  auto failed = list_devices(store, "");
  ASSERT_FALSE(failed);
  // Searches the whole chain, since the reason may be a cause beneath a more general message.
  EXPECT_NE(failed.error().chain_text().find("History contains a mismatched Device ID"), std::string::npos)
      << failed.error().chain_text();
  // The saved device itself was valid, yet it is missing too: the import is all or nothing. The
  // counts also show that the tables stay in place while their rows are undone.
  EXPECT_EQ(query_value(store.db_path, "SELECT COUNT(*) FROM devices"), "0");
  EXPECT_EQ(query_value(store.db_path, "SELECT COUNT(*) FROM history"), "0");
  // Without a marker the next open tries the import again.
  EXPECT_EQ(query_value(store.db_path, "SELECT COUNT(*) FROM settings"), "0");

  write_file(lab, good);
  // The same store value is used again, so a retry needs no new LocalStore.
  auto devices = list_devices(store, "");
  ASSERT_TRUE(devices) << devices.error().chain_text();
  EXPECT_EQ(devices->size(), 1u);
  // One row for each device, with nothing left over from the first attempt.
  EXPECT_EQ(query_value(store.db_path, "SELECT COUNT(*) FROM history"), "2");
}

TEST(LocalStoreTest, DurationBeyondTheColumnIsImportedAsNone) {
  // The first value is 2^63, one more than the largest signed 64-bit integer an SQLite column can
  // hold. The second is 2^64-1, the largest unsigned 64-bit value.
  for (const char* duration : {"9223372036854775808", "18446744073709551615"}) {
    TempDir dir;
    write_legacy_library(dir.path());
    const fs::path lab = library::history_path(dir / "data", id(kLab));
    // Replaces kLab's history with two records: one with the oversized duration and a normal one
    // of 10 seconds.
    write_file(lab, versioned(R"([{"historyId":"000000000000000000000000000","deviceId":")" + std::string(kLab) +
                              R"(","connectedAt":"2024-03-02T08:05:09Z","disconnectedAt":"2024-03-02T08:05:10Z",)"
                              R"("durationSeconds":)" + duration + R"(,"comment":"","direction":"OUTGOING",)"
                              R"("status":"completed","disconnectReason":""},)" +
                              R"({"historyId":"00000000000000000000000020V","deviceId":")" + std::string(kLab) +
                              R"(","connectedAt":"2024-03-01T08:05:09Z","disconnectedAt":"2024-03-01T08:05:19Z",)"
                              R"("durationSeconds":10,"comment":"","direction":"OUTGOING",)"
                              R"("status":"completed","disconnectReason":""}])"));
    {
      auto store = LocalStore::create(dir.path());
      auto devices = list_devices(store, "");
      ASSERT_TRUE(devices) << duration << ": " << devices.error().chain_text();
      EXPECT_EQ(devices->size(), 1u);
      // Two sessions of kLab and one of 123456789. The odd duration costs neither its own record
      // nor its neighbours.
      EXPECT_EQ(query_value(store.db_path, "SELECT COUNT(*) FROM history"), "3") << duration;
      // The value becomes NULL; it is neither cut down to the maximum nor wrapped to a negative
      // number.
      EXPECT_EQ(query_value(store.db_path, "SELECT COUNT(*) FROM history WHERE duration_seconds IS NULL AND "
                                           "history_id='000000000000000000000000000'"),
                "1")
          << duration;
      auto lab_history = list_history(store, id(kLab));
      ASSERT_TRUE(lab_history) << lab_history.error().chain_text();
      ASSERT_EQ(lab_history->size(), 2u);
      // The newest session comes first, so index 0 is the one from 2 March. Its start and end are
      // one second apart, yet the duration stays empty and is not worked out from them.
      EXPECT_FALSE((*lab_history)[0].duration_seconds);
      EXPECT_EQ((*lab_history)[1].duration_seconds, 10u);
    }
    // The next start opens the store as it is.
    auto again = LocalStore::create(dir.path());
    auto devices = list_devices(again, "");
    ASSERT_TRUE(devices) << devices.error().chain_text();
    EXPECT_EQ(query_value(again.db_path, "SELECT COUNT(*) FROM history"), "3");
  }
}

TEST(LocalStoreTest, BadRowsFailTheListing) {
  // Each statement damages the one row that begin_history wrote, and the listing must fail instead
  // of skipping it. Status and direction are stored in lower case, so other spellings are invalid
  // here. Index 4 is the zero-based position of connected_at in the row read. 253402300800 is the
  // first second of the year 10000, one past the accepted range.
  struct Case {
    const char* sql;
    std::string message;
  } cases[] = {
      {"UPDATE history SET status='Active'", "Invalid history status Active"},
      {"UPDATE history SET direction='OUTGOING'", "Invalid history direction OUTGOING"},
      {"UPDATE history SET device_id='12345678'", "Device ID must contain 26 identity characters and a check character"},
      {"UPDATE history SET connected_at='soon'", "Invalid column type Text at index 4, expected Integer"},
      {"UPDATE history SET connected_at=253402300800", "Unix time 253402300800 is outside the years -9999 to 9999"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    auto store = LocalStore::create(dir.path());
    auto begun = begin_history(store, id("123456789"), library::SessionDirection::Incoming, "", "");
    ASSERT_TRUE(begun) << begun.error().chain_text();
    exec_sql(store.db_path, c.sql);
    // No device filter is given, since a filter on 123456789 would miss the row whose device_id
    // was changed.
    auto listed = list_history(store, std::nullopt);
    ASSERT_FALSE(listed) << c.sql;
    EXPECT_EQ(listed.error().message(), c.message) << c.sql;
  }
}

TEST(LocalStoreTest, ConcurrentFirstOpensAllSucceed) {
  // The timing differs from run to run, so several rounds give a collision more chances to happen.
  for (int round = 0; round < 3; ++round) {
    TempDir dir;
    write_legacy_library(dir.path());
    auto store = LocalStore::create(dir.path());
    // Nothing has opened the store yet, so all four compete to create the schema and run the
    // import. race reports 0 for a call that returned true.
    auto codes = race(4, [&] { return open(store).has_value(); });
    EXPECT_EQ(codes, std::vector<int>(4, 0));
    // The legacy library holds two sessions, so a repeated import would show up here or as a
    // failed open.
    EXPECT_EQ(query_value(store.db_path, "SELECT COUNT(*) FROM history"), "2");
    // Reads without a WHERE clause, as the marker is the only setting a new store holds.
    EXPECT_EQ(query_value(store.db_path, "SELECT value FROM settings"), "complete");
  }
}

TEST(LocalStoreTest, ConcurrentMigrationsOfAVersionOneFileAllSucceed) {
  for (int round = 0; round < 3; ++round) {
    TempDir dir;
    auto store = LocalStore::create(dir.path());
    fs::create_directories(dir / "data");
    // The version one file is complete before the race, so the openers compete only for the
    // migration.
    exec_sql(store.db_path, read_file(fs::path(TELVO_TEST_DATA_DIR) / "store/version1.sql"));
    auto codes = race(4, [&] { return open(store).has_value(); });
    EXPECT_EQ(codes, std::vector<int>(4, 0));
    EXPECT_EQ(query_value(store.db_path, "PRAGMA user_version"), "2");
    // The two rows of the script survive, neither lost nor doubled.
    EXPECT_EQ(query_value(store.db_path, "SELECT COUNT(*) FROM history"), "2");
  }
}

}  // namespace
}  // namespace telvo::sqlite
