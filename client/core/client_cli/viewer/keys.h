// Keyboard capture, portable part: the key records the window queues, the
// set of keys the Host holds down, and the translation of records into
// KeyEvent messages (HID usages of the keyboard page).
#pragma once

#include "proto/session.pb.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <set>
#include <span>
#include <vector>

namespace telvo::keyboard_capture {

struct KeyRecord {
  enum class Kind : std::uint8_t { Key = 0, ReleaseAll = 1 };
  Kind kind = Kind::Key;
  bool pressed = false;
  bool repeat = false;
  std::uint32_t usage = 0;
  friend bool operator==(const KeyRecord&, const KeyRecord&) = default;
};

inline constexpr std::size_t kQueueLimit = 4096;

// The records queued between two viewer steps. At the limit a new record
// first drops the oldest key-down (a key-up is never lost, so no key stays
// held on the Host); when only key-ups and release markers are queued, they
// collapse into one release marker, which releases every held key.
class KeyQueue {
public:
  void push(KeyRecord record);
  std::vector<KeyRecord> drain();
  std::size_t size() const { return records_.size(); }

private:
  std::deque<KeyRecord> records_;
};

// HID usage of an X key code (evdev code + 8); none for keys without one.
std::optional<std::uint32_t> x_keycode_to_hid_usage(std::uint32_t keycode);

}  // namespace telvo::keyboard_capture

namespace telvo::lib {

using HeldKeys = std::set<std::uint32_t>;

inline constexpr std::uint32_t kUsagePause = 72;
inline constexpr std::uint32_t kUsagePrintScreen = 70;

bool is_modifier_usage(std::uint32_t usage);

// One KeyEvent (HID usage, code_type 1) with the modifier flags of `held`.
KeyEvent key_event(const HeldKeys& held, std::uint32_t usage, bool down);

// Ordinary keys ascending, then the modifiers 224..231 ascending.
std::vector<std::uint32_t> sort_keys_for_release(const HeldKeys& held);

std::vector<KeyEvent> release_all_keys(HeldKeys& held);

std::vector<KeyEvent> translate_key_records(HeldKeys& held, bool send_allowed,
                                            std::span<const keyboard_capture::KeyRecord> records);

// A menu chord: release everything, press the usages in order, release them
// in reverse order.
std::vector<KeyEvent> pressed_key_changes(HeldKeys& held, std::span<const std::uint32_t> chord);

// A SessionMessage of type 9 carrying `event`, timestamp = the event's.
SessionMessage input_message(InputEvent event);
SessionMessage key_message(const KeyEvent& key);

}  // namespace telvo::lib
