/*
 * Checks the reader of the older JSON library, which keeps an index in library.json, one file per
 * device under history, and a transaction.json for an unfinished write. Each test lays out such a
 * folder by hand and then calls the legacy functions, which first replay a pending transaction and
 * then read. The tests compare file bytes as well as results, because a read may change the folder
 * only by that replay and by creating the history folder and the lock file. Input that is damaged,
 * oversized or of another schema must fail and be left as it was.
 */
#include "connections/store/legacy_library.h"

#include "support/test_support.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace telvo::library {
namespace {

namespace fs = std::filesystem;
using telvo::testing::read_file;
using telvo::testing::TempDir;
using telvo::testing::write_file;

// Holds a pending transaction and, under expected, the exact files its replay must produce.
const fs::path kFixture = fs::path(TELVO_TEST_DATA_DIR) / "legacy_replay";
// The trailing star matters: in the history file name it becomes an underscore, so the name is not
// simply the id.
const char* kLab = "7ZZZZZZZZZZZZZZZZZZZZZZZZZ*";
// Dereferenced without a check, so the literal must be a valid id.
DeviceId id(const char* text) { return *connections::parse_device_id(text); }

// `last_connected` is pasted in as raw JSON, so pass either null or a timestamp with its own
// quotes.
std::string device_json(const std::string& device_id, const std::string& last_connected) {
  return R"({"deviceId":")" + device_id +
         R"(","displayName":"d","notes":"","createdAt":"2024-01-01T00:00:00Z","updatedAt":"2024-01-01T00:00:00Z","lastConnectedAt":)" +
         last_connected + R"(,"latestComment":"","totalConnectionCount":0})";
}

std::string history_json(const std::string& history_id, const std::string& device_id, const std::string& at,
                         const std::string& extra = "") {
  return R"({"historyId":")" + history_id + R"(","deviceId":")" + device_id + R"(","connectedAt":")" + at +
         R"(","comment":"","direction":"INCOMING","status":"completed","disconnectReason":"x")" + extra + "}";
}

// `content` is raw JSON as well. Version 1 is the schema the reader accepts; the tests pass 2 to
// have a file refused.
std::string versioned(const std::string& content, int version = 1) {
  return R"({"schemaVersion":)" + std::to_string(version) + R"(,"content":)" + content + "}";
}

// Every file under `dir` with its bytes, but the lock file (made on first use).
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  // Keyed by relative path, so comparing two snapshots reveals added, removed and changed files.
  // Empty folders are not recorded.
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file() && e.path().filename() != "library.lock") {
      files[fs::relative(e.path(), dir).string()] = read_file(e.path());
    }
  }
  return files;
}

TEST(LegacyLibraryTest, MissingLibraryReadsEmptyAndCreatesTheFolders) {
  TempDir dir;
  const fs::path legacy = dir / "data";
  // The data folder does not exist yet, and that must count as an empty library and not as an
  // error.
  auto ids = legacy_device_ids(legacy);
  ASSERT_TRUE(ids) << ids.error().chain_text();
  EXPECT_TRUE(ids->empty());
  auto devices = legacy_devices(legacy);
  ASSERT_TRUE(devices);
  EXPECT_TRUE(devices->empty());
  auto history = legacy_device_history(legacy, id(kLab));
  ASSERT_TRUE(history);
  EXPECT_TRUE(history->empty());
  // Reading alone has created the folder and the lock file.
  EXPECT_TRUE(fs::is_directory(legacy / "history"));
  EXPECT_TRUE(fs::exists(legacy / "library.lock"));
}

TEST(LegacyLibraryTest, ReplaysAPendingTransaction) {
  TempDir dir;
  const fs::path legacy = dir / "data";
  fs::create_directories(legacy / "history");
  fs::copy_file(kFixture / "transaction.json", legacy / "transaction.json");
  // The replay replaces an older library.json completely.
  write_file(legacy / "library.json", versioned(R"({"devices":{}})"));

  // Any read may come first after an interrupted write, so asking for the devices is enough to
  // apply the transaction.
  auto devices = legacy_devices(legacy);
  ASSERT_TRUE(devices) << devices.error().chain_text();
  // The transaction file is removed once it has been applied; otherwise each later read would
  // replay it again.
  EXPECT_FALSE(fs::exists(legacy / "transaction.json"));
  // Compared as raw bytes, so the formatting of the written JSON has to match too, not only its
  // meaning.
  EXPECT_EQ(read_file(legacy / "library.json"), read_file(kFixture / "expected/library.json"));
  const char* history_name = "history/7ZZZZZZZZZZZZZZZZZZZZZZZZZ_.json";
  EXPECT_EQ(read_file(legacy / history_name), read_file(kFixture / "expected" / history_name));
  // Lab has a last connection, Desk has none: Lab first.
  ASSERT_EQ(devices->size(), 2u);
  EXPECT_EQ((*devices)[0].device_id.text(), kLab);
  EXPECT_EQ((*devices)[1].device_id.text(), "123456789");

  // The replayed files are read again unchanged.
  auto before = snapshot(legacy);
  // With no transaction left this is a plain read, and the snapshots around it must be equal.
  auto history = legacy_device_history(legacy, id(kLab));
  ASSERT_TRUE(history) << history.error().chain_text();
  ASSERT_EQ(history->size(), 1u);
  EXPECT_EQ(snapshot(legacy), before);
}

