#include "connections/records/timestamp.h"

#include <gtest/gtest.h>

namespace telvo::library {
namespace {

// 2024-03-01T08:05:09Z
constexpr std::int64_t kMarch = 1709280309;

TEST(TimestampTest, FormatsFractionOnlyWhenPresent) {
  struct Case {
    Timestamp t;
    const char* text;
  } cases[] = {
      {{kMarch, 0}, "2024-03-01T08:05:09Z"},
      {{kMarch, 500000000}, "2024-03-01T08:05:09.5Z"},
      {{kMarch, 123}, "2024-03-01T08:05:09.000000123Z"},
      {{kMarch, 999999999}, "2024-03-01T08:05:09.999999999Z"},
      {{0, 0}, "1970-01-01T00:00:00Z"},
      {{-1, 0}, "1969-12-31T23:59:59Z"},
      {{253402300799, 0}, "9999-12-31T23:59:59Z"},
      {{-62167219200, 0}, "0000-01-01T00:00:00Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_utc_timestamp(c.t), c.text);
    auto back = parse_utc_timestamp(c.text);
    ASSERT_TRUE(back) << c.text << ": " << back.error().message();
    EXPECT_EQ(*back, c.t) << c.text;
  }
  // Outside the four-digit years formatting still gives a text.
  EXPECT_FALSE(format_utc_timestamp(*from_unix_seconds(-62167219201)).empty());
}

TEST(TimestampTest, ParsesOffsetsIntoUtc) {
  struct Case {
    const char* text;
    Timestamp t;
  } cases[] = {
      {"2024-03-01T10:05:09+02:00", {kMarch, 0}},
      {"2024-03-01T02:35:09.5-05:30", {kMarch, 500000000}},
      {"2024-03-01t08:05:09z", {kMarch, 0}},
      {"2024-03-01T08:05:09.1234567891Z", {kMarch, 123456789}},
      {"2024-03-01T08:05:09+00:00", {kMarch, 0}},
  };
  for (const auto& c : cases) {
    auto t = parse_utc_timestamp(c.text);
    ASSERT_TRUE(t) << c.text << ": " << t.error().message();
    EXPECT_EQ(*t, c.t) << c.text;
  }
  EXPECT_EQ(format_utc_timestamp(*parse_utc_timestamp("2024-03-01T10:05:09+02:00")), "2024-03-01T08:05:09Z");
}

TEST(TimestampTest, RejectsWhatIsNotRfc3339) {
  for (const char* text : {"", "2024-03-01", "2024-03-01T08:05:09", "2024-03-01 08:05:09Z",
                           "2024-02-30T08:05:09Z", "2024-13-01T08:05:09Z", "2024-03-01T24:00:00Z",
                           "2024-03-01T08:60:00Z", "2024-03-01T08:05:09.Z", "2024-03-01T08:05:09+2:00",
                           "2024-03-01T08:05:09+02:00x", "24-03-01T08:05:09Z", "2024-03-01T08:05:09+24:00",
                           "0000-01-01T00:00:00+00:01", "9999-12-31T23:59:59-00:01"}) {
    auto t = parse_utc_timestamp(text);
    EXPECT_FALSE(t) << text;
    if (!t) {
      EXPECT_NE(t.error().message().find("Invalid RFC 3339 timestamp"), std::string::npos);
    }
  }
}

TEST(TimestampTest, UnixSecondsRange) {
  auto last = from_unix_seconds(253402300799);
  ASSERT_TRUE(last);
  EXPECT_EQ(format_utc_timestamp(*last), "9999-12-31T23:59:59Z");
  EXPECT_FALSE(from_unix_seconds(253402300800));
  // The start of the year -9999 is the first accepted second.
  auto first = from_unix_seconds(-377705116800);
  ASSERT_TRUE(first);
  EXPECT_FALSE(from_unix_seconds(-377705116801));
  EXPECT_EQ(unix_seconds(Timestamp{kMarch, 900000000}), kMarch);
  EXPECT_EQ(unix_seconds(*parse_utc_timestamp("2024-03-01T10:05:09+02:00")), kMarch);
}

}  // namespace
}  // namespace telvo::library
