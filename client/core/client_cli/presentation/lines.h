// The lines between the launcher and a presentation child: the secrets line
// that opens the child's input, the command lines and the UI state line that
// follow it, and what the child prints (event lines, UI action lines, the
// final recorder status or the failure status line). One compact JSON
// object per line, ended by a line feed.
//
// Command and event lines are read as a generic JSON value (a key given
// twice: the later value counts); the secrets line is decoded strictly (a
// key given twice refuses the line).
//
//   auto input = read_record_input(line);   // nullopt: the line is dropped
//   if (auto* c = std::get_if<broadcast::PresenterCommand>(&*input)) session.send(*c);
#pragma once

#include "common/error.h"
#include "connections/identity/credentials.h"
#include "presentation/broadcast/commands.h"
#include "presentation/recorder/types.h"
#include "presentation/watch/records.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace telvo::presentation {

// ---- secrets line ---------------------------------------------------------

struct ChildSecrets {
  signaling::PresentationCredentials credentials;
  std::string id;
  std::optional<std::string> record_dir;
  friend bool operator==(const ChildSecrets&, const ChildSecrets&) = default;
};

// The secrets line is the only input line with a size limit of its own.
inline constexpr std::size_t kMaxSecretsLineBytes = 64 * 1024;

// Decodes one secrets line (without its line feed). The errors never repeat
// any part of the line: it holds tokens.
common::Result<ChildSecrets> decode_child_secrets(std::string_view line);
// The secrets line without its line feed; fails when a text is not valid
// UTF-8 (a record folder with such a name cannot be handed on).
common::Result<std::string> child_secrets_line(const ChildSecrets& secrets);

// ---- commands ----------------------------------------------------------

// The command records are the sessions' own: a present-record child reads
// broadcast::PresenterCommand, a present-watch child watch::WatchCommand.

// The UI state for the child's windows (null when the line had none).
struct UiState {
  nlohmann::json state;
  friend bool operator==(const UiState&, const UiState&) = default;
};
// Start the pending on-demand recording.
struct RecordNow { friend bool operator==(const RecordNow&, const RecordNow&) = default; };
// Show or hide the camera window.
struct CameraVisible { bool visible = false; friend bool operator==(const CameraVisible&, const CameraVisible&) = default; };

using RecordInput = std::variant<UiState, RecordNow, CameraVisible, broadcast::PresenterCommand>;
using WatchInput = std::variant<UiState, watch::WatchCommand>;

// A line as a generic JSON value: null when it is not JSON or nests deeper
// than the hub messages may (512 levels).
nlohmann::json parse_line(std::string_view line);

// The tagged decode of one command value; nullopt drops it.
std::optional<broadcast::PresenterCommand> decode_presenter_command(const nlohmann::json& value);
std::optional<watch::WatchCommand> decode_watch_command(const nlohmann::json& value);

// One input line of a broadcasting present-record child or of a
// present-watch child; nullopt: the line is dropped without a message.
std::optional<RecordInput> read_record_input(std::string_view line);
std::optional<WatchInput> read_watch_input(std::string_view line);

// ---- events ---------------------------------------------------------------

// The event records are the sessions' own (broadcast::PresenterEvent,
// watch::WatchEvent). A roster entry is written without its public key.

// Each event as one line without its line feed; nullopt when it cannot be
// encoded (a text that is not valid UTF-8), and it is then not printed.
std::optional<std::string> presenter_event_line(const broadcast::PresenterEvent& event);
std::optional<std::string> watch_event_line(const watch::WatchEvent& event);

// The pollers' lines of a broadcasting present-record child.
std::optional<std::string> recording_started_line(std::string_view path);
std::optional<std::string> recording_failed_line(std::string_view failure);
std::string camera_line(bool visible);

// {"event":"ui","action":A,"notes":N}: an action the user took in a window.
std::optional<std::string> ui_action_line(std::string_view action, std::string_view notes);

// ---- final lines of a present-record child ---------------------------------

// The recorder's final status; a level that is not finite is written null,
// and a recording without a file gives "path" the empty text.
std::optional<std::string> recorder_status_line(const recorder::RecorderStatus& status);
// {"state":"failed","error":M}, printed by a child that cannot start.
std::optional<std::string> failure_status_line(std::string_view message);

}  // namespace telvo::presentation
