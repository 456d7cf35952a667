#include "client_cli/presentation/broadcast_bridge.h"

namespace telvo::presentation {

namespace {

template <class... F>
struct Overload : F... {
  using F::operator()...;
};

}  // namespace

broadcast::PresenterCommand to_broadcast_command(const PresenterCommand& command) {
  using B = broadcast::PresenterCommand;
  return std::visit(Overload{[](const Admit& c) -> B { return broadcast::Admit{c.attendee}; },
                             [](const AdmitAll&) -> B { return broadcast::AdmitAll{}; },
                             [](const Deny& c) -> B { return broadcast::Deny{c.attendee}; },
                             [](const Remove& c) -> B { return broadcast::Remove{c.attendee}; },
                             [](const Lock& c) -> B { return broadcast::Lock{c.locked}; },
                             [](const End&) -> B { return broadcast::End{}; },
                             [](const Speak& c) -> B { return broadcast::Speak{c.attendee, c.allowed}; },
                             [](const LowerHand& c) -> B { return broadcast::LowerHand{c.attendee}; },
                             [](const MuteAll&) -> B { return broadcast::MuteAll{}; },
                             [](const Chat& c) -> B { return broadcast::Chat{c.text, c.to}; },
                             [](const ChatEnabled& c) -> B { return broadcast::ChatEnabled{c.enabled}; }},
                    command);
}

PresenterEvent from_broadcast_event(const broadcast::PresenterEvent& event) {
  return std::visit(
      Overload{[](const broadcast::ConnectedEvent&) -> PresenterEvent { return ConnectedEvent{}; },
               [](const broadcast::ReconnectingEvent& e) -> PresenterEvent { return ReconnectingEvent{e.reason}; },
               [](const broadcast::RosterEvent& e) -> PresenterEvent {
                 RosterEvent out;
                 out.locked = e.locked;
                 out.max_attendees = e.max_attendees;
                 for (const auto& a : e.attendees) {
                   out.attendees.push_back(
                       {a.id, a.name, a.email, a.device_id, a.state, a.joined, a.invited, a.hand, a.hand_at, a.speaking});
                 }
                 return out;
               },
               [](const broadcast::EndedEvent& e) -> PresenterEvent { return EndedEvent{e.reason}; },
               [](const broadcast::NoticeEvent& e) -> PresenterEvent { return NoticeEvent{e.message}; },
               [](const broadcast::ChatEvent& e) -> PresenterEvent {
                 return ChatEvent{e.from, e.from_name, e.to, e.text, e.at};
               },
               [](const broadcast::ErrorEvent& e) -> PresenterEvent { return ErrorEvent{e.message}; }},
      event);
}

}  // namespace telvo::presentation
