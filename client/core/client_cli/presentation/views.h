// The presentation records the launcher keeps and shows: the devices a
// presentation may use, the presenter's and the attendee's views, open
// invitations and chat lines, with their compact JSON forms (keys in the
// order the pages read them), and the UI state line that carries them to a
// presentation child's windows.
#pragma once

#include "client_cli/presentation/attendance.h"
#include "connections/records/records.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace telvo::presentation {

inline constexpr std::size_t kMaxChatLines = 200;

struct ScreenChoice {
  std::uint32_t index = 0;
  std::string label;
  friend bool operator==(const ScreenChoice&, const ScreenChoice&) = default;
};

struct MicrophoneChoice {
  std::string id;
  std::string name;
  bool is_default = false;
  friend bool operator==(const MicrophoneChoice&, const MicrophoneChoice&) = default;
};

struct CameraChoice {
  std::string id;
  std::string name;
  friend bool operator==(const CameraChoice&, const CameraChoice&) = default;
};

struct PresentationDevices {
  bool available = false;
  std::vector<ScreenChoice> screens;
  std::vector<MicrophoneChoice> microphones;
  std::string system_output;
  std::vector<CameraChoice> cameras;
  friend bool operator==(const PresentationDevices&, const PresentationDevices&) = default;
};

struct ChatLine {
  std::string from;
  std::string from_name;
  std::string to;
  std::string text;
  std::int64_t at = 0;
  friend bool operator==(const ChatLine&, const ChatLine&) = default;
};

struct PresenterView {
  std::string id;
  std::string code;
  std::string title;
  bool recording = false;
  std::string state;
  std::string message;
  bool locked = false;
  std::uint64_t max_attendees = 0;
  // The roster entries as the presentation child reports them; each must be
  // a JSON object.
  std::vector<nlohmann::json> attendees;
  bool camera = false;
  bool camera_visible = false;
  std::string recording_path;
  std::vector<ChatLine> chat;
  bool chat_enabled = false;
  Attendance attendance;
  friend bool operator==(const PresenterView&, const PresenterView&) = default;
};

struct AttendeeView {
  std::string id;
  std::string title;
  std::string presenter_name;
  std::string state;
  bool paused = false;
  std::string message;
  bool hand = false;
  bool speaking = false;
  bool mic_muted = false;
  bool echo_cancelled = false;
  std::vector<ChatLine> chat;
  bool chat_enabled = false;
  friend bool operator==(const AttendeeView&, const AttendeeView&) = default;
};

struct InvitationView {
  std::string id;
  std::string code;
  std::string title;
  std::string presenter_name;
  std::string presenter_email;
  friend bool operator==(const InvitationView&, const InvitationView&) = default;
};

// Compact writers; they append to `out`.
void write_presentation_devices(std::string& out, const PresentationDevices& devices);
void write_presenter_view(std::string& out, const PresenterView& view);
void write_attendee_view(std::string& out, const AttendeeView& view);
void write_invitation_view(std::string& out, const InvitationView& view);
void write_chat_line(std::string& out, const ChatLine& line);

// Appends the chat event (an object, or an array of the five values in
// order; every member optional) and keeps the newest 200 lines; a value that
// does not decode leaves the list as it is.
void push_chat_line(std::vector<ChatLine>& chat, const nlohmann::json& event);

// Two lists of equal length: the same invitations in the same order.
bool same_entries(const std::vector<InvitationView>& a, const std::vector<InvitationView>& b);

// {"command":"ui","state":{"presenting":...,"watching":...,"devices":[...]}}
// as compact JSON; "devices" lists the saved devices only while presenting.
std::string ui_state_line(const std::optional<PresenterView>& presenting, const std::optional<AttendeeView>& watching,
                          const std::vector<library::SavedDevice>& devices);

}  // namespace telvo::presentation
