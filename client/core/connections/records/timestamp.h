// UTC timestamps with nanosecond precision, their RFC 3339 text and Unix
// seconds.
//
//   format_utc_timestamp(t)   "2024-03-01T08:05:09.5Z" (fraction only when non-zero)
//   parse_utc_timestamp("2024-03-01T10:05:09+02:00")  the same instant as 08:05:09Z
//   from_unix_seconds(253402300799)                    9999-12-31T23:59:59Z
#pragma once

#include "common/error.h"

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

namespace telvo::library {

// An instant in UTC: whole seconds since the Unix epoch (rounded down) plus
// nanoseconds within that second. Wide enough for the years -9999 to 9999.
struct Timestamp {
  std::int64_t seconds = 0;
  std::uint32_t nanos = 0;  // 0 to 999'999'999

  friend auto operator<=>(const Timestamp&, const Timestamp&) = default;
};

// The RFC 3339 text: YYYY-MM-DDTHH:MM:SS, then '.' and the nanoseconds
// without trailing zeros when they are not zero, then 'Z'. A value outside
// the years 0000 to 9999 has no such form; it is written with a signed year
// of at least four digits instead, so that formatting never fails.
std::string format_utc_timestamp(const Timestamp& t);

// Reads any RFC 3339 date-time ('T' or 't', optional fraction, 'Z', 'z' or a
// signed HH:MM offset) and converts it to UTC. Fails on any other text and on
// a value whose UTC year falls outside 0000 to 9999.
common::Result<Timestamp> parse_utc_timestamp(std::string_view text);

// Unix seconds of the value; the sub-second part is dropped.
std::int64_t unix_seconds(const Timestamp& t);

// The instant of `seconds`; fails outside -9999-01-01T00:00:00Z to
// 9999-12-31T23:59:59Z.
common::Result<Timestamp> from_unix_seconds(std::int64_t seconds);

// The current time.
Timestamp now_utc();

}  // namespace telvo::library