TEST(LegacyLibraryTest, TransactionWithoutHistoryRewritesOnlyTheIndex) {
  TempDir dir;
  const fs::path legacy = dir / "data";
  fs::create_directories(legacy / "history");
  // A null history means the transaction carries no history change, so only library.json is
  // written.
  write_file(legacy / "transaction.json",
             versioned(R"({"index":{"devices":{"123456789":)" + device_json("123456789", "null") + R"(}},"history":null})"));
  const std::string old_history = versioned("[" + history_json("00000000000000000000000010*", kLab, "2024-01-01T00:00:00Z") + "]");
  write_file(history_path(legacy, id(kLab)), old_history);
  auto ids = legacy_device_ids(legacy);
  ASSERT_TRUE(ids) << ids.error().chain_text();
  // The index names only 123456789. The second id comes from its file in the history folder, so
  // the list joins both sources.
  EXPECT_EQ(*ids, (std::vector<DeviceId>{id("123456789"), id(kLab)}));
  EXPECT_FALSE(fs::exists(legacy / "transaction.json"));
  EXPECT_EQ(read_file(history_path(legacy, id(kLab))), old_history);
  EXPECT_EQ(read_file(legacy / "library.json").back(), '\n');
}

TEST(LegacyLibraryTest, BadFilesFailAndStayUnchanged) {
  const std::string history_file = "history/7ZZZZZZZZZZZZZZZZZZZZZZZZZ_.json";
  const std::string lab_history = "[" + history_json("00000000000000000000000010*", kLab, "2024-01-01T00:00:00Z") + "]";
  // Each case damages one file and names the message expected from the read that uses it. The
  // wrapper around the content is strict: an extra or a repeated member is refused.
  struct Case {
    std::string name;
    std::string file;
    std::string text;
    std::string message;  // the outermost message; "Cannot read" ones get the path appended
  } cases[] = {
      {"transaction of schema 2", "transaction.json",
       versioned(R"({"index":{"devices":{}},"history":null})", 2),
       "Unsupported local storage schema; refusing to overwrite"},
      {"index of schema 2", "library.json", versioned(R"({"devices":{}})", 2),
       "Unsupported local storage schema; refusing to overwrite"},
      {"not JSON", "library.json", "{not json", "cannot read"},
      {"empty", "library.json", "", "cannot read"},
      {"extra wrapper member", "library.json", R"({"schemaVersion":1,"content":{"devices":{}},"x":1})",
       "cannot read"},
      {"duplicate wrapper member", "library.json", R"({"schemaVersion":1,"schemaVersion":1,"content":{"devices":{}}})",
       "cannot read"},
      {"index without devices", "library.json", versioned("{}"), "cannot read"},
      {"bad transaction history", "transaction.json",
       versioned(R"({"index":{"devices":{}},"history":["123456789"]})"), "cannot read"},
      {"mismatched device", history_file,
       versioned("[" + history_json("00000000000000000000000010*", "123456789", "2024-01-01T00:00:00Z") + "]"),
       "History contains a mismatched Device ID"},
      {"bad history id", history_file,
       versioned("[" + history_json("00000000000000000000000010~", kLab, "2024-01-01T00:00:00Z") + "]"),
       "Invalid history identity"},
  };
  for (const auto& c : cases) {
    // A fresh folder for each case, because a bad file stays in place and would spoil the next
    // one.
    TempDir dir;
    const fs::path legacy = dir / "data";
    fs::create_directories(legacy / "history");
    write_file(legacy / c.file, c.text);
    auto before = snapshot(legacy);
    auto history = legacy_device_history(legacy, id(kLab));
    // A bad index or transaction is checked through the device list, a bad history file through
    // the device's history.
    bool index_read_fails = c.file != history_file;
    auto devices = legacy_devices(legacy);
    auto& failed = index_read_fails ? devices.error() : history.error();
    ASSERT_FALSE(index_read_fails ? devices.has_value() : history.has_value()) << c.name;
    // Expands the short form in the table: "cannot read" for library.json becomes "Cannot read",
    // the full path of that file and the advice to preserve it. Other messages are compared as
    // they stand.
    std::string expected = c.message == "cannot read"
                               ? "Cannot read " + (legacy / c.file).string() +
                                     "; preserve it and restore a validated backup"
                               : c.message;
    EXPECT_EQ(failed.message(), expected) << c.name << ": " << failed.chain_text();
    // These messages only say which file or record was refused, so the underlying reason must be
    // attached as a cause.
    if (c.message == "cannot read" || c.message == "Invalid history identity") {
      EXPECT_TRUE(failed.has_causes()) << c.name;
    }
    // Both reads have run by now, and neither may have repaired, replaced or deleted the bad file,
    // a bad transaction included.
    EXPECT_EQ(snapshot(legacy), before) << c.name;
  }
}

