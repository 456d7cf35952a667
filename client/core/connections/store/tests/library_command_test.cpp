/*
 * Runs library commands through run_library_command on a temporary folder and compares the
 * returned JSON text or error message. Each test starts with its own folder, so state builds up
 * only inside one test, where later steps rely on what earlier ones saved. Some steps go around
 * the commands: raw SQL pins timestamps or checks the stored row, and the history functions create
 * a session for the commands to read. Invalid IDs are tested together with the absence of a data
 * folder, which shows that parsing comes before the store is opened.
 */
#include "connections/store/library_command.h"

#include "connections/store/history.h"
#include "connections/store/tests/support/sql.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

namespace telvo::main {
namespace {

using telvo::testing::exec_sql;
using telvo::testing::query_value;
using telvo::testing::TempDir;

// Canonical text of an ID with all 128 bits set. The 26 characters carry 5 bits each, 130 in
// total, so the first one may be at most 7. The final character is the check character.
const char* kLab = "7ZZZZZZZZZZZZZZZZZZZZZZZZZ*";
// The same ID in lower case and grouped by hyphens. Tests use it to prove that commands normalize
// their input.
const char* kLabDisplay = "7zzzz-zzzzz-zzzzz-zzzzz-zzzzz-z*";

// Each run overload wraps one kind of command in a LibraryCommand, so tests can pass the inner
// type directly. GoogleTest builds a new fixture object for each test, which gives each one an
// empty folder.
class LibraryCommandTest : public ::testing::Test {
protected:
  TempDir dir;
  common::Result<std::string> run(LibraryCommand::List c) { return run_library_command(dir.path(), {c}); }
  common::Result<std::string> run(LibraryCommand::Add c) { return run_library_command(dir.path(), {c}); }
  common::Result<std::string> run(LibraryCommand::Edit c) { return run_library_command(dir.path(), {c}); }
  common::Result<std::string> run(LibraryCommand::Remove c) { return run_library_command(dir.path(), {c}); }
  common::Result<std::string> run(LibraryCommand::History c) { return run_library_command(dir.path(), {c}); }
  common::Result<std::string> run(LibraryCommand::Comment c) { return run_library_command(dir.path(), {c}); }
};

// Exact output shared by add, edit, remove and comment, including the two-space indent and the
// final newline.
const std::string kSaved = "{\n  \"saved\": true\n}\n";

// Even a command that only reads creates the database file on its first run.
TEST_F(LibraryCommandTest, ListOnAFreshFolderPrintsAnEmptyArray) {
  auto out = run(LibraryCommand::List{""});
  ASSERT_TRUE(out) << out.error().chain_text();
  EXPECT_EQ(*out, "[]\n");
  EXPECT_TRUE(std::filesystem::exists(dir / "data/telvo.db"));
}

TEST_F(LibraryCommandTest, AddEditRemoveAndList) {
  auto added = run(LibraryCommand::Add{kLabDisplay, "Lab", ""});
  ASSERT_TRUE(added) << added.error().chain_text();
  EXPECT_EQ(*added, kSaved);
  // The display form went in and the canonical form is stored, so one device cannot be saved twice
  // under two spellings.
  EXPECT_EQ(query_value(dir / "data/telvo.db", "SELECT device_id FROM devices"), kLab);

  // Uses the other spelling of the ID on purpose: the duplicate must be found after normalization.
  auto again = run(LibraryCommand::Add{kLab, "Lab", ""});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "Device ID already exists; edit the saved entry");
  EXPECT_EQ(run(LibraryCommand::Edit{kLab, "Lab 2", "notes"}).value(), kSaved);
  ASSERT_TRUE(run(LibraryCommand::Add{"123-456-789", "Desk", ""}));

  // Replaces the real clock values so the whole JSON text can be compared. Second 0 prints as
  // 1970-01-01T00:00:00Z and second 1 as 1970-01-01T00:00:01Z.
  exec_sql(dir / "data/telvo.db", "UPDATE devices SET created_at=0,updated_at=1");
  // The search ignores case and matches the name "Lab 2", while "Desk" is left out.
  auto listed = run(LibraryCommand::List{"lab"});
  ASSERT_TRUE(listed) << listed.error().chain_text();
  EXPECT_EQ(*listed,
            "[\n"
            "  {\n"
            "    \"createdAt\": \"1970-01-01T00:00:00Z\",\n"
            "    \"deviceId\": \"7ZZZZZZZZZZZZZZZZZZZZZZZZZ*\",\n"
            "    \"displayName\": \"Lab 2\",\n"
            "    \"lastConnectedAt\": null,\n"
            "    \"lastDisconnectedAt\": null,\n"
            "    \"lastSessionDurationSeconds\": null,\n"
            "    \"latestComment\": \"\",\n"
            "    \"notes\": \"notes\",\n"
            "    \"totalConnectionCount\": 0,\n"
            "    \"updatedAt\": \"1970-01-01T00:00:01Z\"\n"
            "  }\n"
            "]\n");
  auto all = run(LibraryCommand::List{""});
  ASSERT_TRUE(all);
  // The remote ID was added as 123-456-789 and is printed without its hyphens.
  EXPECT_NE(all->find("123456789"), std::string::npos);

