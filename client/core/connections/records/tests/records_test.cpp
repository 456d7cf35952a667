#include "connections/records/records.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

namespace telvo::library {
namespace {

using telvo::testing::read_file;

const std::string kData = std::string(TELVO_TEST_DATA_DIR) + "/records/";

Timestamp at(const char* text) { return *parse_utc_timestamp(text); }
DeviceId id(const char* text) { return *connections::parse_device_id(text); }

History completed_incoming() {
  History h;
  h.history_id = "00000000000000000000000010*";
  h.device_id = id("123456789");
  h.connected_at = at("2024-03-01T08:05:09Z");
  h.disconnected_at = at("2024-03-01T09:05:09.000000123Z");
  h.duration_seconds = 3600;
  h.comment = "done \\ ok";
  h.direction = SessionDirection::Incoming;
  h.status = HistoryStatus::Completed;
  h.disconnect_reason = "session_closed";
  return h;
}

// The members of completed_incoming() as JSON texts, in declared order.
std::vector<std::pair<std::string, std::string>> history_members() {
  return {{"commentPending", "false"},
          {"historyId", R"("00000000000000000000000010*")"},
          {"deviceId", R"("123456789")"},
          {"accountName", R"("")"},
          {"accountEmail", R"("")"},
          {"connectedAt", R"("2024-03-01T08:05:09Z")"},
          {"disconnectedAt", R"("2024-03-01T09:05:09.000000123Z")"},
          {"durationSeconds", "3600"},
          {"comment", R"("done \\ ok")"},
          {"direction", R"("INCOMING")"},
          {"status", R"("completed")"},
          {"disconnectReason", R"("session_closed")"}};
}

// A History object with member `key` given `value` (appended when it is not
// a field), or removed when `value` is empty.
std::string history_with(const std::string& key, const std::string& value) {
  auto members = history_members();
  bool seen = false;
  std::string out = "{";
  for (const auto& [k, v] : members) {
    std::string text = v;
    if (k == key) {
      seen = true;
      if (value.empty()) continue;
      text = value;
    }
    if (out.size() > 1) out += ",";
    out += "\"" + k + "\":" + text;
  }
  if (!seen) out += ",\"" + key + "\":" + value;
  return out + "}";
}

TEST(RecordsTest, WritersMatchGoldenFiles) {
  SavedDevice d;
  d.device_id = id("123-456-789");
  d.display_name = "Büro \"West\"";
  d.notes = "line1\nline2\ttab\x01";
  d.created_at = at("2024-03-01T08:05:09Z");
  d.updated_at = at("2024-03-01T10:05:09.5+02:00");
  std::string out;
  write_saved_device(out, d);
  EXPECT_EQ(out + "\n", read_file(kData + "saved_device_new.json"));

  History active;
  active.comment_pending = true;
  active.history_id = "00000000000000000000000010*";
  active.device_id = id("7zzzz-zzzzz-zzzzz-zzzzz-zzzzz-z*");
  active.account_name = "Ann";
  active.account_email = "ann@example.com";
  active.connected_at = at("2024-03-01T08:05:09Z");
  out.clear();
  write_history(out, active);
  EXPECT_EQ(out + "\n", read_file(kData + "history_active.json"));

  std::vector<History> list{completed_incoming()};
  out.clear();
  write_history_list(out, list);
  EXPECT_EQ(out + "\n", read_file(kData + "history_list.json"));
}

TEST(RecordsTest, GoldenFilesReadBackToTheSameRecords) {
  auto d = parse_saved_device(read_file(kData + "saved_device_new.json"));
  ASSERT_TRUE(d) << d.error().message();
  EXPECT_EQ(d->display_name, "Büro \"West\"");
  EXPECT_EQ(d->notes, "line1\nline2\ttab\x01");
  EXPECT_EQ(d->total_connection_count, 0u);
  EXPECT_FALSE(d->last_connected_at);

  auto doc = connections::parse_json(read_file(kData + "history_list.json"));
  ASSERT_TRUE(doc);
  auto list = read_history_list(*doc);
  ASSERT_TRUE(list) << list.error().message();
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0], completed_incoming());
}

