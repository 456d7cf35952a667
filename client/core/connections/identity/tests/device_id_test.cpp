#include "connections/identity/device_id.h"

#include <gtest/gtest.h>

#include <set>

namespace telvo::connections {
namespace {

std::array<std::uint8_t, 16> number(std::uint64_t high, std::uint64_t low) {
  std::array<std::uint8_t, 16> b{};
  for (int i = 0; i < 8; ++i) {
    b[static_cast<size_t>(i)] = static_cast<std::uint8_t>(high >> (56 - 8 * i));
    b[static_cast<size_t>(8 + i)] = static_cast<std::uint8_t>(low >> (56 - 8 * i));
  }
  return b;
}

TEST(DeviceIdTest, KnownVectors) {
  EXPECT_EQ(device_id_from_bytes(number(0, 0)).text(), "000000000000000000000000000");
  EXPECT_EQ(device_id_from_bytes(number(0, 32)).text(), "00000000000000000000000010*");
  DeviceId max = device_id_from_bytes(number(~0ull, ~0ull));
  EXPECT_EQ(max.text(), "7ZZZZZZZZZZZZZZZZZZZZZZZZZ*");
  EXPECT_EQ(format_device_id(max), "7ZZZZ-ZZZZZ-ZZZZZ-ZZZZZ-ZZZZZ-Z*");
  // 2^64: digit 13 from the right holds bit 64 (bit 4 of the 13th digit).
  DeviceId two64 = device_id_from_bytes(number(1, 0));
  EXPECT_EQ(two64.text().substr(0, 26), "0000000000000G000000000000");
  // The vectors parse back to themselves.
  for (const char* text : {"000000000000000000000000000", "00000000000000000000000010*",
                           "7ZZZZZZZZZZZZZZZZZZZZZZZZZ*"}) {
    auto parsed = parse_device_id(text);
    ASSERT_TRUE(parsed) << text << ": " << parsed.error().message();
    EXPECT_EQ(parsed->text(), text);
  }
  EXPECT_TRUE(parse_device_id(two64.text()));
}

TEST(DeviceIdTest, GenerateParseRoundTrip) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    DeviceId id = generate_device_id();
    ASSERT_EQ(id.text().size(), 27u);
    EXPECT_LE(id.text()[0], '7');
    auto parsed = parse_device_id(id.text());
    ASSERT_TRUE(parsed) << id.text() << ": " << parsed.error().message();
    EXPECT_EQ(*parsed, id);
    auto from_display = parse_device_id(format_device_id(id));
    ASSERT_TRUE(from_display);
    EXPECT_EQ(*from_display, id);
    seen.insert(id.text());
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(DeviceIdTest, NormalizesSpacesHyphensAndCase) {
  struct Case {
    const char* input;
    const char* normalized;
  } cases[] = {
      {"12345678 9", "123456789"},
      {"123-456-789", "123456789"},
      {"7zzzz-zzzzz-zzzzz-zzzzz-zzzzz-z*", "7ZZZZZZZZZZZZZZZZZZZZZZZZZ*"},
      {" 7ZZZZ ZZZZZ--ZZZZZ ZZZZZ ZZZZZ Z* ", "7ZZZZZZZZZZZZZZZZZZZZZZZZZ*"},
  };
  for (const auto& c : cases) {
    auto id = parse_device_id(c.input);
    ASSERT_TRUE(id) << c.input << ": " << id.error().message();
    EXPECT_EQ(id->text(), c.normalized) << c.input;
  }
  EXPECT_EQ(format_device_id(*parse_device_id("123456789")), "123-456-789");
}

TEST(DeviceIdTest, ParserErrorTable) {
  const std::string length = "Device ID must contain 26 identity characters and a check character";
  const std::string bits = "Device ID exceeds 128 bits";
  const std::string bad = "Invalid Device ID character";
  const std::string check = "Device ID checksum does not match";
  const std::string valid = "00000000000000000000000010*";
  auto with = [&](size_t pos, char c) {
    std::string s = valid;
    s[pos] = c;
    return s;
  };
  struct Case {
    std::string input;
    std::string message;
  } cases[] = {
      {"", length},
      {"023456789", length},
      {"12345678", length},
      {"12345678A", length},
      {"1234567890", length},
      {"8" + valid.substr(1), bits},
      {"Z" + valid.substr(1), bits},
      {"U" + valid.substr(1), bad},
      {":" + valid.substr(1), bad},
      {with(5, 'O'), bad},
      {with(5, 'I'), bad},
      {with(5, 'L'), bad},
      {with(25, 'U'), bad},
      {with(3, '\t'), bad},              // a tab is not removed
      {std::string(valid) + "\t", length},  // ... so it changes the length
      {with(23, '1'), check},            // one identity character changed
      {with(26, '0'), check},            // the check character changed
      {with(26, '!'), check},            // an invalid check character is a checksum mismatch
      {"\xC3\xA9" + valid.substr(2), bad},  // 27 bytes with a non-ASCII character
      {"\xC3\xA9" + valid.substr(1), length},
  };
  for (const auto& c : cases) {
    auto id = parse_device_id(c.input);
    ASSERT_FALSE(id) << "accepted: " << c.input;
    EXPECT_EQ(id.error().message(), c.message) << c.input;
  }
}

TEST(DeviceIdTest, LowerCaseUCheckCharacterCountsAsUpperCase) {
  // 1 x 32 + 4 = 36, whose check symbol is 'U'.
  const std::string base = std::string(24, '0') + "14";
  auto lower = parse_device_id(base + "u");
  ASSERT_TRUE(lower) << lower.error().message();
  EXPECT_EQ(lower->text(), base + "U");
  EXPECT_EQ(parse_device_id(base + "=").error().message(), "Device ID checksum does not match");
}

}  // namespace
}  // namespace telvo::connections
