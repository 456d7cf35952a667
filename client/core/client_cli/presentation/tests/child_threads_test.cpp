// The presentation children's side threads over pipes: what each input
// line becomes, which events raise the ended flag, and what the pollers
// print.
#include "client_cli/presentation/child_threads.h"

#include "support/child_pipes.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <thread>

namespace telvo::presentation {
namespace {

using namespace std::chrono_literals;

using testing::Output;
using testing::Pipe;

// Filled by the sinks while the reader runs on the test's own thread, so it needs no lock.
struct Seen {
  std::vector<nlohmann::json> ui;
  std::vector<broadcast::PresenterCommand> commands;
};

TEST(ReadPresenterCommands, EachLineGoesWhereItBelongs) {
  // Only a JSON true shows the camera: the text "true" in the fifth row hides it just as false
  // does. The last two rows are lines without a usable command, and they must leave every sink
  // alone.
  struct Case {
    const char* line;
    bool record_requested;
    std::optional<bool> camera;  // the flag afterwards (it starts true)
    std::size_t ui_posts;
    std::optional<broadcast::PresenterCommand> command;
  } cases[] = {
      {R"({"command":"ui","state":{"a":1}})", false, true, 1, std::nullopt},
      {R"({"command":"ui"})", false, true, 1, std::nullopt},
      {R"({"command":"record"})", true, true, 0, std::nullopt},
      {R"({"command":"camera","visible":false})", false, false, 0, std::nullopt},
      {R"({"command":"camera","visible":"true"})", false, false, 0, std::nullopt},
      {R"({"command":"camera","visible":true})", false, true, 0, std::nullopt},
      {R"({"command":"admit","attendee":"a1"})", false, true, 0, broadcast::PresenterCommand(broadcast::Admit{"a1"})},
      {R"({"command":"end"})", false, true, 0, broadcast::PresenterCommand(broadcast::End{})},
      {"not json", false, true, 0, std::nullopt},
      {R"({"command":"nonsense"})", false, true, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    Pipe in;
    // The line ends in CR LF, so the CR must not spoil the JSON. It is short enough to fit the
    // pipe's buffer, so writing before anybody reads does not block.
    in.write(std::string(c.line) + "\r\n");
    // End of input is what makes read_presenter_commands return; with the write end open the call
    // below would wait for another line.
    in.close_write();
    PendingRecording pending("/nowhere");
    std::atomic<bool> camera{true};
    Seen seen;
    PresenterCommandSinks sinks{[&](nlohmann::json s) { seen.ui.push_back(std::move(s)); }, &pending, &camera,
                                [&](const broadcast::PresenterCommand& cmd) { seen.commands.push_back(cmd); }};
    LineReader reader(in.read_fd);
    std::mutex lock;
    read_presenter_commands(reader, lock, sinks);
    EXPECT_EQ(pending.start_requested.load(), c.record_requested) << c.line;
    EXPECT_EQ(camera.load(), *c.camera) << c.line;
    EXPECT_EQ(seen.ui.size(), c.ui_posts) << c.line;
    if (c.command) {
      ASSERT_EQ(seen.commands.size(), 1u) << c.line;
      EXPECT_EQ(seen.commands[0], *c.command) << c.line;
    } else {
      EXPECT_TRUE(seen.commands.empty()) << c.line;
    }
  }
}

TEST(ReadPresenterCommands, AUiLineWithoutStatePostsNull) {
  Pipe in;
  in.write("{\"command\":\"ui\"}\n");
  in.close_write();
  std::vector<nlohmann::json> posted;
  // Only the UI sink is set, because the one line in the pipe reaches no other.
  PresenterCommandSinks sinks{[&](nlohmann::json s) { posted.push_back(std::move(s)); }, nullptr, nullptr, nullptr};
  LineReader reader(in.read_fd);
  std::mutex lock;
  read_presenter_commands(reader, lock, sinks);
  ASSERT_EQ(posted.size(), 1u);
  // A missing "state" is posted as null rather than dropped.
  EXPECT_TRUE(posted[0].is_null());
}

TEST(ReadPresenterCommands, WaitsForTheInputLockBeforeReading) {
  Pipe in;
  in.write("{\"command\":\"record\"}\n");
  PendingRecording pending("/nowhere");
  PresenterCommandSinks sinks{nullptr, &pending, nullptr, nullptr};
  LineReader reader(in.read_fd);
  std::mutex lock;
  // Taken before the thread starts, so the reader cannot get to the line first.
  std::unique_lock hold(lock);
  std::atomic<bool> done{false};
  std::thread t([&] {
    read_presenter_commands(reader, lock, sinks);
    done = true;
  });
  // The line is there, but the reader must not see it while the lock is held.
  EXPECT_FALSE(telvo::testing::wait_until([&] { return pending.start_requested.load(); }, 200ms));
  // The line written before the wait is handled now: waiting for the lock loses no input.
  hold.unlock();
  ASSERT_TRUE(telvo::testing::wait_until([&] { return pending.start_requested.load(); }));
  // The reader goes on until its input ends, so the join would hang without this.
  in.close_write();
  t.join();
  EXPECT_TRUE(done);
}

// Both the end and an error raise the flag, but only the error opens a box, with its own message
// as the text.
TEST(WritePresenterEvents, EndedAndErrorRaiseTheFlagAndEveryEventIsPrinted) {
  struct Case {
    broadcast::PresenterEvent event;
    bool ended;
    bool stopped_box;
  } cases[] = {
      {broadcast::ConnectedEvent{}, false, false},
      {broadcast::NoticeEvent{"hi"}, false, false},
      {broadcast::EndedEvent{"Bye"}, true, false},
      {broadcast::ErrorEvent{"Hub lost"}, true, true},
  };
  for (const auto& c : cases) {
    Output out;
    auto [tx, rx] = common::make_channel<broadcast::PresenterEvent>(8);
    ASSERT_TRUE(tx.send(c.event));
    // Drops the only sender. The writer then prints the one queued event, finds the channel
    // finished and returns, which is why it can run on the test's thread.
    tx = {};
    std::atomic<bool> ended{false};
    std::atomic<int> boxes{0};
    std::string box_text;
    std::mutex box_mutex;
    // The test allows for the box being shown from another thread: the text is set under the mutex
    // and the count raised after it, so whoever sees a count of 1 finds the text in place.
    write_presenter_events(rx, ended, out.fd(), [&](std::string m) {
      std::lock_guard lock(box_mutex);
      box_text = m;
      ++boxes;
    });
    EXPECT_EQ(ended.load(), c.ended);
    ASSERT_TRUE(out.wait_for_lines(1));
    EXPECT_EQ(out.lines()[0], *presenter_event_line(c.event));
    if (c.stopped_box) {
      ASSERT_TRUE(telvo::testing::wait_until([&] { return boxes.load() == 1; }));
      std::lock_guard lock(box_mutex);
      EXPECT_EQ(box_text, "Hub lost");
    } else {
      EXPECT_EQ(boxes.load(), 0);
    }
  }
}

TEST(ReportRecordingStart, PrintsEachOutcomeOnceUntilEnded) {
  Output out;
  PendingRecording pending("/rec");
  std::atomic<bool> ended{false};
  std::thread t([&] { report_recording_start(pending, ended, out.fd(), 5ms); });
  pending.store(PendingRecording::Started{"/rec/a.mp4"});
  // Waits for the first line before storing the next outcome, since a newer outcome replaces one
  // that the poller has not taken yet.
  ASSERT_TRUE(out.wait_for_lines(1));
  pending.store(PendingRecording::Failed{"Already recording"});
  ASSERT_TRUE(out.wait_for_lines(2));
  // The flag is the poller's only way out here; nothing is closed.
  ended = true;
  t.join();
  const auto lines = out.lines();
  // The poller comes round every 5 ms, so exactly two lines show that taking an outcome also
  // clears it.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], *recording_started_line("/rec/a.mp4"));
  EXPECT_EQ(nlohmann::json::parse(lines[1])["message"], "Recording could not start: Already recording");
}

// The slot holds one outcome: the failure overwrites the start, the first take empties the slot
// and the second finds nothing.
TEST(ReportRecordingStart, ANewerOutcomeReplacesOneNotTaken) {
  PendingRecording pending("/rec");
  pending.store(PendingRecording::Started{"/rec/a.mp4"});
  pending.store(PendingRecording::Failed{"x"});
  auto taken = pending.take();
  ASSERT_TRUE(taken);
  EXPECT_TRUE(std::holds_alternative<PendingRecording::Failed>(*taken));
  EXPECT_FALSE(pending.take());
  const auto path = pending.next_path();
  EXPECT_EQ(path.parent_path(), "/rec");
  EXPECT_TRUE(path.filename().string().starts_with("presentation_"));
  EXPECT_EQ(path.extension(), ".mp4");
}

TEST(ReportCameraVisibility, FirstPassAndEveryChange) {
  Output out;
  std::atomic<bool> visible{true};
  std::atomic<bool> ended{false};
  std::thread t([&] { report_camera_visibility(visible, ended, out.fd(), 2ms); });
  // The first line comes without any change of the flag. Each later change waits for the line
  // before it, because a flip there and back between two polls would leave nothing to see.
  ASSERT_TRUE(out.wait_for_lines(1));
  visible = false;
  ASSERT_TRUE(out.wait_for_lines(2));
  visible = true;
  ASSERT_TRUE(out.wait_for_lines(3));
  ended = true;
  t.join();
  const std::vector<std::string> expected = {camera_line(true), camera_line(false), camera_line(true)};
  EXPECT_EQ(out.lines(), expected);
}

TEST(ReadWatchCommands, CommandsGoToTheSessionUntilItIsGone) {
  Pipe in;
  // Three kinds of line: one to skip, one for the session's channel and one for the UI callback.
  in.write("not json\n{\"command\":\"hand\",\"raised\":true}\n{\"command\":\"ui\",\"state\":1}\n");
  auto [tx, rx] = common::make_channel<watch::WatchCommand>(16);
  std::vector<nlohmann::json> posted;
  std::mutex posted_mutex;
  LineReader reader(in.read_fd);
  std::mutex lock;
  // The sender moves into the thread and on into the reader, so the test keeps none of its own.
  std::thread t([&, tx = std::move(tx)]() mutable {
    read_watch_commands(reader, lock, [&](nlohmann::json s) {
      std::lock_guard g(posted_mutex);
      posted.push_back(std::move(s));
    }, std::move(tx));
  });
  auto first = rx.recv();
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, watch::WatchCommand(watch::HandCommand{true}));
  // The UI line is handled after the hand command, on the reader's thread, so having received the
  // command does not mean that the post has happened.
  ASSERT_TRUE(telvo::testing::wait_until([&] {
    std::lock_guard g(posted_mutex);
    return posted.size() == 1;
  }));
  // The session goes: the next command stops the reader, and the "ui" line
  // after it is no longer read.
  { auto gone = std::move(rx); }
  // The write end stays open, so the join can succeed only because sending "mic" to the dropped
  // receiver ended the reader. State 2 must therefore never be posted.
  in.write("{\"command\":\"mic\",\"muted\":true}\n{\"command\":\"ui\",\"state\":2}\n");
  t.join();
  std::lock_guard g(posted_mutex);
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0], 1);
}