TEST(RecordsTest, HistoryReaderTable) {
  EXPECT_EQ(parse_history(history_with("comment", R"("done \\ ok")")).value(), completed_incoming());
  struct Case {
    std::string name;
    std::string json;
    bool ok;
    std::string error_part;  // a piece of the error text
  } cases[] = {
      {"unchanged", history_with("comment", R"("done \\ ok")"), true, ""},
      {"null on a defaulted field", history_with("accountName", "null"), false, "accountName"},
      {"null on commentPending", history_with("commentPending", "null"), false, "commentPending"},
      {"missing comment", history_with("comment", ""), false, "missing field `comment`"},
      {"missing disconnectReason", history_with("disconnectReason", ""), false, "missing field `disconnectReason`"},
      {"missing connectedAt", history_with("connectedAt", ""), false, "missing field `connectedAt`"},
      {"duplicate key", history_with("comment", R"("a","comment":"b")"), false, "duplicate field `comment`"},
      {"unknown key skipped", history_with("futureKey", R"({"nested":[1,2,{"a":null}]})"), true, ""},
      {"store direction text", history_with("direction", R"("outgoing")"), false, "unknown variant `outgoing`"},
      {"capitalised status", history_with("status", R"("Completed")"), false, "unknown variant `Completed`"},
      {"direction object", history_with("direction", R"({"INCOMING":null})"), true, ""},
      {"direction object with value", history_with("direction", R"({"INCOMING":1})"), false, "invalid type"},
      {"direction object with two members", history_with("direction", R"({"INCOMING":null,"OUTGOING":null})"),
       false, "invalid type"},
      {"direction number", history_with("direction", "1"), false, "invalid type"},
      {"duration -1", history_with("durationSeconds", "-1"), false, "durationSeconds"},
      {"duration 1.5", history_with("durationSeconds", "1.5"), false, "durationSeconds"},
      {"duration 1e3", history_with("durationSeconds", "1e3"), false, "durationSeconds"},
      {"duration 2^64", history_with("durationSeconds", "18446744073709551616"), false, "durationSeconds"},
      {"duration 0", history_with("durationSeconds", "0"), true, ""},
      {"duration 2^64-1", history_with("durationSeconds", "18446744073709551615"), true, ""},
      {"duration null", history_with("durationSeconds", "null"), true, ""},
      {"flag as number", history_with("commentPending", "1"), false, "commentPending"},
      {"bad time", history_with("connectedAt", R"("2024-03-01 08:05:09")"), false, "Invalid RFC 3339"},
      {"bad device id", history_with("deviceId", R"("12345678")"), false,
       "Device ID must contain 26 identity characters and a check character"},
      {"string", R"("history")", false, "invalid type"},
      {"trailing data", history_with("comment", R"("")") + " x", false, "parse error"},
  };
  for (const auto& c : cases) {
    auto h = parse_history(c.json);
    EXPECT_EQ(h.has_value(), c.ok) << c.name << ": " << c.json << (h ? "" : " -> " + h.error().message());
    if (!c.ok && !h) {
      EXPECT_NE(h.error().message().find(c.error_part), std::string::npos) << c.name << ": " << h.error().message();
    }
  }
}

TEST(RecordsTest, DefaultsAndConversionsOnReading) {
  auto h = parse_history(
      R"({"historyId":"x","deviceId":"7zzzz-zzzzz-zzzzz-zzzzz-zzzzz-z*","connectedAt":"2024-03-01T10:05:09+02:00",)"
      R"("comment":"","direction":{"INCOMING":null},"status":"active","disconnectReason":""})");
  ASSERT_TRUE(h) << h.error().message();
  EXPECT_FALSE(h->comment_pending);
  EXPECT_EQ(h->account_name, "");
  EXPECT_EQ(h->account_email, "");
  EXPECT_FALSE(h->disconnected_at);
  EXPECT_FALSE(h->duration_seconds);
  EXPECT_EQ(h->direction, SessionDirection::Incoming);
  std::string out;
  write_history(out, *h);
  // Written back in UTC, canonical ID, commentPending first.
  EXPECT_EQ(out.rfind("{\"commentPending\":false,", 0), 0u) << out;
  EXPECT_NE(out.find(R"("connectedAt":"2024-03-01T08:05:09Z")"), std::string::npos) << out;
  EXPECT_NE(out.find(R"("deviceId":"7ZZZZZZZZZZZZZZZZZZZZZZZZZ*")"), std::string::npos) << out;
}

TEST(RecordsTest, ArrayForm) {
  std::string values =
      R"(false,"x","123456789","Ann","ann@x","2024-03-01T08:05:09Z",null,null,"","OUTGOING","failed","session_error")";
  auto twelve = parse_history("[" + values + "]");
  ASSERT_TRUE(twelve) << twelve.error().message();
  EXPECT_EQ(twelve->status, HistoryStatus::Failed);
  EXPECT_EQ(twelve->account_email, "ann@x");

  auto eleven = parse_history("[" + values.substr(0, values.rfind(',')) + "]");
  ASSERT_FALSE(eleven);
  EXPECT_NE(eleven.error().message().find("invalid length 11"), std::string::npos) << eleven.error().message();
  EXPECT_NE(eleven.error().message().find("12 elements"), std::string::npos);

  auto thirteen = parse_history("[" + values + ",1]");
  ASSERT_FALSE(thirteen);
  EXPECT_EQ(thirteen.error().message().rfind("trailing data: struct History has 12 elements", 0), 0u)
      << thirteen.error().message();

  std::string device =
      R"(["123456789","n","","2024-03-01T08:05:09Z","2024-03-01T08:05:09Z",null,null,null,"",0])";
  EXPECT_TRUE(parse_saved_device(device));
  auto nine = parse_saved_device(device.substr(0, device.size() - 3) + "]");
  ASSERT_FALSE(nine);
  EXPECT_NE(nine.error().message().find("10 elements"), std::string::npos) << nine.error().message();
}

TEST(RecordsTest, SavedDeviceRequiredFields) {
  const std::string full =
      R"({"deviceId":"123456789","displayName":"n","notes":"","createdAt":"2024-03-01T08:05:09Z",)"
      R"("updatedAt":"2024-03-01T08:05:09Z","latestComment":"","totalConnectionCount":2})";
  auto d = parse_saved_device(full);
  ASSERT_TRUE(d) << d.error().message();
  EXPECT_EQ(d->total_connection_count, 2u);
  EXPECT_FALSE(d->last_session_duration_seconds);
  for (const char* key : {"deviceId", "displayName", "notes", "createdAt", "updatedAt", "latestComment",
                          "totalConnectionCount"}) {
    std::string json = full;
    auto pos = json.find(std::string("\"") + key + "\"");
    auto end = json.find_first_of(",}", json.find(':', pos) + 1);
    if (json[pos - 1] == ',') --pos;
    else ++end;
    json.erase(pos, end - pos);
    auto r = parse_saved_device(json);
    ASSERT_FALSE(r) << json;
    // Named, with the place where reading stopped: the end of the object.
    EXPECT_EQ(r.error().message(),
              std::string("missing field `") + key + "` at line 1 column " + std::to_string(json.size()));
  }
}

}  // namespace
}  // namespace telvo::library
