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
//   if (auto* c = std::get_if<PresenterCommand>(&*input)) session.send(*c);
#pragma once

#include "common/error.h"
#include "connections/identity/credentials.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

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

// ---- commands -------------------------------------------------------------

struct Admit { std::string attendee; friend bool operator==(const Admit&, const Admit&) = default; };
struct AdmitAll { friend bool operator==(const AdmitAll&, const AdmitAll&) = default; };
struct Deny { std::string attendee; friend bool operator==(const Deny&, const Deny&) = default; };
struct Remove { std::string attendee; friend bool operator==(const Remove&, const Remove&) = default; };
struct Lock { bool locked = false; friend bool operator==(const Lock&, const Lock&) = default; };
struct End { friend bool operator==(const End&, const End&) = default; };
struct Speak {
  std::string attendee;
  bool allowed = false;
  friend bool operator==(const Speak&, const Speak&) = default;
};
struct LowerHand { std::string attendee; friend bool operator==(const LowerHand&, const LowerHand&) = default; };
struct MuteAll { friend bool operator==(const MuteAll&, const MuteAll&) = default; };
struct Chat {
  std::string text;
  std::string to;  // empty when the line had none
  friend bool operator==(const Chat&, const Chat&) = default;
};
struct ChatEnabled { bool enabled = false; friend bool operator==(const ChatEnabled&, const ChatEnabled&) = default; };

using PresenterCommand =
    std::variant<Admit, AdmitAll, Deny, Remove, Lock, End, Speak, LowerHand, MuteAll, Chat, ChatEnabled>;

struct Hand { bool raised = false; friend bool operator==(const Hand&, const Hand&) = default; };
struct Mic { bool muted = false; friend bool operator==(const Mic&, const Mic&) = default; };

using WatchCommand = std::variant<Hand, Mic, Chat>;

// The UI state for the child's windows (null when the line had none).
struct UiState {
  nlohmann::json state;
  friend bool operator==(const UiState&, const UiState&) = default;
};
// Start the pending on-demand recording.
struct RecordNow { friend bool operator==(const RecordNow&, const RecordNow&) = default; };
// Show or hide the camera window.
struct CameraVisible { bool visible = false; friend bool operator==(const CameraVisible&, const CameraVisible&) = default; };

using RecordInput = std::variant<UiState, RecordNow, CameraVisible, PresenterCommand>;
using WatchInput = std::variant<UiState, WatchCommand>;

// A line as a generic JSON value: null when it is not JSON or nests deeper
// than the hub messages may (512 levels).
nlohmann::json parse_line(std::string_view line);

// The tagged decode of one command value; nullopt drops it.
std::optional<PresenterCommand> decode_presenter_command(const nlohmann::json& value);
std::optional<WatchCommand> decode_watch_command(const nlohmann::json& value);

// One input line of a broadcasting present-record child or of a
// present-watch child; nullopt: the line is dropped without a message.
std::optional<RecordInput> read_record_input(std::string_view line);
std::optional<WatchInput> read_watch_input(std::string_view line);

// ---- events ---------------------------------------------------------------

// A chat message as both children report it.
struct ChatEvent {
  std::string from;
  std::string from_name;
  std::string to;
  std::string text;
  std::int64_t at = 0;
};

// One attendee of the roster as the presenter child reports it.
struct RosterLineEntry {
  std::string id;
  std::string name;
  std::string email;
  std::string device_id;
  std::string state;
  std::int64_t joined = 0;
  bool invited = false;
  bool hand = false;
  std::int64_t hand_at = 0;
  bool speaking = false;
};

struct ConnectedEvent {};
struct ReconnectingEvent { std::string reason; };
struct RosterEvent {
  std::vector<RosterLineEntry> attendees;
  bool locked = false;
  std::uint32_t max_attendees = 0;
};
struct EndedEvent { std::string reason; };
struct NoticeEvent { std::string message; };
struct ErrorEvent { std::string message; };

using PresenterEvent =
    std::variant<ConnectedEvent, ReconnectingEvent, RosterEvent, EndedEvent, NoticeEvent, ChatEvent, ErrorEvent>;

struct StateEvent {
  std::string state;
  std::string title;
  std::string presenter_name;
};
struct PresenterOnlineEvent { bool online = false; };
struct PausedEvent { bool paused = false; };
struct HandEvent { bool raised = false; };
struct SpeakEvent { bool allowed = false; };
struct MicEvent {
  bool muted = false;
  bool echo_cancelled = false;
};
struct ChatStateEvent { bool enabled = false; };

using WatchEvent = std::variant<StateEvent, PresenterOnlineEvent, PausedEvent, ErrorEvent, HandEvent, SpeakEvent,
                                MicEvent, ChatEvent, ChatStateEvent>;

// Each event as one line without its line feed; nullopt when it cannot be
// encoded (a text that is not valid UTF-8), and it is then not printed.
std::optional<std::string> presenter_event_line(const PresenterEvent& event);
std::optional<std::string> watch_event_line(const WatchEvent& event);

// The pollers' lines of a broadcasting present-record child.
std::optional<std::string> recording_started_line(std::string_view path);
std::optional<std::string> recording_failed_line(std::string_view failure);
std::string camera_line(bool visible);

// {"event":"ui","action":A,"notes":N}: an action the user took in a window.
std::optional<std::string> ui_action_line(std::string_view action, std::string_view notes);

// ---- final lines of a present-record child ---------------------------------

struct AudioSourceStatus {
  std::string device;
  bool connected = false;
  bool muted = false;
  float level = 0;
  std::optional<std::string> problem;
};

struct RecorderStatus {
  std::string state;
  std::string path;
  std::uint64_t elapsed_ms = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t fps = 0;
  std::optional<AudioSourceStatus> system_audio;
  std::optional<AudioSourceStatus> microphone;
  std::uint64_t dropped_frames = 0;
  std::optional<std::string> error;
  std::optional<std::string> camera_problem;
};

// The recorder's final status; a level that is not finite is written null.
std::optional<std::string> recorder_status_line(const RecorderStatus& status);
// {"state":"failed","error":M}, printed by a child that cannot start.
std::optional<std::string> failure_status_line(std::string_view message);

}  // namespace telvo::presentation
