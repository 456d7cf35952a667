// The bridge between the watch child's queues and the attendee session:
// commands and events passed on, and a stop that joins both threads and
// lets go of the line side's sender.
#include "client_cli/presentation/watch_bridge.h"
#include "client_cli/presentation/lines.h"

#include <gtest/gtest.h>

namespace telvo::presentation {
namespace {

TEST(WatchBridge, CarriesBothWaysAndStopReleasesTheLineSide) {
  auto [line_events_tx, line_events_rx] = common::make_channel<watch::WatchEvent>(16);
  auto [line_commands_tx, line_commands_rx] = common::make_channel<watch::WatchCommand>(16);
  WatchBridge bridge(std::move(line_events_tx), std::move(line_commands_rx));
  auto session_events = bridge.take_session_events();
  auto session_commands = bridge.take_session_commands();

  ASSERT_TRUE(session_events.send(watch::HandEvent{true}));
  auto event = line_events_rx.recv();
  ASSERT_TRUE(event);
  EXPECT_EQ(watch_event_line(*event), watch_event_line(watch::HandEvent{true}));

  ASSERT_TRUE(line_commands_tx.send(watch::MicCommand{true}));
  auto command = session_commands.recv();
  ASSERT_TRUE(command);
  EXPECT_TRUE(std::get<watch::MicCommand>(*command).muted);

  // The line side's command sender stays alive (a reader waiting for
  // input holds it); the stop must not wait for it.
  session_events = {};
  bridge.stop();
  EXPECT_FALSE(line_events_rx.recv());  // closed: the bridge let go
  EXPECT_TRUE(line_events_rx.is_closed());
}

TEST(WatchBridge, NotesWhetherTheSessionEverWatched) {
  auto [line_events_tx, line_events_rx] = common::make_channel<watch::WatchEvent>(16);
  auto [line_commands_tx, line_commands_rx] = common::make_channel<watch::WatchCommand>(16);
  WatchBridge bridge(std::move(line_events_tx), std::move(line_commands_rx));
  auto session_events = bridge.take_session_events();
  // Other states, and the word in another event, do not count.
  for (watch::WatchEvent e : {watch::WatchEvent{watch::StateEvent{"waiting", "Talk", "Pat"}},
                              watch::WatchEvent{watch::ErrorEvent{"watching"}}}) {
    ASSERT_TRUE(session_events.send(e));
    ASSERT_TRUE(line_events_rx.recv());
    EXPECT_FALSE(bridge.saw_watching());
  }
  ASSERT_TRUE(session_events.send(watch::StateEvent{"watching", "Talk", "Pat"}));
  ASSERT_TRUE(line_events_rx.recv());
  EXPECT_TRUE(bridge.saw_watching());
  // It stays noted after the session has moved on and the bridge stopped.
  ASSERT_TRUE(session_events.send(watch::StateEvent{"ended", "Talk", "Pat"}));
  session_events = {};
  bridge.stop();
  EXPECT_TRUE(bridge.saw_watching());
}

}  // namespace
}  // namespace telvo::presentation
