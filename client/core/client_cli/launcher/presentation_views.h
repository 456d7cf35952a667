// The presentation records that the launcher page shows: the devices a
// presentation may use, the presenter's and the attendee's views, open
// invitations, chat lines and the attendance list, with their compact JSON
// forms (keys in the order the page reads them).
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace telvo::launcher {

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

struct AttendanceRow {
  std::string name;
  std::string email;
  std::string device_id;
  std::int64_t joined = 0;
  std::optional<std::int64_t> left;  // none while the attendee is present
  friend bool operator==(const AttendanceRow&, const AttendanceRow&) = default;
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
  std::vector<AttendanceRow> attendance;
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
void write_attendance_row(std::string& out, const AttendanceRow& row);

// "Screen " + (index + 1), then ", main" for the primary screen, then
// " (" + width + " × " + height + ")".
std::string screen_label(std::uint32_t index, bool primary, std::uint32_t width, std::uint32_t height);

// The stored invitations without those whose id was declined; the others
// keep their order.
std::vector<InvitationView> without_declined(const std::vector<InvitationView>& invitations,
                                             const std::set<std::string>& declined_ids);

// Declining: the id joins the declined set (for the life of the launcher)
// and every stored invitation with that id goes; the rest keep their order.
void decline_invitation(std::set<std::string>& declined_ids, std::vector<InvitationView>& stored,
                        const std::string& id);

}  // namespace telvo::launcher
