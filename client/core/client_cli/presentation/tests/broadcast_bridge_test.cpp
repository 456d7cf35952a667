// The present-record child's records carried to and from the presenter
// pipeline's own, field by field.
#include "client_cli/presentation/broadcast_bridge.h"

#include <gtest/gtest.h>

namespace telvo::presentation {
namespace {

// Comparing two variants compares the alternative first and then its fields, so one check covers
// both kind and content. Each kind stands in the table once, so the printed index tells which row
// failed.
TEST(BroadcastBridge, EveryCommandKeepsItsKindAndFields) {
  struct Case {
    PresenterCommand in;
    broadcast::PresenterCommand out;
  } cases[] = {
      {Admit{"a1"}, broadcast::Admit{"a1"}},
      {AdmitAll{}, broadcast::AdmitAll{}},
      {Deny{"a2"}, broadcast::Deny{"a2"}},
      {Remove{"a3"}, broadcast::Remove{"a3"}},
      {Lock{true}, broadcast::Lock{true}},
      {End{}, broadcast::End{}},
      {Speak{"a4", true}, broadcast::Speak{"a4", true}},
      {LowerHand{"a5"}, broadcast::LowerHand{"a5"}},
      {MuteAll{}, broadcast::MuteAll{}},
      {Chat{"hi", "a6"}, broadcast::Chat{"hi", "a6"}},
      {ChatEnabled{true}, broadcast::ChatEnabled{true}},
  };
  for (const auto& c : cases) EXPECT_EQ(to_broadcast_command(c.in), c.out) << c.in.index();
}

TEST(BroadcastBridge, EveryEventPrintsAsTheSameLine) {
  // The "key" text has no counterpart in the expected roster entry below: it is the one field that
  // is not carried over, and the fields after it move up by one place.
  hub_client::RosterEntry ann{"a1", "Ann", "ann@example.test", "222222222", "watching", 17, true, "key", true, 19, true};
  struct Case {
    broadcast::PresenterEvent in;
    PresenterEvent out;
  } cases[] = {
      {broadcast::ConnectedEvent{}, ConnectedEvent{}},
      {broadcast::ReconnectingEvent{"lost"}, ReconnectingEvent{"lost"}},
      {broadcast::RosterEvent{{ann}, true, 9},
       RosterEvent{{{"a1", "Ann", "ann@example.test", "222222222", "watching", 17, true, true, 19, true}}, true, 9}},
      {broadcast::EndedEvent{"Bye"}, EndedEvent{"Bye"}},
      {broadcast::NoticeEvent{"Note"}, NoticeEvent{"Note"}},
      {broadcast::ChatEvent{"a1", "Ann", "all", "hello", 42}, ChatEvent{"a1", "Ann", "all", "hello", 42}},
      {broadcast::ErrorEvent{"Broken"}, ErrorEvent{"Broken"}},
  };
  for (const auto& c : cases) {
    const auto carried = from_broadcast_event(c.in);
    // The index pins the kind of event. The fields are compared through the printed line, which is
    // what the reader of the child's output gets to see.
    EXPECT_EQ(carried.index(), c.out.index());
    EXPECT_EQ(presenter_event_line(carried), presenter_event_line(c.out)) << c.in.index();
  }
}

}  // namespace
}  // namespace telvo::presentation
