// What the presenter's holder of the broadcast asks of the hub session, and
// what the session reports back. The present-record child's line protocol
// reads its command lines into these records and writes its event lines
// from them.
#pragma once

#include "presentation/hub_client/messages.h"

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace telvo::presentation::broadcast {

// Each record defaults its own comparison because the == of std::variant needs one from every
// alternative. A new command or event needs the same friend, or whole PresenterCommand and
// PresenterEvent values stop being comparable.
struct Admit { std::string attendee; friend bool operator==(const Admit&, const Admit&) = default; };
struct AdmitAll { friend bool operator==(const AdmitAll&, const AdmitAll&) = default; };
struct Deny { std::string attendee; friend bool operator==(const Deny&, const Deny&) = default; };
struct Remove { std::string attendee; friend bool operator==(const Remove&, const Remove&) = default; };
struct Lock { bool locked = false; friend bool operator==(const Lock&, const Lock&) = default; };
// run_session notes when this command is served and then skips its own end message on the way out,
// so the service is not told twice.
struct End { friend bool operator==(const End&, const End&) = default; };
struct Speak {
  std::string attendee;
  bool allowed = false;
  friend bool operator==(const Speak&, const Speak&) = default;
};
struct LowerHand { std::string attendee; friend bool operator==(const LowerHand&, const LowerHand&) = default; };
struct MuteAll { friend bool operator==(const MuteAll&, const MuteAll&) = default; };
// The text is kept here as given; chat_text does the trimming and cutting for sending.
struct Chat {
  std::string text;
  std::string to;  // empty: everybody
  friend bool operator==(const Chat&, const Chat&) = default;
};
struct ChatEnabled { bool enabled = false; friend bool operator==(const ChatEnabled&, const ChatEnabled&) = default; };

using PresenterCommand =
    std::variant<Admit, AdmitAll, Deny, Remove, Lock, End, Speak, LowerHand, MuteAll, Chat, ChatEnabled>;

struct ConnectedEvent { friend bool operator==(const ConnectedEvent&, const ConnectedEvent&) = default; };
struct ReconnectingEvent {
  std::string reason;
  friend bool operator==(const ReconnectingEvent&, const ReconnectingEvent&) = default;
};
struct RosterEvent {
  std::vector<hub_client::RosterEntry> attendees;
  bool locked = false;
  std::uint32_t max_attendees = 0;
  friend bool operator==(const RosterEvent&, const RosterEvent&) = default;
};
// Sent when the service closes the connection with the reason "ended". A close with another reason
// counts as a lost connection and does not produce this event there.
struct EndedEvent {
  std::string reason;
  friend bool operator==(const EndedEvent&, const EndedEvent&) = default;
};
struct NoticeEvent {
  std::string message;
  friend bool operator==(const NoticeEvent&, const NoticeEvent&) = default;
};
struct ChatEvent {
  std::string from;
  std::string from_name;
  std::string to;
  std::string text;
  std::int64_t at = 0;
  friend bool operator==(const ChatEvent&, const ChatEvent&) = default;
};
// The encoder threads send this just before they raise the stop flag, with a fixed opening such as
// "Video encoding stopped: " and then the error's chain text.
struct ErrorEvent {
  std::string message;
  friend bool operator==(const ErrorEvent&, const ErrorEvent&) = default;
};

using PresenterEvent =
    std::variant<ConnectedEvent, ReconnectingEvent, RosterEvent, EndedEvent, NoticeEvent, ChatEvent, ErrorEvent>;

}  // namespace telvo::presentation::broadcast
