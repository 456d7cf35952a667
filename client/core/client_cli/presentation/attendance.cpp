#include "client_cli/presentation/attendance.h"

#include "connections/records/json_writer.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace telvo::presentation {

namespace {

using nlohmann::json;

std::string text_member(const json& v, const char* key) {
  const auto it = v.find(key);
  return it != v.end() && it->is_string() ? it->get<std::string>() : std::string();
}

constexpr std::int64_t kSecondsPerDay = 86400;
// The range of days that keeps the year within -9999 to 9999, with room to
// add an offset without overflow.
constexpr std::int64_t kLimitSeconds = std::int64_t{400} * 366 * kSecondsPerDay * 100;

}  // namespace

void track_attendance(Attendance& a, const json& roster, std::int64_t now) {
  std::map<std::string, const json*> watchers;
  if (roster.is_array()) {
    for (const json& entry : roster) {
      if (!entry.is_object()) continue;
      const auto id = entry.find("id");
      const auto state = entry.find("state");
      if (id == entry.end() || !id->is_string() || state == entry.end() || !state->is_string() ||
          state->get<std::string>() != "watching") {
        continue;
      }
      watchers[id->get<std::string>()] = &entry;
    }
  }
  for (auto it = a.open.begin(); it != a.open.end();) {
    if (watchers.contains(it->first)) {
      ++it;
      continue;
    }
    a.rows[it->second].left = now;
    it = a.open.erase(it);
  }
  for (const auto& [id, entry] : watchers) {
    if (a.open.contains(id)) continue;
    a.open.emplace(id, a.rows.size());
    a.rows.push_back({text_member(*entry, "name"), text_member(*entry, "email"), text_member(*entry, "deviceId"), now,
                      std::nullopt});
  }
}

void drain_map(Attendance& a, std::int64_t now) {
  for (const auto& [id, row] : a.open) a.rows[row].left = now;
  a.open.clear();
}

std::string csv_field(std::string_view text) {
  std::string out = "\"";
  if (!text.empty()) {
    const char first = text.front();
    if (first == '=' || first == '+' || first == '-' || first == '@' || first == '\t' || first == '\r') out += '\'';
  }
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::string local_time_text(std::int64_t offset, std::int64_t unix_seconds) {
  using namespace std::chrono;
  if (unix_seconds < -kLimitSeconds || unix_seconds > kLimitSeconds || offset < -kSecondsPerDay ||
      offset > kSecondsPerDay) {
    return {};
  }
  const sys_seconds t{seconds(unix_seconds + offset)};
  const sys_days day = floor<days>(t);
  const year_month_day ymd(day);
  const int y = static_cast<int>(ymd.year());
  if (!ymd.ok() || y < -9999 || y > 9999) return {};
  const hh_mm_ss time(t - day);
  char buffer[40];
  // A year before 1 keeps four digits after its sign.
  const int n = std::snprintf(buffer, sizeof buffer, "%s%04d-%02u-%02u %02lld:%02lld:%02lld", y < 0 ? "-" : "", y < 0 ? -y : y,
                              static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                              static_cast<long long>(time.hours().count()),
                              static_cast<long long>(time.minutes().count()),
                              static_cast<long long>(time.seconds().count()));
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer) return {};
  return buffer;
}

std::int64_t local_utc_offset(std::int64_t now) {
  const std::time_t t = static_cast<std::time_t>(now);
  std::tm tm{};
  if (::localtime_r(&t, &tm) == nullptr) return 0;
  return tm.tm_gmtoff;
}

std::string attendance_csv(const std::vector<AttendanceRow>& rows, std::int64_t now) {
  return attendance_csv(rows, now, local_utc_offset(now));
}

std::string attendance_csv(const std::vector<AttendanceRow>& rows, std::int64_t now, std::int64_t offset) {
  std::string csv = "Name,Email,Device ID,Joined,Left,Minutes\r\n";
  for (const AttendanceRow& row : rows) {
    const std::int64_t end = row.left.value_or(now);
    // Differences of far-apart times are computed without overflow.
    const long double span = static_cast<long double>(end) - static_cast<long double>(row.joined);
    const std::int64_t minutes = span >= 1 ? static_cast<std::int64_t>(span / 60) : 0;
    csv += csv_field(row.name) + "," + csv_field(row.email) + "," + csv_field(row.device_id) + "," +
           csv_field(local_time_text(offset, row.joined)) + "," +
           csv_field(row.left ? local_time_text(offset, *row.left) : std::string("still watching")) + "," +
           std::to_string(minutes) + "\r\n";
  }
  return csv;
}

void write_attendance(std::string& out, const Attendance& attendance) {
  connections::ObjectWriter w(out);
  w.key("rows");
  connections::write_array(out, attendance.rows, [](std::string& o, const AttendanceRow& row) {
    connections::ObjectWriter rw(o);
    rw.text("name", row.name);
    rw.text("email", row.email);
    rw.text("deviceId", row.device_id);
    rw.key("joined");
    o += std::to_string(row.joined);
    rw.key("left");
    o += row.left ? std::to_string(*row.left) : std::string("null");
    rw.close();
  });
  w.close();
}

}  // namespace telvo::presentation
