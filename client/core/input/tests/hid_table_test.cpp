#include "input/hid_table.h"
#include "input/linux/x_keys.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace telvo::input {
namespace {

TEST(HidTable, PublishedEntriesAndTheTwoExceptions) {
  struct Row {
    std::uint32_t usage;
    ScanCode scan;
  };
  const std::vector<Row> table = {
      {0x04, {0x1E, ScanFlag::Plain}},    {0x1D, {0x2C, ScanFlag::Plain}},    {0x1E, {0x02, ScanFlag::Plain}},
      {0x27, {0x0B, ScanFlag::Plain}},    {0x28, {0x1C, ScanFlag::Plain}},    {0x2C, {0x39, ScanFlag::Plain}},
      {0x31, {0x2B, ScanFlag::Plain}},    {0x38, {0x35, ScanFlag::Plain}},    {0x39, {0x3A, ScanFlag::Plain}},
      {0x3A, {0x3B, ScanFlag::Plain}},    {0x44, {0x57, ScanFlag::Plain}},    {0x45, {0x58, ScanFlag::Plain}},
      {0x46, {0x37, ScanFlag::Extended}}, {0x47, {0x46, ScanFlag::Plain}},    {0x49, {0x52, ScanFlag::Extended}},
      {0x4C, {0x53, ScanFlag::Extended}}, {0x4F, {0x4D, ScanFlag::Extended}}, {0x52, {0x48, ScanFlag::Extended}},
      {0x53, {0x45, ScanFlag::Extended}}, {0x54, {0x35, ScanFlag::Extended}}, {0x55, {0x37, ScanFlag::Plain}},
      {0x58, {0x1C, ScanFlag::Extended}}, {0x59, {0x4F, ScanFlag::Plain}},    {0x62, {0x52, ScanFlag::Plain}},
      {0x63, {0x53, ScanFlag::Plain}},    {0x64, {0x56, ScanFlag::Plain}},    {0x65, {0x5D, ScanFlag::Extended}},
      {0x68, {0x64, ScanFlag::Plain}},    {0x6A, {0x66, ScanFlag::Plain}},    {0xE0, {0x1D, ScanFlag::Plain}},
      {0xE3, {0x5B, ScanFlag::Extended}}, {0xE4, {0x1D, ScanFlag::Extended}}, {0xE5, {0x36, ScanFlag::Plain}},
      {0xE6, {0x38, ScanFlag::Extended}}, {0xE7, {0x5C, ScanFlag::Extended}},
  };
  for (const auto& row : table) EXPECT_EQ(hid_usage_to_scan_code(row.usage), row.scan) << row.usage;
  for (std::uint32_t usage : {0u, 3u, 0x32u, 0x48u, 0x66u, 0x67u, 0x6Bu, 0x87u, 0xDFu, 0xE8u, 0x10004u}) {
    EXPECT_EQ(hid_usage_to_scan_code(usage).flag, ScanFlag::Unmapped) << usage;
  }
}

TEST(HidTable, MappedEntriesAreDistinctAndReadBackwards) {
  std::set<std::pair<std::uint16_t, ScanFlag>> seen;
  int mapped = 0;
  for (std::uint32_t usage = 0; usage < 300; ++usage) {
    const ScanCode scan = hid_usage_to_scan_code(usage);
    if (scan.flag == ScanFlag::Unmapped) continue;
    ++mapped;
    EXPECT_TRUE(seen.insert({scan.code, scan.flag}).second) << usage;
    EXPECT_EQ(scan_code_to_hid_usage(0x41, scan.code, scan.flag == ScanFlag::Extended), usage);
  }
  // 04-31, 33-47, 49-65, 68-6A and E0-E7.
  EXPECT_EQ(mapped, 46 + 21 + 29 + 3 + 8);
}

TEST(HidTable, ReverseLookupOfKeyMessages) {
  EXPECT_EQ(scan_code_to_hid_usage(0x41, 0x1E, false), 4u);
  EXPECT_EQ(scan_code_to_hid_usage(0xA3, 0x1D, true), 228u);
  EXPECT_EQ(scan_code_to_hid_usage(0x13, 0x45, false), 72u);
  EXPECT_EQ(scan_code_to_hid_usage(0x13, 0, true), 72u);
  EXPECT_EQ(scan_code_to_hid_usage(0xFF, 0x1E, false), std::nullopt);
  EXPECT_EQ(scan_code_to_hid_usage(0x5C, 0x5C, true), 231u);
  EXPECT_EQ(scan_code_to_hid_usage(0x41, 0x1E, true), std::nullopt);
  EXPECT_EQ(scan_code_to_hid_usage(0x41, 0x7F, false), std::nullopt);
  EXPECT_EQ(scan_code_to_hid_usage(0x41, 0x1001E, false), std::nullopt);
}

TEST(EvdevKeys, EveryMappedUsageHasItsOwnLinuxCode) {
  std::map<unsigned, std::uint32_t> codes;
  for (std::uint32_t usage = 4; usage <= 231; ++usage) {
    const ScanCode scan = hid_usage_to_scan_code(usage);
    if (scan.flag == ScanFlag::Unmapped) continue;
    auto code = scan_code_to_evdev(scan);
    ASSERT_TRUE(code) << usage;
    EXPECT_TRUE(codes.emplace(*code, usage).second) << usage << " shares " << *code;
  }
  // A few well-known Linux codes: KEY_A, KEY_ENTER, KEY_LEFT, KEY_KPENTER,
  // KEY_RIGHTCTRL, KEY_LEFTMETA, KEY_NUMLOCK, KEY_SYSRQ, KEY_F13.
  const std::map<std::uint32_t, unsigned> known = {{0x04, 30},  {0x28, 28},  {0x50, 105}, {0x58, 96}, {0xE4, 97},
                                                   {0xE3, 125}, {0x53, 69},  {0x46, 99},  {0x68, 183}};
  for (auto [usage, code] : known) EXPECT_EQ(scan_code_to_evdev(hid_usage_to_scan_code(usage)), code) << usage;
}

}  // namespace
}  // namespace telvo::input
