// The hub's JSON text messages: the shapes in which the presenter and an
// attendee read every incoming text, the roster entries, the stream
// configuration that travels in a sealed kind-3 frame, and the writers of
// every outgoing message.
//
// Readers follow the strict record rules: exactly one JSON object (or the
// array of its member values in table order), names matched exactly,
// unknown members skipped, a repeated member, a wrong type, an integer out
// of range or anything but white space after the value makes the text
// invalid. An invalid text is dropped whole by the sessions.
//
// Writers give compact JSON with the member names in ascending byte order.
#pragma once

#include "common/error.h"
#include "presentation/crypto/keys.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace telvo::presentation::hub_client {

// One attendee of the presenter's roster.
struct RosterEntry {
  std::string id;
  std::string name;
  std::string email;
  std::string device_id;
  std::string state;
  std::int64_t joined = 0;
  bool invited = false;
  std::string public_key;
  bool hand = false;
  std::int64_t hand_at = 0;
  bool speaking = false;
  friend bool operator==(const RosterEntry&, const RosterEntry&) = default;
};

// Every text message as the presenter reads it.
struct PresenterHubMessage {
  std::string type;
  std::vector<RosterEntry> attendees;
  bool locked = false;
  std::uint32_t max_attendees = 0;
  std::string reason;
  std::string message;
  std::string from;
  std::string from_name;
  std::string to;
  std::uint32_t epoch = 0;
  std::string sealed;
  std::int64_t at = 0;
};

// Every text message as an attendee reads it.
struct AttendeeHubMessage {
  std::string type;
  std::string state;
  std::string title;
  std::string presenter_name;
  // Absent and null both mean that the message does not say.
  std::optional<bool> presenter_online;
  bool online = false;
  bool paused = false;
  std::uint32_t epoch = 0;
  std::string ephemeral;
  std::string sealed;
  bool raised = false;
  bool allowed = false;
  std::uint8_t slot = 0;
  std::string from;
  std::string from_name;
  std::string to;
  std::int64_t at = 0;
  bool enabled = false;
};

// The picture and sound set-up of a broadcast.
struct StreamConfig {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t fps = 0;
  // The AAC decoder configuration, base64; none while it is not known.
  std::optional<std::string> audio;
  friend bool operator==(const StreamConfig&, const StreamConfig&) = default;
};

common::Result<PresenterHubMessage> read_presenter_message(std::string_view text);
common::Result<AttendeeHubMessage> read_attendee_message(std::string_view text);
common::Result<StreamConfig> read_stream_config(std::span<const std::uint8_t> payload);
// The body of a kind-3 frame; "audio" is null when `audio` is empty.
std::string stream_config_json(std::uint32_t width, std::uint32_t height, std::uint32_t fps,
                               std::span<const std::uint8_t> audio);

// The longest chat text that is sent, in Unicode code points.
inline constexpr std::size_t kMaxChatCodePoints = 2000;
// The first 2000 code points of a UTF-8 text.
std::string cut_chat_text(std::string_view text);

// Presenter messages.
std::string admit_message(std::string_view attendee);
std::string admit_all_message();
std::string deny_message(std::string_view attendee);
std::string remove_message(std::string_view attendee);
std::string lock_message(bool locked);
// Always the 14 bytes {"type":"end"}.
std::string end_message();
std::string speak_message(std::string_view attendee, bool allowed);
std::string lower_hand_message(std::string_view attendee);
std::string mute_all_message();
std::string chat_enabled_message(bool enabled);
std::string notice_message(bool paused);
std::string key_message(std::string_view attendee, const crypto::KeyDelivery& delivery);
// Both roles: a sealed chat text to "all", "presenter" or an attendee id.
std::string chat_message(std::string_view to, std::uint32_t epoch, std::string_view sealed);
// Attendee messages.
std::string hand_message(bool raised);

}  // namespace telvo::presentation::hub_client
