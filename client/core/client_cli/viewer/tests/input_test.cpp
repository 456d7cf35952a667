#include "client_cli/viewer/keys.h"
#include "client_cli/viewer/menus.h"
#include "client_cli/viewer/pointer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace telvo::lib {
namespace {

using keyboard_capture::KeyRecord;

KeyRecord down(std::uint32_t u, bool repeat = false) { return {KeyRecord::Kind::Key, true, repeat, u}; }
KeyRecord up(std::uint32_t u) { return {KeyRecord::Kind::Key, false, false, u}; }
KeyRecord release_marker() { return {KeyRecord::Kind::ReleaseAll, false, false, 0}; }

// "d4", "u4", "d225+s" (shift flag set) ...
std::string describe(const std::vector<KeyEvent>& events) {
  std::string out;
  for (const auto& e : events) {
    if (!out.empty()) out += ' ';
    out += (e.state() == 1 ? "d" : "u") + std::to_string(e.key_code());
    if (e.shift()) out += "+s";
    if (e.ctrl()) out += "+c";
    if (e.alt()) out += "+a";
    if (e.meta()) out += "+m";
    EXPECT_EQ(e.code_type(), 1);
    EXPECT_TRUE(e.text().empty());
  }
  return out;
}

TEST(TranslateKeyRecordsTest, Table) {
  struct Case {
    const char* name;
    std::vector<KeyRecord> records;
    const char* expected;
    bool allowed = true;
  } cases[] = {
      {"held_a_repeats", {down(4), down(4, true), down(4, true), up(4)}, "d4 d4 d4 u4"},
      {"caps_lock_does_not_repeat", {down(57), down(57, true), up(57)}, "d57 u57"},
      {"shift_does_not_repeat", {down(225), down(225, true), up(225)}, "d225+s u225"},
      {"repeat_of_a_key_not_held", {down(4, true)}, ""},
      {"second_press_of_a_held_key", {down(4), down(4)}, "d4"},
      {"pause_is_pressed_and_released_at_once", {down(72), up(72)}, "d72 u72"},
      {"lone_print_screen_release", {up(70)}, "d70 u70"},
      {"other_lone_release_is_ignored", {up(4)}, ""},
      {"focus_loss_releases_keys_then_modifiers", {down(225), down(4), release_marker()}, "d225+s d4+s u4+s u225"},
      {"modifier_flags_follow_the_held_set", {down(224), down(226), down(76)}, "d224+c d226+c+a d76+c+a"},
  };
  for (const auto& c : cases) {
    HeldKeys held;
    EXPECT_EQ(describe(translate_key_records(held, c.allowed, c.records)), c.expected) << c.name;
  }
}

TEST(TranslateKeyRecordsTest, NotAllowedOnlyReleases) {
  HeldKeys held = {4, 225};
  EXPECT_EQ(describe(translate_key_records(held, false, std::vector<KeyRecord>{down(5)})), "u4+s u225");
  EXPECT_TRUE(held.empty());
}

TEST(ReleaseAllKeysTest, OrdinaryKeysAscendingThenModifiers) {
  HeldKeys held = {231, 30, 224, 4};
  EXPECT_EQ(sort_keys_for_release(held), (std::vector<std::uint32_t>{4, 30, 224, 231}));
  EXPECT_EQ(describe(release_all_keys(held)), "u4+c+m u30+c+m u224+m u231");
  EXPECT_TRUE(held.empty());
}

TEST(PressedKeyChangesTest, AltTabWhileShiftIsHeld) {
  HeldKeys held = {225};
  EXPECT_EQ(describe(pressed_key_changes(held, chord_for(menu_id::kAltTab))), "u225 d226+a d43+a u43+a u226");
  EXPECT_TRUE(held.empty());
}

TEST(KeyQueueTest, KeepsTheNewestAndNeverLosesAKeyUp) {
  keyboard_capture::KeyQueue q;
  for (int i = 0; i < 5000; ++i) q.push(down(4 + static_cast<std::uint32_t>(i % 10)));
  EXPECT_EQ(q.size(), keyboard_capture::kQueueLimit);
  // A full queue of presses: the oldest presses go, the key-up stays.
  q.push(up(4));
  auto drained = q.drain();
  ASSERT_EQ(drained.size(), keyboard_capture::kQueueLimit);
  EXPECT_EQ(drained.back(), up(4));
  EXPECT_EQ(drained.front(), down(4 + static_cast<std::uint32_t>(905 % 10)));
  EXPECT_EQ(q.size(), 0u);

  // A full queue of key-ups collapses into one release marker.
  keyboard_capture::KeyQueue ups;
  for (std::size_t i = 0; i < keyboard_capture::kQueueLimit; ++i) ups.push(up(4));
  ups.push(up(5));
  auto collapsed = ups.drain();
  ASSERT_EQ(collapsed.size(), 2u);
  EXPECT_EQ(collapsed[0], release_marker());
  EXPECT_EQ(collapsed[1], up(5));
}

TEST(XKeycodeTableTest, EvdevPlusEight) {
  struct Case {
    std::uint32_t keycode;
    std::optional<std::uint32_t> usage;
  } cases[] = {
      {9, 41},    // Escape
      {38, 4},    // A
      {52, 29},   // Z
      {10, 30},   // 1
      {19, 39},   // 0
      {36, 40},   // Return
      {65, 44},   // space
      {50, 225},  // Left Shift
      {62, 229},  // Right Shift
      {37, 224},  // Left Control
      {105, 228}, // Right Control
      {64, 226},  // Left Alt
      {108, 230}, // Right Alt
      {133, 227}, // Left Super
      {134, 231}, // Right Super
      {66, 57},   // Caps Lock
      {77, 83},   // Num Lock
      {78, 71},   // Scroll Lock
      {67, 58},   // F1
      {95, 68},   // F11
      {96, 69},   // F12
      {107, 70},  // Print
      {127, 72},  // Pause
      {118, 73},  // Insert
      {119, 76},  // Delete
      {110, 74},  // Home
      {115, 77},  // End
      {111, 82},  // Up
      {116, 81},  // Down
      {113, 80},  // Left
      {114, 79},  // Right
      {104, 88},  // KP Enter
      {90, 98},   // KP 0
      {135, 101}, // Menu
      {94, 100},  // the key beside Left Shift on ISO boards
      {0, std::nullopt},
      {7, std::nullopt},
      {92, std::nullopt},  // evdev 84: unassigned
      {255, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(keyboard_capture::x_keycode_to_hid_usage(c.keycode), c.usage) << c.keycode;
}

TEST(InputMessageTest, TypeNineWithTheEventTimestamp) {
  InputEvent e;
  e.set_timestamp(77);
  e.mutable_mouse_move_event()->set_x(0.5f);
  SessionMessage m = input_message(e);
  EXPECT_EQ(m.type(), 9);
  EXPECT_EQ(m.sequence(), 0u);
  EXPECT_EQ(m.timestamp(), 77u);
  EXPECT_EQ(key_message(key_event({}, 4, true)).type(), 9);
}

}  // namespace
}  // namespace telvo::lib

namespace telvo::mouse {
namespace {

TEST(MapFitTest, LetterboxedPicture) {
  auto a = map_fit(0, 100, 800, 600, 1000, 500);
  ASSERT_TRUE(a);
  EXPECT_FLOAT_EQ(a->first, 0);
  EXPECT_FLOAT_EQ(a->second, 0);
  auto b = map_fit(799, 499, 800, 600, 1000, 500);
  ASSERT_TRUE(b);
  EXPECT_FLOAT_EQ(b->first, 1);
  EXPECT_FLOAT_EQ(b->second, 1);
  EXPECT_FALSE(map_fit(400, 99, 800, 600, 1000, 500));
  EXPECT_FALSE(map_fit(400, 500, 800, 600, 1000, 500));
  EXPECT_FALSE(map_fit(1, 1, 0, 600, 1000, 500));
}

TEST(MapStretchTest, CentreOfAnOddWindow) {
  auto p = map_stretch(320, 240, 641, 481);
  ASSERT_TRUE(p);
  EXPECT_FLOAT_EQ(p->first, 0.5f);
  EXPECT_FLOAT_EQ(p->second, 0.5f);
  EXPECT_FALSE(map_stretch(641, 0, 641, 481));
  EXPECT_FALSE(map_stretch(-1, 0, 641, 481));
}

std::string describe(const std::vector<InputEvent>& events) {
  std::string out;
  for (const auto& e : events) {
    if (!out.empty()) out += ' ';
    if (e.has_mouse_move_event()) out += "move";
    if (e.has_mouse_button_event()) {
      out += "b" + std::to_string(e.mouse_button_event().button()) + (e.mouse_button_event().state() ? "d" : "u");
    }
    if (e.has_mouse_scroll_event()) {
      out += "s" + std::to_string(e.mouse_scroll_event().delta_x()) + "," +
             std::to_string(e.mouse_scroll_event().delta_y()) + (e.mouse_scroll_event().precise() ? "p" : "");
    }
  }
  return out;
}

const Point kInside{0.25f, 0.5f};

TEST(PointerEventsTest, PressOutsideThePictureIsNotForwardedUntilReleasedInside) {
  MouseState s = new_state(false);
  EXPECT_EQ(describe(pointer_events(s, std::nullopt, kLeftBit, std::nullopt)), "");
  EXPECT_EQ(describe(pointer_events(s, kInside, kLeftBit, std::nullopt)), "move");  // moved in, still held
  EXPECT_EQ(describe(pointer_events(s, kInside, 0, std::nullopt)), "");             // released: armed
  EXPECT_EQ(describe(pointer_events(s, kInside, kLeftBit, std::nullopt)), "b0d");
  EXPECT_EQ(describe(pointer_events(s, kInside, 0, std::nullopt)), "b0u");
}

TEST(PointerEventsTest, LeavingThePictureReleasesAtTheLastPosition) {
  MouseState s = new_state(false);
  pointer_events(s, kInside, 0, std::nullopt);
  EXPECT_EQ(describe(pointer_events(s, kInside, kRightBit, std::nullopt)), "b1d");
  auto out = pointer_events(s, std::nullopt, kRightBit, std::nullopt);
  ASSERT_EQ(describe(out), "b1u");
  EXPECT_FLOAT_EQ(out[0].mouse_button_event().x(), kInside.first);
  EXPECT_FLOAT_EQ(out[0].mouse_button_event().y(), kInside.second);
  // Back inside with the button still down: not forwarded (not armed).
  EXPECT_EQ(describe(pointer_events(s, kInside, kRightBit, std::nullopt)), "move");
}

TEST(PointerEventsTest, SamePointSendsNothing) {
  MouseState s = new_state(false);
  EXPECT_EQ(describe(pointer_events(s, kInside, 0, std::nullopt)), "move");
  EXPECT_EQ(describe(pointer_events(s, kInside, 0, std::nullopt)), "");
}

TEST(PointerEventsTest, WheelTable) {
  struct Case {
    const char* name;
    bool precise;
    std::vector<Wheel> steps;
    const char* expected;  // events of the last step
  } cases[] = {
      {"three_thirds_of_a_notch", false, {{0, 40.f / 120}, {0, 40.f / 120}, {0, 40.f / 120}}, "s0,1"},
      {"two_thirds_send_nothing", false, {{0, 40.f / 120}, {0, 40.f / 120}}, ""},
      {"precise_notch_is_120_once", true, {{0, 1.0f}}, "s0,120p"},
      {"precise_half_notch", true, {{0, -0.5f}}, "s0,-60p"},
      {"clamped_to_1000_notches", false, {{5000, -5000}}, "s1000,-1000"},
      {"clamped_precise", true, {{0, 5000}}, "s0,120000p"},
      {"not_a_number_is_zero", false, {{NAN, 2}}, "s0,2"},
  };
  for (const auto& c : cases) {
    MouseState s = new_state(c.precise);
    pointer_events(s, kInside, 0, std::nullopt);
    std::string last;
    for (const auto& w : c.steps) last = describe(pointer_events(s, kInside, 0, w));
    EXPECT_EQ(last, c.expected) << c.name;
  }
}

TEST(PointerEventsTest, NoPointDropsTheWheelAndItsRemainder) {
  MouseState s = new_state(false);
  pointer_events(s, kInside, 0, Wheel{0, 0.5f});
  EXPECT_EQ(describe(pointer_events(s, std::nullopt, 0, Wheel{0, 3})), "");
  EXPECT_FALSE(s.has_position);
  EXPECT_EQ(describe(pointer_events(s, kInside, 0, Wheel{0, 0.5f})), "move");  // remainder was cleared
}

}  // namespace
}  // namespace telvo::mouse

namespace telvo::lib {
namespace {

std::vector<std::string> captions(const std::vector<MenuItem>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.id ? std::to_string(*i.id) + (i.enabled ? "" : "!") + " " + i.caption : "-");
  return out;
}

TEST(ControlMenuTest, EnableRulesAndTheRouteItem) {
  EffectivePermissions all{false, true, true, true, true};
  auto items = control_menu(all, false, std::nullopt);
  ASSERT_EQ(items.size(), 16u);
  EXPECT_EQ(items[0], (MenuItem{3, "Disconnect", true}));
  for (const auto& i : items) EXPECT_TRUE(i.enabled) << i.caption;

  auto with_route = control_menu(all, false, std::string("Direct TLS"));
  EXPECT_EQ(with_route[0], (MenuItem{300, "Connection: Direct TLS", false}));
  EXPECT_FALSE(with_route[1].id.has_value());
  EXPECT_EQ(with_route[2].caption, "Disconnect");

  auto view_only = control_menu({true, true, true, false, false}, true, std::nullopt);
  for (const auto& i : view_only) {
    if (!i.id) continue;
    const bool key_item = (*i.id >= 4 && *i.id <= 9) || (*i.id >= 20 && *i.id <= 23);
    EXPECT_EQ(i.enabled, !key_item && *i.id != 201) << i.caption;  // 201 greyed in phone mode
  }
  auto no_mouse = control_menu({false, true, false, false, false}, false, std::nullopt);
  EXPECT_FALSE(no_mouse.back().enabled);
  EXPECT_EQ(no_mouse.back().caption, "Move host session to console (ends host RDP connection)");
}

TEST(FilesMenuTest, BrowserHostAndOlderHostWithSharedFiles) {
  EXPECT_EQ(captions(files_menu(true, true, {})),
            (std::vector<std::string>{"104 Open file manager\u2026", "-", "103 Cancel transfer"}));
  std::vector<SharedFile> shared = {{"a.txt", 5}, {"b.bin", 70000}};
  EXPECT_EQ(captions(files_menu(true, false, shared)),
            (std::vector<std::string>{"104! Open file manager\u2026", "-", "100 Send file to remote\u2026",
                                      "101 Refresh remote shared files", "102 Choose receive folder\u2026",
                                      "103 Cancel transfer", "-", "1000 Download a.txt (5 bytes)",
                                      "1001 Download b.bin (70000 bytes)"}));
  for (const auto& i : files_menu(false, false, shared)) EXPECT_TRUE(!i.id || !i.enabled);
}

TEST(ControlMessageTest, OnlyTheCommandIsSet) {
  SessionMessage m = control_message(16);
  EXPECT_EQ(m.type(), 7);
  EXPECT_EQ(m.control_message().command(), 16);
  EXPECT_EQ(m.control_message().target_width(), 0u);
  EXPECT_TRUE(m.control_message().message().empty());
  EXPECT_FALSE(m.control_message().succeeded());
}

}  // namespace
}  // namespace telvo::lib
