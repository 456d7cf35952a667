// The presentation records the launcher keeps for the page and what it
// reads from the presentation children's event lines: interface actions of
// the presentation windows, chat lines, the roster's attendance, the
// attendance list as CSV, and the invitee list of the invite box.
#pragma once

#include "client_cli/launcher/action.h"
#include "client_cli/launcher/presentation_views.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace telvo::launcher {

// Longer event lines are not read.
inline constexpr std::size_t kMaxEventLineBytes = 1 << 20;
inline constexpr std::size_t kMaxChatLines = 200;
inline constexpr std::size_t kMaxUiNotesCharacters = 16384;

// One event line as JSON; null when it is not JSON or too long.
nlohmann::json read_event_line(std::string_view line);

// {"event":"ui","action":<allowed name>,"notes":...} as an Action with that
// name and the notes (a string, else empty; at most 16384 characters);
// none for anything else.
std::optional<Action> child_ui_action(const nlohmann::json& event, std::span<const std::string_view> allowed);

// Appends the event read as a chat line (from, fromName, to, text, at) and
// keeps the newest 200; an event that does not read so is ignored.
void push_chat_message(std::vector<ChatLine>& chat, const nlohmann::json& event);

// The key that tells attendees apart: their Device ID, else e-mail, else
// name.
std::string attendee_key(const nlohmann::json& attendee);

// Opens a row for every attendee of the roster that has no open row, and
// closes the open rows of those no longer in it.
void track_attendance(std::vector<AttendanceRow>& rows, const nlohmann::json& attendees, std::int64_t now);

// Closes every open row at `now`; the rows stay.
void drain_map(std::vector<AttendanceRow>& rows, std::int64_t now);

// "Name,Email,Device ID,Joined,Left,Minutes" and one line per row (local
// times, "still watching" for an open row, whole minutes present), each
// line ended by CR LF.
std::string attendance_csv(const std::vector<AttendanceRow>& rows, std::int64_t now);

// Invitees from the invite box: pieces between blanks, tabs, line feeds,
// commas and semicolons; those with '@' are e-mail addresses (ASCII lower
// case), the others Device IDs without their hyphens. Order and duplicates
// are kept.
struct Invitees {
  std::vector<std::string> device_ids;
  std::vector<std::string> emails;
};
Invitees parse_invitees(std::string_view text);

// The record a presentation recorder prints last: its state and error.
struct Finished {
  std::string state;
  std::optional<std::string> error;
};
std::optional<Finished> read_finished(std::string_view line);

// The invitation list of an invitation fetch (JSON array of InvitationView);
// empty when it does not read.
std::vector<InvitationView> read_invitation_list(std::string_view json);

}  // namespace telvo::launcher
