// The checks of the presentation windows' commands before the launcher
// writes them to a child, the child's UI action lines accepted as launcher
// actions, and the invite text split into Device IDs and e-mail addresses.
//
//   auto line = presenter_command_line(action.notes);  // then write it + "\n"
#pragma once

#include "client_cli/launcher/action.h"
#include "common/error.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace telvo::presentation {

inline constexpr std::size_t kMaxChatCharacters = 2000;
inline constexpr std::size_t kMaxUiNotesCharacters = 16384;
inline constexpr std::size_t kMaxAttendeeIdLength = 64;

// The names a child's UI action line may carry.
inline constexpr std::string_view kRecordChildActions[] = {"presentation_command", "presentation_invite",
                                                           "export_attendance"};
inline constexpr std::string_view kWatchChildActions[] = {"watch_command"};

// One command line for a present-record child (compact JSON, keys in byte
// order, no line feed) from the notes of a "presentation_command" action:
// only the command's own members are copied, each checked.
common::Result<std::string> presenter_command_line(std::string_view notes);
// The same for a present-watch child ("mic", "hand" or "chat").
common::Result<std::string> watch_command_line(std::string_view notes);
// "text" trimmed of white space and cut to 2000 characters; "Type a message"
// when nothing is left.
common::Result<std::string> check_chat_text(const nlohmann::json& notes);

// 1 to 64 ASCII letters and digits.
bool is_attendee_id(std::string_view id);

// {"event":"ui","action":<accepted>,"notes":...} as a launcher action with
// that name and the notes (a string cut to 16384 characters, else empty).
std::optional<launcher::Action> child_ui_action(const nlohmann::json& line, std::span<const std::string_view> accepted);

// The first `count` characters (code points) of `text`.
std::string first_characters(std::string_view text, std::size_t count);

struct Invitees {
  std::vector<std::string> device_ids;
  std::vector<std::string> emails;
};
// Pieces between tabs, line feeds, spaces, commas and semicolons, trimmed;
// those with "@" are e-mail addresses (ASCII lower case), the others Device
// IDs without their "-". Order and duplicates are kept.
Invitees parse_invitees(std::string_view text);

}  // namespace telvo::presentation
