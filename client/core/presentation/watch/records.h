// The records the attendee session exchanges with the present-watch child:
// the commands it carries out and the events it reports. The child's line
// protocol reads and writes these records themselves; they live here
// because the session cannot depend on the program's code.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace telvo::presentation::watch {

struct HandCommand {
  bool raised = false;
  friend bool operator==(const HandCommand&, const HandCommand&) = default;
};
struct MicCommand {
  bool muted = false;
  friend bool operator==(const MicCommand&, const MicCommand&) = default;
};
struct ChatCommand {
  std::string to;  // "presenter" for the presenter alone, else everybody
  std::string text;
  friend bool operator==(const ChatCommand&, const ChatCommand&) = default;
};
using WatchCommand = std::variant<HandCommand, MicCommand, ChatCommand>;

struct StateEvent {
  std::string state;
  std::string title;
  std::string presenter_name;
  friend bool operator==(const StateEvent&, const StateEvent&) = default;
};
struct PresenterEvent {
  bool online = false;
  friend bool operator==(const PresenterEvent&, const PresenterEvent&) = default;
};
struct PausedEvent {
  bool paused = false;
  friend bool operator==(const PausedEvent&, const PausedEvent&) = default;
};
struct ErrorEvent {
  std::string message;
  friend bool operator==(const ErrorEvent&, const ErrorEvent&) = default;
};
struct HandEvent {
  bool raised = false;
  friend bool operator==(const HandEvent&, const HandEvent&) = default;
};
struct SpeakEvent {
  bool allowed = false;
  friend bool operator==(const SpeakEvent&, const SpeakEvent&) = default;
};
struct MicEvent {
  bool muted = false;
  bool echo_cancelled = false;
  friend bool operator==(const MicEvent&, const MicEvent&) = default;
};
struct ChatEvent {
  std::string from;
  std::string from_name;
  std::string to;
  std::string text;
  std::int64_t at = 0;
  friend bool operator==(const ChatEvent&, const ChatEvent&) = default;
};
struct ChatStateEvent {
  bool enabled = false;
  friend bool operator==(const ChatStateEvent&, const ChatStateEvent&) = default;
};
using WatchEvent = std::variant<StateEvent, PresenterEvent, PausedEvent, ErrorEvent, HandEvent, SpeakEvent, MicEvent,
                                ChatEvent, ChatStateEvent>;

}  // namespace telvo::presentation::watch