// Lines a child cannot use are skipped by the reader it runs, and the
// command after them still arrives: CR LF and blank lines, text that is not
// UTF-8, a line over the input limit, and a line of brackets.
const std::vector<std::string>& hostile_lines() {
  // C3 opens a two-byte character that 28 cannot finish. The line of x is one byte over the limit,
  // while the brackets are exactly at it, so that they try the nesting depth and not the length.
  // The list is static, so the references that feed's thread holds stay valid.
  static const std::vector<std::string> lines = {
      "\r",
      "",
      "{\"command\":\"chat\",\"text\":\"\xc3\x28\"}",
      "\xff\xfe",
      std::string(kMaxInputLineBytes + 1, 'x'),
      std::string(kMaxInputLineBytes, '['),
  };
  return lines;
}

// Writes `lines` then `last` on a thread of its own (the pipe holds far
// less than one long line), and leaves the write end open.
std::thread feed(const Pipe& in, const std::vector<std::string>& lines, std::string last) {
  // The pipe and the lines are captured by reference and must outlive the thread, so callers join
  // it before the pipe goes. `last` is moved in and may be a temporary.
  return std::thread([&in, &lines, last = std::move(last)] {
    for (const auto& line : lines) in.write(line + "\n");
    in.write(last + "\r\n");
  });
}

