/*
 * Checks how saved devices are added, edited, deleted, searched and listed. The devices table
 * holds only what the user saved, while the session summary in a listing comes from the history
 * table, matched by device ID. Tests therefore write history separately, through begin_history or
 * raw SQL, and read the combined result from list_devices. Limits on name and notes are tested on
 * the save path, and a race covers sessions that save the same device at once.
 */
#include "connections/store/saved_devices.h"

#include "connections/store/history.h"
#include "connections/store/tests/support/race.h"
#include "connections/store/tests/support/sql.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

namespace telvo::sqlite {
namespace {

using telvo::testing::exec_sql;
using telvo::testing::query_value;
using telvo::testing::race;
using telvo::testing::TempDir;

// Must be given valid ID text, since a failed parse is not handled.
connections::DeviceId id(const char* text) { return *connections::parse_device_id(text); }

class SavedDevicesTest : public ::testing::Test {
protected:
  TempDir dir;
  // Has to stay below dir: members are initialized in order of declaration, and this one uses the
  // folder's path.
  LocalStore store = LocalStore::create(dir.path());

  // ASSERT_TRUE leaves only this helper when it fails; the calling test goes on.
  void add(const char* device, const std::string& name) {
    auto r = save_device(store, id(device), name, "", SaveMode::Add);
    ASSERT_TRUE(r) << r.error().chain_text();
  }
  // Returns the IDs in listing order, so comparisons check the order too. The check is an EXPECT
  // followed by an if, because GoogleTest's ASSERT macros cannot be used in a function that
  // returns a value.
  std::vector<std::string> listed(const std::string& search) {
    auto devices = list_devices(store, search);
    EXPECT_TRUE(devices) << devices.error().chain_text();
    std::vector<std::string> ids;
    if (devices) {
      for (const auto& d : *devices) ids.push_back(d.device_id.text());
    }
    return ids;
  }
};

TEST_F(SavedDevicesTest, SearchByNameAndById) {
  const char* lab = "7ZZZZZZZZZZZZZZZZZZZZZZZZZ*";
  add(lab, "My ABC laptop");
  add("123456789", "Front-desk");
  add("223456789", "ÉCOLE Ünïcode");
  // A search is trimmed, and a blank one lists everything. Case is ignored beyond ASCII, so
  // "école" finds "ÉCOLE". An ID is matched in compact form: "2234 56" becomes 223456, the start
  // of 223456789. For "-" that form is empty and must not be allowed to match every ID. Without
  // sessions, devices are listed by ID.
  struct Case {
    std::string search;
    std::vector<std::string> ids;
  } cases[] = {
      {"", {"123456789", "223456789", lab}},
      {"   ", {"123456789", "223456789", lab}},
      {"abc", {lab}},
      {"  ABC\t", {lab}},
      {"7ZZZZ-ZZZZZ", {lab}},
      {"7zzzz-zzzzz", {lab}},
      {"-", {"123456789"}},  // a hyphen in a name; its compact form is empty
      {"école", {"223456789"}},
      {"ünï", {"223456789"}},
      {"2234 56", {"223456789"}},
      {"notes", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(listed(c.search), c.ids) << "search \"" << c.search << "\"";
}

TEST_F(SavedDevicesTest, LatestSessionSummaryAndOrder) {
  add("123456789", "a");
  add("223456789", "b");
  add("323456789", "c");
  add("423456789", "d");
  // The values rely on the column order of the history table, so a new column there means changing
  // these rows. The two devices with sessions share the latest start time 200. The last row
  // belongs to a device that is not saved.
  exec_sql(store.db_path,
           "INSERT INTO history VALUES('00000000000000000000000010*','323456789','','',100,160,60,'old',0,'outgoing','completed','x');"
           "INSERT INTO history VALUES('000000000000000000000000000','323456789','','',200,NULL,NULL,'',1,'outgoing','active','');"
           "INSERT INTO history VALUES('7ZZZZZZZZZZZZZZZZZZZZZZZZZ*','423456789','','',200,210,10,'latest',0,'incoming','failed','y');"
           "INSERT INTO history VALUES('0000000000000000000000000G0','523456789','','',900,NULL,NULL,'',0,'incoming','active','');");
  auto devices = list_devices(store, "");
  ASSERT_TRUE(devices) << devices.error().chain_text();
  // Device 523456789 has the newest session, at 900, but no saved entry, so it is not listed.
  ASSERT_EQ(devices->size(), 4u);
  // Equal last-session times order by ID; devices without sessions come last.
  EXPECT_EQ((*devices)[0].device_id.text(), "323456789");
  EXPECT_EQ((*devices)[1].device_id.text(), "423456789");
  EXPECT_EQ((*devices)[2].device_id.text(), "123456789");
  EXPECT_EQ((*devices)[3].device_id.text(), "223456789");
  const auto& c = (*devices)[0];
  // The summary is taken from the session at 200. Nothing may leak in from the one at 100, such as
  // its end time 160, its duration 60 or its comment "old".
  EXPECT_EQ(library::unix_seconds(*c.last_connected_at), 200);
  EXPECT_FALSE(c.last_disconnected_at);  // the latest session is the active one
  EXPECT_FALSE(c.last_session_duration_seconds);
  EXPECT_EQ(c.latest_comment, "");
  // The count covers both sessions, not just the latest.
  EXPECT_EQ(c.total_connection_count, 2u);
  const auto& d = (*devices)[1];
  EXPECT_EQ(d.latest_comment, "latest");
  EXPECT_EQ(d.last_session_duration_seconds, 10u);
  EXPECT_EQ(library::unix_seconds(*d.last_disconnected_at), 210);
  const auto& none = (*devices)[3];
  EXPECT_FALSE(none.last_connected_at);
  EXPECT_EQ(none.total_connection_count, 0u);
}

TEST_F(SavedDevicesTest, NameAndNotesLimits) {
  const std::string name_error = "Name is required and must be at most 256 bytes";
  // Limits are in bytes: 200 times "é" is 400 bytes in UTF-8 and too long, though it is under 256
  // characters. The ideographic space U+3000 counts as blank like a tab. When name and notes are
  // both too long, the name is reported.
  struct Case {
    std::string name;
    std::string notes;
    std::string error;  // empty: accepted
  } cases[] = {
      {std::string(256, 'n'), "", ""},
      {std::string(257, 'n'), "", name_error},
      {"  " + std::string(252, 'n') + "  ", "", ""},  // 256 bytes with its spaces
      {[] {
         std::string s;
         for (int i = 0; i < 200; ++i) s += "é";
         return s;
       }(),
       "", name_error},
      {"   ", "", name_error},
      {"", "", name_error},
      {"\u3000\t", "", name_error},
      {"ok", std::string(16384, 'n'), ""},
      {"ok", std::string(16385, 'n'), "Notes are too long"},
      {std::string(257, 'n'), std::string(16385, 'n'), name_error},
  };
  // Gives each case its own nine-digit ID, starting at 100000001. With a shared ID the second
  // accepted case would fail as a duplicate.
  int n = 100000000;
  for (const auto& c : cases) {
    auto device = connections::parse_device_id(std::to_string(++n));
    auto r = save_device(store, *device, c.name, c.notes, SaveMode::Add);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.name.size() << ": " << r.error().message();
    } else {
      ASSERT_FALSE(r) << c.name.size();
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
}

// Uses a separate suite name because GoogleTest does not allow TEST and TEST_F in the same suite.
TEST(SavedDevicesLimitsTest, RefusedSaveDoesNotOpenTheStore) {
  TempDir dir;
  auto store = LocalStore::create(dir.path());
  // The empty name is refused before any file access, so a rejected save leaves no data folder
  // behind.
  EXPECT_FALSE(save_device(store, id("123456789"), "", "", SaveMode::Add));
  EXPECT_FALSE(std::filesystem::exists(dir / "data"));
}

TEST_F(SavedDevicesTest, AddEditDelete) {
  auto r = save_device(store, id("123456789"), "  Office PC  ", " n ", SaveMode::Add);
  ASSERT_TRUE(r) << r.error().chain_text();
  // Outer spaces are removed from both fields before they are stored.
  EXPECT_EQ(query_value(store.db_path, "SELECT display_name||'|'||notes FROM devices"), "Office PC|n");
  EXPECT_EQ(save_device(store, id("123456789"), "x", "", SaveMode::Add).error().message(),
            "Device ID already exists; edit the saved entry");
  // A known old time makes the effect of the edit visible: created_at must still be 5 afterwards,
  // while updated_at moves to the current time.
  exec_sql(store.db_path, "UPDATE devices SET created_at=5,updated_at=5");
  ASSERT_TRUE(save_device(store, id("123456789"), "Renamed", "new", SaveMode::Edit));
  EXPECT_EQ(query_value(store.db_path, "SELECT display_name||'|'||notes||'|'||created_at FROM devices"),
            "Renamed|new|5");
  EXPECT_NE(query_value(store.db_path, "SELECT updated_at FROM devices"), "5");

  auto begun = begin_history(store, id("123456789"), library::SessionDirection::Outgoing, "", "");
  ASSERT_TRUE(begun);
  // Deleting works while the device has an active session, and the history row is not removed with
  // it.
  ASSERT_TRUE(delete_device(store, id("123456789")));
  EXPECT_TRUE(listed("").empty());
  // Remaining history is not enough for an edit; a saved entry must exist.
  EXPECT_EQ(save_device(store, id("123456789"), "x", "", SaveMode::Edit).error().message(),
            "Saved device no longer exists");
  ASSERT_TRUE(delete_device(store, id("223456789")));  // not saved: no failure
  // The history stayed and counts again once the device is saved again.
  add("123456789", "Again");
  auto devices = list_devices(store, "");
  ASSERT_TRUE(devices);
  EXPECT_EQ((*devices)[0].total_connection_count, 1u);
}

TEST_F(SavedDevicesTest, RacingSessionsThatSaveTheSameDeviceAllSucceed) {
  ASSERT_TRUE(list_devices(store, ""));  // the file exists before the race
  const auto device = id("123456789");
  constexpr int kProcesses = 6;
  // All callers may find the device missing at the same moment. Those that lose the race must
  // still report success and not the duplicate error a plain add would give.
  auto codes =
      race(kProcesses, [&] { return ensure_saved_device(store, device, default_device_name(device)).has_value(); });
  EXPECT_EQ(codes, std::vector<int>(kProcesses, 0));
  // The default name contains the ID in its grouped display form.
  EXPECT_EQ(query_value(store.db_path, "SELECT display_name FROM devices"), "Device 123-456-789");
  // Saving an already saved device is a no-op.
  ASSERT_TRUE(ensure_saved_device(store, device, "Other"));
  // The name "Other" is ignored, so a new session cannot overwrite a name that is already saved.
  EXPECT_EQ(query_value(store.db_path, "SELECT display_name FROM devices"), "Device 123-456-789");
}

}  // namespace
}  // namespace telvo::sqlite
