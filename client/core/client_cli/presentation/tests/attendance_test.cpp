/*
 * Feeds rosters with chosen times to track_attendance and checks the rows it keeps, then the CSV
 * and JSON written from them. A row is opened when somebody starts watching and closed when a
 * later roster no longer shows them watching. `open` maps the id of a present attendee to the
 * index of their row. Times are plain seconds since 1970 handed in by the test, so apart from the
 * pinned time zone nothing depends on the clock.
 */
#include "client_cli/presentation/attendance.h"
#include "client_cli/presentation/views.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>

namespace telvo::presentation {
namespace {

using nlohmann::json;

// The device id is derived from the id, so "a1" shows up in a row as "d-a1".
json entry(const char* id, const char* state, const char* name = "", const char* email = "") {
  return json{{"id", id}, {"state", state}, {"name", name}, {"email", email}, {"deviceId", std::string("d-") + id}};
}

TEST(Attendance, RowsAcrossRosters) {
  Attendance a;
  // One waiting, one watching, one without a string id.
  track_attendance(a, json::array({entry("w1", "waiting", "Wendy"), entry("a1", "watching", "Ann", "ann@x"),
                                   json{{"id", 5}, {"state", "watching"}}}),
                   100);
  // Only Ann gets a row: waiting is not attendance, and an id that is a number is passed over.
  ASSERT_EQ(a.rows.size(), 1u);
  EXPECT_EQ(a.rows[0], (AttendanceRow{"Ann", "ann@x", "d-a1", 100, std::nullopt}));
  // Still watching, with another name: one row, not refreshed.
  track_attendance(a, json::array({entry("a1", "watching", "Annie")}), 160);
  ASSERT_EQ(a.rows.size(), 1u);
  EXPECT_EQ(a.rows[0].name, "Ann");
  // Gone: the row closes at this roster's time.
  track_attendance(a, json::array({entry("a1", "waiting")}), 220);
  // She is still in the roster, but "waiting" ends the row just as being absent would.
  EXPECT_EQ(a.rows[0].left, std::optional<std::int64_t>(220));
  EXPECT_TRUE(a.open.empty());
  // Back: a second row. The same id twice counts once (the later entry).
  track_attendance(a, json::array({entry("a1", "watching", "First"), entry("a1", "watching", "Later")}), 300);
  ASSERT_EQ(a.rows.size(), 2u);
  EXPECT_EQ(a.rows[1].name, "Later");
  // The value is an index into `rows`: the open row is the second one, and the closed first row
  // stays untouched.
  EXPECT_EQ(a.open.at("a1"), 1u);
  // Not an array: everybody has gone.
  track_attendance(a, json::object(), 400);
  EXPECT_EQ(a.rows[1].left, std::optional<std::int64_t>(400));

  // Two more watchers take rows 2 and 3. drain_map then closes whatever is open at one common
  // time, 600.
  track_attendance(a, json::array({entry("b1", "watching"), entry("c1", "watching")}), 500);
  drain_map(a, 600);
  EXPECT_TRUE(a.open.empty());
  ASSERT_EQ(a.rows.size(), 4u);
  EXPECT_EQ(a.rows[0].left, std::optional<std::int64_t>(220));  // closed rows keep their time
  EXPECT_EQ(a.rows[2].left, std::optional<std::int64_t>(600));
  EXPECT_EQ(a.rows[3].left, std::optional<std::int64_t>(600));
}

// Every field is quoted and its inner quotes doubled. A first character of =, +, -, @, tab or CR
// gets an apostrophe in front, so that a spreadsheet takes the field as text. Only the first
// character counts, so " =x" stays as it is.
TEST(Attendance, CsvFieldRule) {
  struct Case {
    const char* text;
    const char* field;
  };
  const Case cases[] = {
      {"", "\"\""},           {"Ann", "\"Ann\""},        {"=SUM(A1)", "\"'=SUM(A1)\""}, {"+1", "\"'+1\""},
      {"-1", "\"'-1\""},      {"@x", "\"'@x\""},          {"\tx", "\"'\tx\""},           {"\rx", "\"'\rx\""},
      {" =x", "\" =x\""},     {"a\"b", "\"a\"\"b\""},     {"=\"", "\"'=\"\"\""},        {"a,b", "\"a,b\""},
  };
  for (const Case& c : cases) EXPECT_EQ(csv_field(c.text), c.field) << c.text;
}

// 59 seconds give 0 minutes and 60 give 1. C has not left and is counted up to the export: 125
// seconds, 2 minutes. D left before joining and gets 0, where flooring -5 seconds would give -1.
TEST(Attendance, MinutesFlooredAndStillWatching) {
  const std::int64_t ten = 36000;  // 10:00:00 UTC, 1 January 1970
  const std::vector<AttendanceRow> rows = {
      {"A", "", "", ten, ten + 59}, {"B", "", "", ten, ten + 60}, {"C", "", "", ten, std::nullopt},
      {"D", "", "", ten, ten - 5},
  };
  EXPECT_EQ(attendance_csv(rows, ten + 125, 0),
            "Name,Email,Device ID,Joined,Left,Minutes\r\n"
            "\"A\",\"\",\"\",\"1970-01-01 10:00:00\",\"1970-01-01 10:00:59\",0\r\n"
            "\"B\",\"\",\"\",\"1970-01-01 10:00:00\",\"1970-01-01 10:01:00\",1\r\n"
            "\"C\",\"\",\"\",\"1970-01-01 10:00:00\",\"still watching\",2\r\n"
            "\"D\",\"\",\"\",\"1970-01-01 10:00:00\",\"1970-01-01 09:59:55\",0\r\n");
  EXPECT_EQ(attendance_csv({}, 0, 0), "Name,Email,Device ID,Joined,Left,Minutes\r\n");
  // The formula guard holds for the time fields too: a year before 1
  // begins with "-".
  using namespace std::chrono;
  const std::int64_t ancient = sys_seconds(sys_days{year{-1} / January / 1}).time_since_epoch().count();
  EXPECT_EQ(attendance_csv({{"", "", "", ancient, ancient + 60}}, 0, 0),
            "Name,Email,Device ID,Joined,Left,Minutes\r\n"
            "\"\",\"\",\"\",\"'-0001-01-01 00:00:00\",\"'-0001-01-01 00:01:00\",1\r\n");
  // Years from -9999 to 9999 are written; a moment outside them gives an empty text. The first
  // argument is the offset from UTC in seconds.
  EXPECT_EQ(local_time_text(0, sys_seconds(sys_days{year{-9999} / January / 1}).time_since_epoch().count()),
            "-9999-01-01 00:00:00");
  EXPECT_EQ(local_time_text(0, sys_seconds(sys_days{year{-10000} / December / 31}).time_since_epoch().count()), "");
  EXPECT_EQ(local_time_text(3600, 0), "1970-01-01 01:00:00");
  EXPECT_EQ(local_time_text(0, 253402300799), "9999-12-31 23:59:59");
  EXPECT_EQ(local_time_text(0, 253402300800), "");  // the year 10000
  EXPECT_EQ(local_time_text(0, INT64_MAX), "");
}

// The whole file, byte for byte, with the local time zone pinned: the
// offset of the moment of the export is used for every time in it.
TEST(Attendance, GoldenFile) {
  // A POSIX rule: five hours behind UTC, four from the second Sunday of March to the first Sunday
  // of November. tzset makes the C library take up the changed variable.
  testing::ScopedEnv tz("TZ", std::string("EST5EDT,M3.2.0,M11.1.0"));
  ::tzset();
  Attendance a;
  const std::int64_t winter = 1704103200;  // 2024-01-01 10:00:00 UTC
  // Name, email and device id each begin with a character that the formula guard must catch.
  track_attendance(a,
                   json::array({json{{"id", "a1"}, {"state", "watching"}, {"name", "=HYPERLINK(\"x\")"},
                                     {"email", "+ann@example.com"}, {"deviceId", "-123456789"}}}),
                   winter);
  // a1 comes without a name here, yet the open row keeps its first one. b2 brings the other
  // guarded characters, with quotes and a comma inside the name.
  track_attendance(a,
                   json::array({json{{"id", "a1"}, {"state", "watching"}},
                                json{{"id", "b2"}, {"state", "watching"}, {"name", "@Bob, \"Jr.\""}, {"email", "\tb@x"},
                                     {"deviceId", "\r987"}}}),
                   winter + 90);
  // a1 is missing and its row closes at +3600. The next roster brings it back under a non-ASCII
  // name, which makes a third row, after b2's.
  track_attendance(a, json::array({json{{"id", "b2"}, {"state", "watching"}}}), winter + 3600);
  track_attendance(a,
                   json::array({json{{"id", "b2"}, {"state", "watching"}},
                                json{{"id", "a1"}, {"state", "watching"}, {"name", "Ann \u00c5ngstr\u00f6m"}}}),
                   winter + 7200);
  // The export falls in summer, so the winter joining time of 10:00 UTC is written with the
  // four-hour offset as 06:00:00, not 05:00:00.
  const std::int64_t summer = 1719828000;  // 2024-07-01 10:00:00 UTC: daylight saving time
  const std::string csv = attendance_csv(a.rows, summer);
  const std::string golden = testing::read_file(std::string(TELVO_TEST_DATA_DIR) + "/attendance.csv");
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(csv, golden);
  // The text starts without a UTF-8 byte order mark.
  EXPECT_NE(csv.substr(0, 3), "\xEF\xBB\xBF");
  ::unsetenv("TZ");
}

TEST(Attendance, JsonFormInThePresenterView) {
  PresenterView view;
  std::string out;
  write_attendance(out, view.attendance);
  EXPECT_EQ(out, R"({"rows":[]})");
  // An open row must be written with "left" as null, and times as numbers rather than as text.
  view.attendance.rows = {{"Ann", "a@x", "1", 5, std::nullopt}, {"Bob", "", "", 6, 9}};
  std::string written;
  write_presenter_view(written, view);
  EXPECT_NE(written.find(R"("attendance":{"rows":[{"name":"Ann","email":"a@x","deviceId":"1","joined":5,"left":null},)"
                         R"({"name":"Bob","email":"","deviceId":"","joined":6,"left":9}]})"),
            std::string::npos)
      << written;
}

}  // namespace
}  // namespace telvo::presentation