// Unlike the wrapper, the content may hold unknown members: "later" is skipped and the device is
// still read.
TEST(LegacyLibraryTest, ExtraContentMembersAreIgnored) {
  TempDir dir;
  const fs::path legacy = dir / "data";
  fs::create_directories(legacy / "history");
  write_file(legacy / "library.json",
             versioned(R"({"devices":{"123456789":)" + device_json("123456789", "null") + R"(},"later":[1]})"));
  auto devices = legacy_devices(legacy);
  ASSERT_TRUE(devices) << devices.error().chain_text();
  EXPECT_EQ(devices->size(), 1u);
}

TEST(LegacyLibraryTest, SortOrders) {
  TempDir dir;
  const fs::path legacy = dir / "data";
  fs::create_directories(legacy / "history");
  // The devices are written in an order that differs from the expected one, so the result cannot
  // be right just by keeping the file's order.
  write_file(legacy / "library.json",
             versioned(R"({"devices":{)"
                       R"("223456789":)" + device_json("223456789", "null") + "," +
                       R"("123456789":)" + device_json("123456789", "null") + "," +
                       R"("323456789":)" + device_json("323456789", R"("2024-01-01T00:00:00Z")") + "," +
                       R"("423456789":)" + device_json("423456789", R"("2024-02-01T00:00:00Z")") + "}}"));
  auto devices = legacy_devices(legacy);
  ASSERT_TRUE(devices) << devices.error().chain_text();
  std::vector<std::string> order;
  for (const auto& d : *devices) order.push_back(d.device_id.text());
  // Latest connection first, so February comes before January. Devices that never connected go
  // last, ordered by ascending id: 123456789 before 223456789.
  EXPECT_EQ(order, (std::vector<std::string>{"423456789", "323456789", "123456789", "223456789"}));

  const std::string a = "00000000000000000000000010*";
  const std::string b = "000000000000000000000000000";
  const std::string c = "7ZZZZZZZZZZZZZZZZZZZZZZZZZ*";
  // Stored as b, c, a and expected as a, b, c. The 2023 record goes last despite having the
  // greatest id, because time is compared before the id.
  write_file(history_path(legacy, id(kLab)),
             versioned("[" + history_json(b, kLab, "2024-01-01T00:00:00Z") + "," +
                       history_json(c, kLab, "2023-01-01T00:00:00Z") + "," +
                       history_json(a, kLab, "2024-01-01T00:00:00Z") + "]"));
  auto history = legacy_device_history(legacy, id(kLab));
  ASSERT_TRUE(history) << history.error().chain_text();
  ASSERT_EQ(history->size(), 3u);
  EXPECT_EQ((*history)[0].history_id, a);  // equal times: greater historyId first
  EXPECT_EQ((*history)[1].history_id, b);
  EXPECT_EQ((*history)[2].history_id, c);
}

TEST(LegacyLibraryTest, IdListScansTheHistoryFolder) {
  TempDir dir;
  const fs::path legacy = dir / "data";
  fs::create_directories(legacy / "history");
  // Of the four files only this one counts; its underscore is turned back into the star of the id.
  write_file(legacy / "history/7ZZZZZZZZZZZZZZZZZZZZZZZZZ_.json", versioned("[]"));
  write_file(legacy / "history/notes.txt", "x");
  // The extension is right, but abc is not a device id, so the file is skipped and does not fail
  // the scan.
  write_file(legacy / "history/abc.json", versioned("[]"));
  // The id is valid here, but the extension must be lowercase .json.
  write_file(legacy / "history/123456789.JSON", versioned("[]"));
  auto ids = legacy_device_ids(legacy);
  ASSERT_TRUE(ids) << ids.error().chain_text();
  EXPECT_EQ(*ids, std::vector<DeviceId>{id(kLab)});
}

TEST(LegacyLibraryTest, OversizedFileIsRefusedBeforeReading) {
  TempDir dir;
  const fs::path legacy = dir / "data";
  fs::create_directories(legacy / "history");
  const fs::path file = history_path(legacy, id(kLab));
  // Enlarging the file fills it with zero bytes, which are not valid JSON. Parsing it would give
  // the "Cannot read" message, so the size message shows that the limit is checked first.
  write_file(file, "[");
  // A sparse file one byte over the limit.
  ASSERT_EQ(::truncate(file.c_str(), static_cast<off_t>(kMaxLegacyFileBytes + 1)), 0);
  auto history = legacy_device_history(legacy, id(kLab));
  ASSERT_FALSE(history);
  EXPECT_EQ(history.error().message(), "Local store exceeds supported file size; archive history before continuing");
}

}  // namespace
}  // namespace telvo::library
