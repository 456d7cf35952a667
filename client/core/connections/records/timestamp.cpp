#include "connections/records/timestamp.h"

#include <date/date.h>

#include <chrono>
#include <cstdio>

namespace telvo::library {
namespace {

using std::chrono::seconds;

// Years -9999 to 9999, the range of stored seconds.
const std::int64_t kFirstSecond =
    date::sys_seconds(date::sys_days(date::year(-9999) / 1 / 1)).time_since_epoch().count();
const std::int64_t kLastSecond =
    date::sys_seconds(date::sys_days(date::year(10000) / 1 / 1)).time_since_epoch().count() - 1;
// Years 0000 to 9999, the range of the text form.
const std::int64_t kFirstTextSecond =
    date::sys_seconds(date::sys_days(date::year(0) / 1 / 1)).time_since_epoch().count();

common::Error parse_error(std::string_view text, std::string_view why) {
  return common::Error("Invalid RFC 3339 timestamp \"" + std::string(text) + "\": " + std::string(why));
}

// Reads exactly `n` decimal digits at `pos`.
bool digits(std::string_view s, size_t pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  out = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

}  // namespace

std::string format_utc_timestamp(const Timestamp& t) {
  date::sys_seconds tp{seconds(t.seconds)};
  auto day = date::floor<date::days>(tp);
  date::year_month_day ymd{day};
  date::hh_mm_ss<seconds> time{tp - day};
  std::string out;
  if (t.seconds >= kFirstTextSecond && t.seconds <= kLastSecond) {
    out = date::format("%Y-%m-%dT%H:%M:%S", tp);
  } else {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%+05d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    out = buf;
  }
  if (t.nanos != 0) {
    char frac[16];
    std::snprintf(frac, sizeof frac, ".%09u", static_cast<unsigned>(t.nanos));
    std::string f = frac;
    while (f.back() == '0') f.pop_back();
    out += f;
  }
  out.push_back('Z');
  return out;
}

common::Result<Timestamp> parse_utc_timestamp(std::string_view s) {
  int year, month, day, hour, minute, second;
  if (!digits(s, 0, 4, year) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, month) || s[7] != '-' ||
      !digits(s, 8, 2, day) || (s[10] != 'T' && s[10] != 't') || !digits(s, 11, 2, hour) ||
      s[13] != ':' || !digits(s, 14, 2, minute) || s[16] != ':' || !digits(s, 17, 2, second)) {
    return std::unexpected(parse_error(s, "expected YYYY-MM-DDTHH:MM:SS"));
  }
  date::year_month_day ymd{date::year(year), date::month(static_cast<unsigned>(month)),
                           date::day(static_cast<unsigned>(day))};
  if (!ymd.ok()) return std::unexpected(parse_error(s, "no such date"));
  if (hour > 23 || minute > 59 || second > 59) return std::unexpected(parse_error(s, "no such time"));

  size_t pos = 19;
  std::uint32_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    size_t start = pos;
    std::uint32_t scale = 100'000'000;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // Digits past the nanoseconds are below the precision kept.
      nanos += static_cast<std::uint32_t>(s[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start) return std::unexpected(parse_error(s, "empty fraction"));
  }

  std::int64_t offset = 0;
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int oh, om;
    if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
        !digits(s, pos + 4, 2, om) || oh > 23 || om > 59) {
      return std::unexpected(parse_error(s, "invalid offset"));
    }
    offset = (oh * 60 + om) * 60 * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return std::unexpected(parse_error(s, "missing offset"));
  }
  if (pos != s.size()) return std::unexpected(parse_error(s, "unexpected characters after the offset"));

  std::int64_t local = static_cast<std::int64_t>(date::sys_days(ymd).time_since_epoch().count()) * 86400 +
                       (hour * 60 + minute) * 60 + second;
  std::int64_t utc = local - offset;
  if (utc < kFirstTextSecond || utc > kLastSecond) {
    return std::unexpected(parse_error(s, "outside the years 0000 to 9999 in UTC"));
  }
  return Timestamp{utc, nanos};
}

std::int64_t unix_seconds(const Timestamp& t) { return t.seconds; }

common::Result<Timestamp> from_unix_seconds(std::int64_t secs) {
  if (secs < kFirstSecond || secs > kLastSecond) {
    return common::fail("Unix time " + std::to_string(secs) + " is outside the years -9999 to 9999");
  }
  return Timestamp{secs, 0};
}

Timestamp now_utc() {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  std::int64_t secs = ns / 1'000'000'000;
  std::int64_t rest = ns % 1'000'000'000;
  if (rest < 0) {
    rest += 1'000'000'000;
    --secs;
  }
  return Timestamp{secs, static_cast<std::uint32_t>(rest)};
}

}  // namespace telvo::library
