/*
 * Buffers key records between viewer steps and turns them into KeyEvent messages for the Host.
 * Records wait in a KeyQueue until drained, then translate_key_records replays them in order
 * against the caller's HeldKeys set, which decides whether a press or release is sent. Modifier
 * flags are computed from that same set, so it must be updated before the event is built.
 */
#include "client_cli/viewer/keys.h"

#include "proto/session.h"

#include <algorithm>
#include <array>

namespace telvo::keyboard_capture {

void KeyQueue::push(KeyRecord record) {
  if (records_.size() >= kQueueLimit) {
    // Repeats count as presses here too. If a dropped press was the key's first, its later release
    // finds nothing held and translate_key_records skips it, except for Print Screen.
    auto oldest_press = std::find_if(records_.begin(), records_.end(),
                                     [](const KeyRecord& r) { return r.kind == KeyRecord::Kind::Key && r.pressed; });
    if (oldest_press != records_.end()) {
      records_.erase(oldest_press);
    } else {
      records_.clear();
      records_.push_back(KeyRecord{.kind = KeyRecord::Kind::ReleaseAll});
    }
  }
  // Appended last, so after a collapse the queue holds two records and the new one takes effect
  // after the release marker.
  records_.push_back(record);
}

std::vector<KeyRecord> KeyQueue::drain() {
  std::vector<KeyRecord> out(std::make_move_iterator(records_.begin()), std::make_move_iterator(records_.end()));
  records_.clear();
  return out;
}

namespace {

// HID usage by evdev code (index); 0 = none.
constexpr std::array<std::uint8_t, 195> kEvdevToHid = [] {
  // Zero-filled, so a code left out of the pairs, such as 84, reads as 0 and gets no usage.
  std::array<std::uint8_t, 195> t{};
  const std::pair<int, int> pairs[] = {
      {1, 41},    {2, 30},    {3, 31},    {4, 32},    {5, 33},    {6, 34},    {7, 35},    {8, 36},
      {9, 37},    {10, 38},   {11, 39},   {12, 45},   {13, 46},   {14, 42},   {15, 43},   {16, 20},
      {17, 26},   {18, 8},    {19, 21},   {20, 23},   {21, 28},   {22, 24},   {23, 12},   {24, 18},
      {25, 19},   {26, 47},   {27, 48},   {28, 40},   {29, 224},  {30, 4},    {31, 22},   {32, 7},
      {33, 9},    {34, 10},   {35, 11},   {36, 13},   {37, 14},   {38, 15},   {39, 51},   {40, 52},
      {41, 53},   {42, 225},  {43, 49},   {44, 29},   {45, 27},   {46, 6},    {47, 25},   {48, 5},
      {49, 17},   {50, 16},   {51, 54},   {52, 55},   {53, 56},   {54, 229},  {55, 85},   {56, 226},
      {57, 44},   {58, 57},   {59, 58},   {60, 59},   {61, 60},   {62, 61},   {63, 62},   {64, 63},
      {65, 64},   {66, 65},   {67, 66},   {68, 67},   {69, 83},   {70, 71},   {71, 95},   {72, 96},
      {73, 97},   {74, 86},   {75, 92},   {76, 93},   {77, 94},   {78, 87},   {79, 89},   {80, 90},
      {81, 91},   {82, 98},   {83, 99},   {85, 148},  {86, 100},  {87, 68},   {88, 69},   {89, 135},
      {90, 146},  {91, 147},  {92, 138},  {93, 136},  {94, 139},  {96, 88},   {97, 228},  {98, 84},
      {99, 70},   {100, 230}, {102, 74},  {103, 82},  {104, 75},  {105, 80},  {106, 79},  {107, 77},
      {108, 81},  {109, 78},  {110, 73},  {111, 76},  {113, 127}, {114, 129}, {115, 128}, {116, 102},
      {117, 103}, {119, 72},  {121, 133}, {122, 144}, {123, 145}, {124, 137}, {125, 227}, {126, 231},
      {127, 101}, {183, 104}, {184, 105}, {185, 106}, {186, 107}, {187, 108}, {188, 109}, {189, 110},
      {190, 111}, {191, 112}, {192, 113}, {193, 114}, {194, 115},
  };
  for (auto [code, usage] : pairs) t[static_cast<std::size_t>(code)] = static_cast<std::uint8_t>(usage);
  return t;
}();

}  // namespace

std::optional<std::uint32_t> x_keycode_to_hid_usage(std::uint32_t keycode) {
  // Key code 38 becomes index 30 and yields usage 4; 203 becomes 195, one past the table, and
  // yields none.
  if (keycode < 8 || keycode - 8 >= kEvdevToHid.size()) return std::nullopt;
  const std::uint8_t usage = kEvdevToHid[keycode - 8];
  if (usage == 0) return std::nullopt;
  return usage;
}

}  // namespace telvo::keyboard_capture