TEST(ReadWatchCommands, LinesItCannotUseAreSkippedAndReadingGoesOn) {
  Pipe in;
  auto writer = feed(in, hostile_lines(), R"({"command":"hand","raised":true})");
  auto [tx, rx] = common::make_channel<watch::WatchCommand>(16);
  LineReader reader(in.read_fd);
  std::mutex lock;
  std::thread t([&, tx = std::move(tx)]() mutable { read_watch_commands(reader, lock, nullptr, std::move(tx)); });
  auto first = rx.recv();
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, watch::WatchCommand(watch::HandCommand{true}));
  // The writer is joined before the write end is closed, as it could otherwise still be writing.
  // Closing then ends the reader.
  writer.join();
  in.close_write();
  t.join();
  // The reader has been joined, so nothing can arrive any more: the hand command was the only one
  // to get through.
  EXPECT_FALSE(rx.try_recv());
}

TEST(ReadPresenterCommands, LinesItCannotUseAreSkippedAndReadingGoesOn) {
  Pipe in;
  auto writer = feed(in, hostile_lines(), R"({"command":"admit","attendee":"a1"})");
  std::vector<broadcast::PresenterCommand> sent;
  std::size_t posted = 0;
  PresenterCommandSinks sinks{[&](nlohmann::json) { ++posted; }, nullptr, nullptr,
                              [&](const broadcast::PresenterCommand& c) { sent.push_back(c); }};
  LineReader reader(in.read_fd);
  std::mutex lock;
  std::thread t([&] { read_presenter_commands(reader, lock, sinks); });
  // Same order as in the watch test: writer, end of input, reader. After the last join `sent` and
  // `posted` can be read without a lock.
  writer.join();
  in.close_write();
  t.join();
  // One command only, so the chat line with broken UTF-8 was not passed on in some repaired form.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], broadcast::PresenterCommand(broadcast::Admit{"a1"}));
  EXPECT_EQ(posted, 0u);
}