  EXPECT_EQ(run(LibraryCommand::Remove{kLab}).value(), kSaved);
  EXPECT_EQ(run(LibraryCommand::Remove{kLab}).value(), kSaved);  // not saved: confirmed too
  EXPECT_EQ(run(LibraryCommand::List{"lab"}).value(), "[]\n");
  // An edit never creates a row: once the device is removed it fails instead of saving it anew.
  auto edit = run(LibraryCommand::Edit{kLab, "x", ""});
  ASSERT_FALSE(edit);
  EXPECT_EQ(edit.error().message(), "Saved device no longer exists");
}

TEST_F(LibraryCommandTest, HistoryAndComment) {
  // Opens the same database the commands use, because both start from dir.path().
  const auto store = sqlite::LocalStore::create(dir.path());
  const auto lab = *connections::parse_device_id(kLab);
  // The result carries the history record and a lease. The lease is held until the session is
  // finalized and given up before the commands run.
  auto begun = sqlite::begin_history(store, lab, library::SessionDirection::Outgoing, "Ann", "ann@x.org");
  ASSERT_TRUE(begun) << begun.error().chain_text();
  const std::string hid = begun->history.history_id;
  ASSERT_TRUE(sqlite::finalize_history(store, lab, hid, 12, library::HistoryStatus::Completed, "session_closed"));
  begun->lease.reset();
  ASSERT_TRUE(run(LibraryCommand::Add{kLab, "Lab", ""}));
  ASSERT_TRUE(run(LibraryCommand::Remove{kLab}));  // history is retained

  // The device has no saved entry at this point, so a comment depends on the history row alone.
  EXPECT_EQ(run(LibraryCommand::Comment{kLabDisplay, hid, " all good "}).value(), kSaved);
  // The history ID exists but belongs to kLab. Device and history ID must match together,
  // otherwise a comment could land on another device's session.
  auto missing = run(LibraryCommand::Comment{"123456789", hid, "x"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "Session history not found");

  auto out = run(LibraryCommand::History{kLab});
  ASSERT_TRUE(out) << out.error().chain_text();
  const std::string& text = *out;
  // Members sorted by name; the comment was trimmed and is no longer pending.
  const char* order[] = {"accountEmail", "accountName", "comment", "commentPending", "connectedAt", "deviceId",
                         "direction", "disconnectReason", "disconnectedAt", "durationSeconds", "historyId", "status"};
  std::size_t pos = 0;
  // Each search starts where the previous key was found, so a key that comes too early is missed
  // and the test fails. The closing quote in the pattern keeps "comment" from matching
  // "commentPending". Sorting is by byte: "disconnectReason" precedes "disconnectedAt" because an
  // upper-case R is lower than e.
  for (const char* key : order) {
    auto found = text.find(std::string("\"") + key + "\": ", pos);
    ASSERT_NE(found, std::string::npos) << key << " in\n" << text;
    pos = found;
  }
  EXPECT_NE(text.find("\"comment\": \"all good\""), std::string::npos);
  EXPECT_NE(text.find("\"commentPending\": false"), std::string::npos);
  EXPECT_NE(text.find("\"direction\": \"OUTGOING\""), std::string::npos);
  EXPECT_NE(text.find("\"durationSeconds\": 12"), std::string::npos);
  EXPECT_NE(text.find("\"historyId\": \"" + hid + "\""), std::string::npos);
}

TEST_F(LibraryCommandTest, InvalidIdsFailBeforeTheStoreIsOpened) {
  // Length and characters are acceptable here; only the check character '~' is wrong. The cases
  // below change the first character to reach the other errors.
  const std::string bad = "00000000000000000000000010~";
  struct Case {
    common::Result<std::string> result;
    std::string message;
  };
  // The commands run while this vector is filled, so all five have finished before the folder is
  // checked at the end.
  std::vector<Case> cases;
  cases.push_back({run(LibraryCommand::History{bad}), "Device ID checksum does not match"});
  // A leading 8 needs a 129th bit. The old check character no longer fits either, so the message
  // also shows that the size is tested before the checksum.
  cases.push_back({run(LibraryCommand::Add{"8" + bad.substr(1), "n", ""}), "Device ID exceeds 128 bits"});
  // The letter O is refused and not read as the digit 0.
  cases.push_back({run(LibraryCommand::Edit{"O" + bad.substr(1), "n", ""}), "Invalid Device ID character"});
  cases.push_back({run(LibraryCommand::Remove{"12345"}),
                   "Device ID must contain 26 identity characters and a check character"});
  cases.push_back({run(LibraryCommand::Comment{bad, "h", "c"}), "Device ID checksum does not match"});
  for (const auto& c : cases) {
    ASSERT_FALSE(c.result);
    EXPECT_EQ(c.result.error().message(), c.message);
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "data"));
}

}  // namespace
}  // namespace telvo::main