namespace telvo::lib {

using keyboard_capture::KeyRecord;

bool is_modifier_usage(std::uint32_t usage) { return usage >= 224 && usage <= 231; }

KeyEvent key_event(const HeldKeys& held, std::uint32_t usage, bool down) {
  KeyEvent e;
  e.set_key_code(usage);
  e.set_state(down ? 1 : 0);
  e.set_code_type(1);
  // Left or right modifier sets the flag. Pressing 225 after inserting it reports shift on;
  // releasing it after erasing reports shift off unless 229 is still held.
  e.set_shift(held.contains(225) || held.contains(229));
  e.set_ctrl(held.contains(224) || held.contains(228));
  e.set_alt(held.contains(226) || held.contains(230));
  e.set_meta(held.contains(227) || held.contains(231));
  return e;
}

std::vector<std::uint32_t> sort_keys_for_release(const HeldKeys& held) {
  std::vector<std::uint32_t> keys;
  for (auto k : held) {
    if (!is_modifier_usage(k)) keys.push_back(k);
  }
  for (auto k : held) {
    if (is_modifier_usage(k)) keys.push_back(k);
  }
  return keys;
}

std::vector<KeyEvent> release_all_keys(HeldKeys& held) {
  std::vector<KeyEvent> events;
  // Walks a separate list, so erasing from the set does not disturb the loop. With 4 and 225 held,
  // 4 goes up with shift still set, then 225 goes up with shift clear.
  for (auto usage : sort_keys_for_release(held)) {
    held.erase(usage);
    events.push_back(key_event(held, usage, false));
  }
  return events;
}

std::vector<KeyEvent> translate_key_records(HeldKeys& held, bool send_allowed, std::span<const KeyRecord> records) {
  // The records are discarded, not postponed; once the set is empty, further calls return nothing.
  if (!send_allowed) return release_all_keys(held);
  std::vector<KeyEvent> events;
  for (const KeyRecord& r : records) {
    if (r.kind == KeyRecord::Kind::ReleaseAll) {
      auto released = release_all_keys(held);
      events.insert(events.end(), released.begin(), released.end());
      continue;
    }
    if (r.pressed && r.repeat) {
      // Caps Lock, Insert and Num Lock: another down could flip their state again on each repeat.
      const bool toggles = r.usage == 57 || r.usage == 73 || r.usage == 83;
      if (held.contains(r.usage) && !is_modifier_usage(r.usage) && !toggles) {
        events.push_back(key_event(held, r.usage, true));
      }
    } else if (r.pressed) {
      // A second press of a held key sends nothing.
      if (!held.insert(r.usage).second) continue;
      events.push_back(key_event(held, r.usage, true));
      // Pause goes up at once, so its real release, if one comes, finds nothing held and is
      // ignored.
      if (r.usage == kUsagePause) {
        held.erase(r.usage);
        events.push_back(key_event(held, r.usage, false));
      }
    } else if (held.erase(r.usage) > 0) {
      events.push_back(key_event(held, r.usage, false));
    } else if (r.usage == kUsagePrintScreen) {
      // Print Screen may arrive as a lone release: give the Host a whole
      // press.
      held.insert(r.usage);
      events.push_back(key_event(held, r.usage, true));
      held.erase(r.usage);
      events.push_back(key_event(held, r.usage, false));
    }
  }
  return events;
}

std::vector<KeyEvent> pressed_key_changes(HeldKeys& held, std::span<const std::uint32_t> chord) {
  // Keys the user still holds cannot mix into the chord, and their later releases are ignored.
  auto events = release_all_keys(held);
  for (auto usage : chord) {
    if (held.insert(usage).second) events.push_back(key_event(held, usage, true));
  }
  for (auto it = chord.rbegin(); it != chord.rend(); ++it) {
    // A usage listed twice is pressed once and released once. Chord 224, 226, 76 goes up as 76,
    // 226, 224.
    if (held.erase(*it) > 0) events.push_back(key_event(held, *it, false));
  }
  return events;
}

SessionMessage input_message(InputEvent event) {
  // Read before the event is moved from.
  const auto timestamp = event.timestamp();
  SessionMessage m = proto::new_session_message(std::move(event));
  m.set_timestamp(timestamp);
  return m;
}

SessionMessage key_message(const KeyEvent& key) {
  InputEvent event;
  *event.mutable_key_event() = key;
  return input_message(std::move(event));
}

}  // namespace telvo::lib