// While nobody reads the child's output, events whose newer one says all
// they said wait once each; chats, errors and the end all wait, in order.
TEST(EventQueues, ReplaceableEventsWaitOnceAndNoOtherIsDropped) {
  auto [tx, rx] = make_watch_event_queue();
  for (int i = 0; i < 200000; ++i) {
    // Nobody is receiving, yet each of the 400000 calls must report Ok: a newer hand or mic event
    // takes the place of the waiting one instead of filling the queue.
    ASSERT_EQ(tx.try_send(watch::HandEvent{i % 2 == 0}), common::TrySend::Ok);
    ASSERT_EQ(tx.try_send(watch::MicEvent{i % 2 == 0, true}), common::TrySend::Ok);
    // True for i = 0, 50000, 100000 and 150000, so four chats are sent among the replaceable
    // events.
    if (i % 50000 == 0) {
      ASSERT_TRUE(tx.send(watch::ChatEvent{"b1", "B", "all", std::to_string(i), i}));
    }
  }
  ASSERT_TRUE(tx.send(watch::StateEvent{"watching", "T", "P"}));
  ASSERT_TRUE(tx.send(watch::ErrorEvent{"lost"}));
  ASSERT_TRUE(tx.send(watch::StateEvent{"ended", "T", "P"}));
  // Far more than the seven chats, states and errors sent, and far fewer than the hand and mic
  // events.
  EXPECT_LE(rx.size(), 40u);
  std::vector<std::string> lines, chats;
  // The sender is still alive, so a blocking recv would hang once the queue is empty; try_recv
  // just ends the loop.
  while (auto e = rx.try_recv()) {
    lines.push_back(*watch_event_line(*e));
    if (std::holds_alternative<watch::ChatEvent>(*e)) chats.push_back(std::get<watch::ChatEvent>(*e).text);
  }
  EXPECT_EQ(chats, (std::vector<std::string>{"0", "50000", "100000", "150000"}));
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines.back(), *watch_event_line(watch::StateEvent{"ended", "T", "P"}));
  EXPECT_EQ(lines[lines.size() - 2], *watch_event_line(watch::ErrorEvent{"lost"}));
  // The newest of each kind is there.
  const auto last_of = [&](const std::string& kind) {
    // Searches from the back, so the line found is the newest of its kind.
    for (auto it = lines.rbegin(); it != lines.rend(); ++it)
      if (it->find("\"event\":\"" + kind + "\"") != std::string::npos) return *it;
    return std::string();
  };
  // The last pass has i = 199999, which is odd, so the newest hand and mic values are false.
  EXPECT_EQ(last_of("hand"), *watch_event_line(watch::HandEvent{false}));
  EXPECT_EQ(last_of("mic"), *watch_event_line(watch::MicEvent{false, true}));

  // A writer that keeps up misses nothing: a state between two others.
  {
    auto [tx3, rx3] = make_watch_event_queue();
    ASSERT_TRUE(tx3.send(watch::StateEvent{"watching", "T", "P"}));
    ASSERT_TRUE(tx3.send(watch::StateEvent{"ended", "T", "P"}));
    // Unlike hand events, a later state does not swallow the one before it.
    EXPECT_EQ(rx3.size(), 2u);
  }

  auto [ptx, prx] = make_presenter_event_queue();
  for (std::uint32_t i = 0; i < 1000; ++i) {
    // The loop number travels as max_attendees, so the roster that survives can be told apart: it
    // has to be 999.
    ASSERT_TRUE(ptx.send(broadcast::RosterEvent{{}, false, i}));
    if (i % 500 == 0) {
      ASSERT_TRUE(ptx.send(broadcast::NoticeEvent{"n" + std::to_string(i)}));
    }
  }
  ASSERT_TRUE(ptx.send(broadcast::EndedEvent{"done"}));
  EXPECT_LE(prx.size(), 40u);
  std::vector<std::string> notices;
  std::optional<std::uint32_t> newest_roster;
  std::optional<broadcast::PresenterEvent> last;
  while (auto e = prx.try_recv()) {
    if (auto* n = std::get_if<broadcast::NoticeEvent>(&*e)) notices.push_back(n->message);
    if (auto* r = std::get_if<broadcast::RosterEvent>(&*e)) newest_roster = r->max_attendees;
    // Moved from only after both looks into the event above, since `n` and `r` point into it.
    last = std::move(*e);
  }
  EXPECT_EQ(notices, (std::vector<std::string>{"n0", "n500"}));
  EXPECT_EQ(newest_roster, 999u);
  ASSERT_TRUE(last && std::holds_alternative<broadcast::EndedEvent>(*last));
}

TEST(WriteWatchEvents, PrintsEveryEventUntilTheSendersAreGone) {
  Output out;
  auto [tx, rx] = common::make_channel<watch::WatchEvent>(8);
  ASSERT_TRUE(tx.send(watch::StateEvent{"watching", "Talk", "Pat"}));
  ASSERT_TRUE(tx.send(watch::HandEvent{true}));
  // The sender goes before the writer starts. Both events must still be printed, in order, and the
  // call must then return.
  tx = {};
  write_watch_events(rx, out.fd());
  ASSERT_TRUE(out.wait_for_lines(2));
  EXPECT_EQ(out.lines()[0], *watch_event_line(watch::StateEvent{"watching", "Talk", "Pat"}));
  EXPECT_EQ(out.lines()[1], *watch_event_line(watch::HandEvent{true}));
}

}  // namespace
}  // namespace telvo::presentation
