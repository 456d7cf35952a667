#include "input/windows_input.h"

#include "input/tests/support/input_events.h"
#include "proto/session.pb.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace telvo::input {
namespace {

using Type = WindowsInputRecord::Type;
using test_events::button;
using test_events::key;
using test_events::move;
using test_events::scroll;

WindowsInputRecord only(const InputEvent& e) {
  auto records = windows_input_records(e);
  EXPECT_TRUE(records);
  if (!records) return {};
  EXPECT_EQ(records->size(), 1u);
  return records->empty() ? WindowsInputRecord{} : records->front();
}

TEST(WindowsInput, AbsoluteCoordinatesAreClamped) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<std::pair<float, std::int32_t>> table = {
      {0.5f, 32767}, {1.5f, 65535}, {-3.0f, 0}, {0.0f, 0}, {1.0f, 65535}, {nan, 0},
      {std::numeric_limits<float>::infinity(), 65535}, {-std::numeric_limits<float>::infinity(), 0}};
  for (auto [in, out] : table) EXPECT_EQ(absolute_coordinate(in), out) << in;
  auto r = only(move(0.5f, 1.5f));
  EXPECT_EQ(r.type, Type::Mouse);
  EXPECT_EQ(r.dx, 32767);
  EXPECT_EQ(r.dy, 65535);
  EXPECT_EQ(r.mouse_data, 0);
  EXPECT_EQ(r.flags, 0x8001u);
}

TEST(WindowsInput, ButtonFlagTable) {
  struct Row {
    int button;
    std::uint32_t down, up;
  };
  const std::vector<Row> table = {{0, 0x8003, 0x8005}, {1, 0x8009, 0x8011}, {2, 0x8021, 0x8041},
                                  {3, 0x8021, 0x8041}, {4, 0x8021, 0x8041}, {5, 0x8003, 0x8005},
                                  {7, 0x8003, 0x8005}, {-1, 0x8003, 0x8005}};
  for (const auto& row : table) {
    SCOPED_TRACE(row.button);
    auto down = only(button(row.button, 1, 0.25f, -1.0f));
    EXPECT_EQ(down.flags, row.down);
    EXPECT_EQ(down.dx, 16383);
    EXPECT_EQ(down.dy, 0);
    EXPECT_EQ(only(button(row.button, 0)).flags, row.up);
    EXPECT_EQ(only(button(row.button, 2)).flags, row.up) << "any state but 1 releases";
  }
}

TEST(WindowsInput, WheelScalingAndSaturation) {
  auto v = windows_input_records(scroll(0, 3, false));
  ASSERT_TRUE(v);
  ASSERT_EQ(v->size(), 1u);
  EXPECT_EQ((*v)[0].flags, 0x0800u);
  EXPECT_EQ((*v)[0].mouse_data, 360);
  EXPECT_EQ((*v)[0].dx, 0);

  auto h = windows_input_records(scroll(15, 0, true));
  ASSERT_TRUE(h);
  ASSERT_EQ(h->size(), 1u);
  EXPECT_EQ((*h)[0].flags, 0x1000u);
  EXPECT_EQ((*h)[0].mouse_data, 15);

  auto both = windows_input_records(scroll(-2, 20000000, false));
  ASSERT_TRUE(both);
  ASSERT_EQ(both->size(), 2u);
  EXPECT_EQ((*both)[0].flags, 0x0800u) << "vertical first";
  EXPECT_EQ((*both)[0].mouse_data, std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ((*both)[1].flags, 0x1000u);
  EXPECT_EQ((*both)[1].mouse_data, -240);

  auto low = windows_input_records(scroll(-20000000, 0, false));
  ASSERT_TRUE(low);
  EXPECT_EQ((*low)[0].mouse_data, std::numeric_limits<std::int32_t>::min());

  auto none = windows_input_records(scroll(0, 0, false));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  auto empty = windows_input_records(InputEvent{});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(WindowsInput, KeyRecords) {
  auto a = only(key(4, 1, 1));
  EXPECT_EQ(a.type, Type::Keyboard);
  EXPECT_EQ(a.scan_code, 0x1E);
  EXPECT_EQ(a.virtual_key, 0);
  EXPECT_EQ(a.flags, 0x0008u);

  auto left_up = only(key(0x50, 0, 1));
  EXPECT_EQ(left_up.scan_code, 0x4B);
  EXPECT_EQ(left_up.flags, 0x000Bu);

  auto pause = only(key(0x48, 1, 1));
  EXPECT_EQ(pause.virtual_key, 0x13);
  EXPECT_EQ(pause.scan_code, 0);
  EXPECT_EQ(pause.flags, 0u);
  EXPECT_EQ(only(key(0x48, 0, 1)).flags, 0x0002u);

  auto vk = only(key(0x41, 2, 0));
  EXPECT_EQ(vk.virtual_key, 0x41);
  EXPECT_EQ(vk.scan_code, 0);
  EXPECT_EQ(vk.flags, 0x0002u);
  EXPECT_EQ(only(key(0xFFFF, 1, 7)).virtual_key, 0xFFFF);

  for (std::uint32_t usage : {0x32u, 0x87u, 0u, 3u, 232u, 0x66u}) {
    auto r = windows_input_records(key(usage, 1, 1));
    ASSERT_FALSE(r) << usage;
    EXPECT_EQ(r.error().text(), "Invalid event: Unsupported HID key: " + std::to_string(usage));
  }
  auto native = windows_input_records(key(0x10000, 1, 0));
  ASSERT_FALSE(native);
  EXPECT_EQ(native.error().text(), "Invalid event: Invalid native key");
}

TEST(InputErrorText, Variants) {
  EXPECT_EQ(InputError::send_input_failed("Access is denied.").text(), "Windows SendInput failed: Access is denied.");
  EXPECT_EQ(InputError::platform("x").text(), "Platform injection error: x");
  EXPECT_EQ(InputError::permission_denied().text(),
            "Permission denied (Accessibility permissions required for input injection)");
  EXPECT_EQ(InputError::invalid_event("Invalid native key").text(), "Invalid event: Invalid native key");
}

}  // namespace
}  // namespace telvo::input
