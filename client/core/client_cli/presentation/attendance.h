// The attendance list of a live presentation: one row for every stretch of
// time an attendee was watching, updated from the child's roster events and
// exported as CSV.
//
//   track_attendance(view.attendance, roster["attendees"], now);
//   std::string csv = attendance_csv(view.attendance.rows, now);
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace telvo::presentation {

struct AttendanceRow {
  std::string name;
  std::string email;
  std::string device_id;
  std::int64_t joined = 0;           // Unix seconds
  std::optional<std::int64_t> left;  // none while the attendee is watching
  friend bool operator==(const AttendanceRow&, const AttendanceRow&) = default;
};

struct Attendance {
  // In the order the stretches began; never removed or reordered.
  std::vector<AttendanceRow> rows;
  // The attendees watching now: identifier to the position of their open row.
  std::map<std::string, std::size_t> open;
  friend bool operator==(const Attendance&, const Attendance&) = default;
};

// Updates the list from a roster's "attendees" at `now`: rows close for
// those no longer watching and open for those newly watching (state
// "watching" with a string "id"; a later entry of the same id counts).
void track_attendance(Attendance& attendance, const nlohmann::json& roster, std::int64_t now);
// Closes every open row at `now` and empties the open map.
void drain_map(Attendance& attendance, std::int64_t now);

// The CSV file's text as of `now` (UTF-8, no byte-order mark, CR LF lines),
// times in local time with the offset of the moment of the export.
std::string attendance_csv(const std::vector<AttendanceRow>& rows, std::int64_t now);
// The same with a given UTC offset in seconds.
std::string attendance_csv(const std::vector<AttendanceRow>& rows, std::int64_t now, std::int64_t utc_offset);

// One quoted text field, with an apostrophe before a leading = + - @ TAB CR.
std::string csv_field(std::string_view text);
// "YYYY-MM-DD hh:mm:ss" of `unix_seconds` + `offset`; empty outside the years
// -9999 to 9999.
std::string local_time_text(std::int64_t offset, std::int64_t unix_seconds);
// The local time's offset from UTC at `now` in seconds; 0 when unknown.
std::int64_t local_utc_offset(std::int64_t now);

// {"rows":[...]} with each row's five keys.
void write_attendance(std::string& out, const Attendance& attendance);

}  // namespace telvo::presentation
