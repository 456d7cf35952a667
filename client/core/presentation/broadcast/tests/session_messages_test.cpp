// What the presenter's hub session says and hears on a connection: chat,
// the paused notice, the ways a connection ends, sealed media and relayed
// voices.
#include "presentation/broadcast/session.h"

#include "presentation/crypto/base64.h"
#include "presentation/crypto/chat.h"
#include "presentation/hub_client/messages.h"
#include "support/session_fixture.h"

#include <gtest/gtest.h>

namespace telvo::presentation::broadcast {
namespace {

using namespace std::chrono_literals;
using telvo::testing::wait_until;
using testing::HubFixture;
using testing::SessionRun;

// gtest builds a new object of this class for each test, so the hub, its records and
// presentation_id are not shared between tests, and counts taken from the hub start afresh.
class SessionMessagesTest : public ::testing::Test, public HubFixture {};

std::string repeat(const std::string& piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// The rows cover the limit from both sides of the encoding: 2500 one-byte characters become 2000,
// and 2001 two-byte characters become 2000, which is 4000 bytes. An empty address goes out as
// "all". A text of nothing but white space, including the no-break and the ideographic space,
// sends nothing. "bo2" never joined here, so an address is passed on without a matching attendee.
TEST_F(SessionMessagesTest, ChatIsTrimmedCutAddressedSealedAndReported) {
  struct Case {
    std::string text;
    std::string to;
    std::string sent;  // "" when nothing goes out
    std::string sent_to;
  } cases[] = {
      {"  hello there \n", "", "hello there", "all"},
      {"\u00a0 \t\u3000", "", "", ""},
      {repeat("x", 2500), "", repeat("x", 2000), "all"},
      {repeat("\u00e9", 2001), "bo2", repeat("\u00e9", 2000), "bo2"},
      {"just you", "ann1", "just you", "ann1"},
  };
  SessionRun session(hub, presentation_id);
  auto ann = join("ann1");
  ASSERT_TRUE(admit(session, *ann, "ann1"));
  // This is the key of epoch 1, as ann1 received it. Opening the sent chats with it proves that an
  // attendee can read them, not just that something was sealed.
  const auto key = ann->keys().at(1);
  std::size_t expected_chats = 0;
  for (const auto& c : cases) {
    // Counted before the sends: the marker can reach the hub before this
    // thread looks again.
    const std::size_t locks = presenter_texts("lock").size();
    session.send(Chat{c.text, c.to});
    // Commands go out in order, so once this lock has arrived the hub also has the chat, if there
    // was one. Without the marker, a chat that must not be sent could not be told from one that is
    // merely late.
    session.send(Lock{false});  // a marker after each chat
    ASSERT_TRUE(wait_until([&] { return presenter_texts("lock").size() == locks + 1; }));
    const auto texts = presenter_texts();
    ASSERT_GE(texts.size(), 2u);
    // The marker is the last text, so the one before it is the chat under test. For the blank chat
    // it is the lock of the row before, which is why that row checks for a type other than "chat".
    const auto& before_marker = texts[texts.size() - 2];
    if (c.sent.empty()) {
      EXPECT_NE(before_marker["type"], "chat") << c.text;
      continue;
    }
    ++expected_chats;
    ASSERT_EQ(before_marker["type"], "chat");
    EXPECT_EQ(before_marker["to"], c.sent_to);
    EXPECT_EQ(before_marker["epoch"], 1);
    auto opened = crypto::open_chat(key, before_marker["sealed"].get<std::string>());
    ASSERT_TRUE(opened);
    EXPECT_EQ(*opened, c.sent);
    // The expected count is cumulative, since events_of returns the events of the earlier rows
    // too. The back of that list is then the event for this row.
    ASSERT_TRUE(session.wait_events<ChatEvent>(expected_chats));
    const auto own = session.events_of<ChatEvent>().back();
    // The presenter's own event holds the trimmed and cut text, not the typed one. The time is
    // compared exactly, which a reading of the real clock could not satisfy.
    EXPECT_EQ(own, (ChatEvent{"you", "You", c.sent_to, c.sent, 1'700'000'000'123}));
  }
  // Five rows make four events: the blank chat is not reported to the presenter either.
  EXPECT_EQ(session.events_of<ChatEvent>().size(), expected_chats);
}

TEST_F(SessionMessagesTest, ThePausedFlagIsAnnouncedOnceEachWayAndAtOnceOnANewConnection) {
  SessionRun session(hub, presentation_id);
  ASSERT_TRUE(session.wait_events<ConnectedEvent>(1));
  auto notices = [&] {
    std::vector<bool> out;
    for (const auto& n : presenter_texts("notice")) out.push_back(n["paused"].get<bool>());
    return out;
  };
  // The flag is plain shared state and no command goes with it, so the session has to notice the
  // change itself. The test waits for the notice before it flips the flag back, because two quick
  // flips could look like no change at all.
  session.paused() = true;
  ASSERT_TRUE(wait_until([&] { return notices().size() == 1; }));
  session.paused() = false;
  ASSERT_TRUE(wait_until([&] { return notices().size() == 2; }));
  // Unpaused across a reconnection: nothing to say.
  hub.drop("");
  ASSERT_TRUE(session.wait_events<ConnectedEvent>(2));
  // The lock serves as a marker on the new connection. A notice wrongly sent on connecting would
  // stand before it, and the comparison at the end would show the extra entry.
  session.send(Lock{true});
  ASSERT_TRUE(wait_until([&] { return presenter_texts("lock").size() == 1; }));
  session.paused() = true;
  hub.drop("");
  ASSERT_TRUE(session.wait_events<ConnectedEvent>(3));
  ASSERT_TRUE(wait_until([&] { return notices().size() == 3; }));
  // A second marker, this time to give a repeated "paused" notice the chance to show up before the
  // whole list is compared.
  session.send(Lock{false});
  ASSERT_TRUE(wait_until([&] { return presenter_texts("lock").size() == 2; }));
  EXPECT_EQ(notices(), (std::vector<bool>{true, false, true}));
}

// Each row ends a connection in one way and states what must follow. Either the session finishes,
// with an EndedEvent or silently, or it reports one ReconnectingEvent and connects again. An "end"
// message goes to the hub just in the rows where the presenter's side stops; when the hub has
// closed or has said "ended", none may be sent.
TEST_F(SessionMessagesTest, TheWaysAConnectionEnds) {
  struct Case {
    const char* name;
    std::function<void(HubFixture&, SessionRun&)> act;
    bool finishes;
    std::string event;  // the "ended" or "reconnecting" text
    bool presenter_sends_end;
    // Run once for each way the service's side may end TLS after a close.
    bool each_ending = false;
  } cases[] = {
      {"close ended", [](HubFixture& f, SessionRun&) { f.hub.close_with("", "ended"); }, true,
       "The presentation ended", false, true},
      {"close restart", [](HubFixture& f, SessionRun&) { f.hub.close_with_code("", 1012, "restart"); }, false,
       "Closed by the service restart", false, true},
      {"close other", [](HubFixture& f, SessionRun&) { f.hub.close_with("", "maintenance"); }, false,
       "Closed by the service maintenance", false, true},
      {"close without reason", [](HubFixture& f, SessionRun&) { f.hub.close_with("", ""); }, false,
       "Closed by the service ", false},
      {"dropped", [](HubFixture& f, SessionRun&) { f.hub.drop(""); }, false, "Connection closed", false},
      {"hub ended message",
       [](HubFixture& f, SessionRun&) { f.hub.send_to("", true, R"({"type":"ended","reason":"Time is up"})"); }, true,
       "Time is up", false},
      {"End command", [](HubFixture&, SessionRun& s) { s.send(End{}); }, true, "You ended the presentation", true},
      {"stop flag", [](HubFixture&, SessionRun& s) { s.flags().stop = true; }, true, "", true},
      {"command channel closed", [](HubFixture&, SessionRun& s) { s.close_commands(); }, true, "", true},
      {"media queue closed", [](HubFixture&, SessionRun& s) { s.media().reset(); }, true, "", true},
  };
  for (const auto& c : cases)
    for (const auto ending : telvo::testing::close_endings(c.each_ending)) {
    SCOPED_TRACE(std::string(c.name) + ", " + telvo::testing::close_ending_name(ending));
    // A fresh hub per run, used in place of the test's own, keeps the connection counts and
    // received.back() free of what earlier rows left behind.
    HubFixture f;
    // The ending is chosen before the session connects, so it is in place when the row's action
    // closes the connection.
    f.hub.set_close_ending(ending);
    SessionRun session(f.hub, f.presentation_id);
    ASSERT_TRUE(session.wait_events<ConnectedEvent>(1));
    c.act(f, session);
    if (c.finishes) {
      ASSERT_TRUE(session.wait_finished());
      // Two checks in one: the first asks whether there is a result at all, the second whether
      // that result is a success. Every finishing row counts as a success, even when the hub ended
      // the presentation.
      ASSERT_TRUE(session.result() && *session.result());
      const auto ended = session.events_of<EndedEvent>();
      // An empty text stands for the rows stopped locally through the flag, the channel or the
      // queue. They end without an event, unlike the End command, which reports its own reason.
      if (c.event.empty()) {
        EXPECT_TRUE(ended.empty());
      } else {
        ASSERT_EQ(ended.size(), 1u);
        EXPECT_EQ(ended[0].reason, c.event);
      }
      EXPECT_TRUE(session.events_of<ReconnectingEvent>().empty());
    } else {
      // The first connection already counted as one, so two means that the session came back by
      // itself.
      ASSERT_TRUE(session.wait_events<ConnectedEvent>(2));
      const auto reconnecting = session.events_of<ReconnectingEvent>();
      ASSERT_EQ(reconnecting.size(), 1u);
      EXPECT_EQ(reconnecting[0].reason, c.event);
      EXPECT_EQ(session.clock().sleeps(), 0);  // the new attempt came at once
    }
    if (c.presenter_sends_end) {
      ASSERT_TRUE(wait_until([&] { return f.presenter_texts("end").size() == 1; }));
      // Beyond being sent once, "end" must be the last thing the hub received, with nothing after
      // it.
      EXPECT_EQ(f.hub.records().received.back().data, R"({"type":"end"})");
    } else {
      EXPECT_TRUE(f.presenter_texts("end").empty());
    }
  }
}

TEST_F(SessionMessagesTest, AHubNoticeWithAMessageIsReported) {
  SessionRun session(hub, presentation_id);
  ASSERT_TRUE(session.wait_events<ConnectedEvent>(1));
  // The empty notice is sent ahead of the real one. If it were reported, it would come first in
  // the list compared at the end.
  hub.send_to("", true, R"({"type":"notice","message":""})");
  hub.send_to("", true, R"({"type":"notice","message":"Recording is on"})");
  // The attendees are not a list here. The session must get past such a roster and still carry out
  // the End command that follows.
  hub.send_to("", true, R"({"type":"roster","attendees":"not a list"})");
  ASSERT_TRUE(session.wait_events<NoticeEvent>(1));
  session.send(End{});
  ASSERT_TRUE(session.wait_finished());
  EXPECT_EQ(session.events_of<NoticeEvent>(), (std::vector<NoticeEvent>{{"Recording is on"}}));
}

TEST_F(SessionMessagesTest, MediaIsSealedInOrderWithAConfigurationBeforeEachVideoKeyFrame) {
  SessionRun session(hub, presentation_id);
  auto ann = join("ann1");
  ASSERT_TRUE(admit(session, *ann, "ann1"));
  const std::vector<std::uint8_t> config{0xfe, 0x00, 0x11};
  // The sound configuration has to be set before the first key frame is queued, because it travels
  // inside the stream configuration sent ahead of that frame.
  session.sound_config().set(config);
  auto unit = [](std::uint8_t b) { return std::vector<std::uint8_t>{b, b, b}; };
  session.media().try_send(EncodedMedia{unit(1), 1000, true, MediaKind::Video});
  session.media().try_send(EncodedMedia{unit(2), 1100, false, MediaKind::Audio});
  session.media().try_send(EncodedMedia{unit(3), 2000, false, MediaKind::Video});
  // Three units make four frames: the key frame at 1000 brings a configuration with it, while the
  // audio unit and the ordinary video frame do not. Waiting here also keeps the drop below from
  // cutting off frames still on their way.
  ASSERT_TRUE(wait_until([&] { return ann->frames().size() == 4; }));
  hub.drop("");
  ASSERT_TRUE(session.wait_events<ConnectedEvent>(2));
  session.media().try_send(EncodedMedia{unit(4), 3000, true, MediaKind::Video});
  ASSERT_TRUE(wait_until([&] { return ann->frames().size() == 6; }));

  struct Expected {
    crypto::FrameKind kind;
    bool key;
    std::uint64_t time;
  } expected[] = {
      {crypto::FrameKind::Config, false, 1000}, {crypto::FrameKind::Video, true, 1000},
      {crypto::FrameKind::Audio, false, 1100},  {crypto::FrameKind::Video, false, 2000},
      {crypto::FrameKind::Config, false, 3000}, {crypto::FrameKind::Video, true, 3000},
  };
  const auto frames = ann->frames();
  for (std::size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(frames[i].kind, expected[i].kind);
    EXPECT_EQ(frames[i].key_frame, expected[i].key);
    EXPECT_EQ(frames[i].media_time, expected[i].time);
    EXPECT_EQ(frames[i].counter, i + 1);  // never reset, not even by a new connection
    EXPECT_EQ(frames[i].epoch, 1u);
  }
  EXPECT_EQ(frames[1].payload, unit(1));
  EXPECT_EQ(frames[2].payload, unit(2));
  auto stream = hub_client::read_stream_config(frames[0].payload);
  ASSERT_TRUE(stream);
  // The sound bytes set earlier come back in base64 as the last field of the stream configuration.
  EXPECT_EQ(*stream, (hub_client::StreamConfig{64, 48, 10, crypto::encode_base64(config)}));
}

// Two attendees are needed: removing ann1 forces the new key, and bo2 stays to receive frames
// under both epochs. The second unit must arrive with epoch 2 and counter 2; a count restarted
// with the key would give 1.
TEST_F(SessionMessagesTest, TheCounterGoesOnAcrossKeyChanges) {
  SessionRun session(hub, presentation_id);
  auto ann = join("ann1");
  auto bo = join("bo2");
  ASSERT_TRUE(admit(session, *ann, "ann1"));
  ASSERT_TRUE(admit(session, *bo, "bo2"));
  session.media().try_send(EncodedMedia{{1}, 10, false, MediaKind::Audio});
  ASSERT_TRUE(wait_until([&] { return bo->frames().size() == 1; }));
  session.send(Remove{"ann1"});
  // The second unit is queued after bo2 holds the new key, so it is certain to be sealed under
  // epoch 2.
  ASSERT_TRUE(wait_until([&] { return bo->keys().contains(2); }));
  session.media().try_send(EncodedMedia{{2}, 20, false, MediaKind::Audio});
  ASSERT_TRUE(wait_until([&] { return bo->frames().size() == 2; }));
  EXPECT_EQ(bo->frames()[1].epoch, 2u);
  EXPECT_EQ(bo->frames()[1].counter, 2u);
}

// A relayed frame as the hub forwards it: 2, the id's length, the id, then
// the frame.
std::string relayed(const std::string& sender, const std::vector<std::uint8_t>& frame) {
  std::string out;
  out.push_back('\x02');
  // The length is a single byte, so this layout carries ids of at most 255 bytes.
  out.push_back(static_cast<char>(sender.size()));
  out += sender;
  out.append(frame.begin(), frame.end());
  return out;
}

TEST_F(SessionMessagesTest, OnlyRelayedVoiceFramesWithASlotFromAPlainIdAreHandedOn) {
  SessionRun session(hub, presentation_id);
  auto ann = join("ann1");
  auto bo = join("bo2");
  ASSERT_TRUE(admit(session, *ann, "ann1"));
  ASSERT_TRUE(admit(session, *bo, "bo2"));
  const auto epoch1 = bo->keys().at(1);
  // Removing ann1 moves the session on to epoch 2, which leaves a current and a last key to seal
  // voices with.
  session.send(Remove{"ann1"});
  ASSERT_TRUE(wait_until([&] { return bo->keys().contains(2); }));
  const auto epoch2 = bo->keys().at(2);
  auto voice = [](const crypto::SessionKey& key, std::uint8_t slot, crypto::FrameKind kind, std::uint8_t tag) {
    // The slot fills the top eight bits of the counter: slot 1 with count 7 gives
    // 0x0100000000000007. The slot is widened to 64 bits first, since shifting a promoted int by
    // 56 would be undefined.
    crypto::FrameHeader header{kind, false, (std::uint64_t{slot} << 56) | 7, 0};
    return *crypto::seal_frame(key, header, std::vector<std::uint8_t>{tag});
  };
  // One thing is wrong in each refused row: slot 0, an id with a hyphen, a kind other than Voice,
  // or bytes too short to be a sealed frame. The number sealed inside names the row in the result.
  struct Case {
    std::string sender;
    std::vector<std::uint8_t> frame;
    bool handed_on;
  } cases[] = {
      {"bo2", voice(epoch2, 1, crypto::FrameKind::Voice, 1), true},
      {"bo2", voice(epoch2, 0, crypto::FrameKind::Voice, 2), false},
      {"bo-2", voice(epoch2, 1, crypto::FrameKind::Voice, 3), false},
      {"bo2", voice(epoch2, 1, crypto::FrameKind::Audio, 4), false},
      {"bo2", voice(epoch1, 2, crypto::FrameKind::Voice, 5), true},  // the last key still opens
      {"bo2", {1, 4, 0}, false},
  };
  for (const auto& c : cases) hub.send_to("", false, relayed(c.sender, c.frame));
  // The frame tagged 99 is valid and sent last. Once it has been handed on, the rows before it
  // have been dealt with, so a missing tag means refused and not late.
  hub.send_to("", false, relayed("bo2", voice(epoch2, 3, crypto::FrameKind::Voice, 99)));
  ASSERT_TRUE(wait_until([&] {
    const auto v = session.voices();
    return !v.empty() && v.back().frame == std::vector<std::uint8_t>{99};
  }));
  std::vector<std::uint8_t> tags;
  for (const auto& v : session.voices()) {
    EXPECT_EQ(v.sender, "bo2");
    tags.push_back(v.frame.at(0));
  }
  EXPECT_EQ(tags, (std::vector<std::uint8_t>{1, 5, 99}));
}

// Nobody has joined, so no key deliveries mix with the answers and the hub receives exactly one
// text per command.
TEST_F(SessionMessagesTest, CommandsBecomeHubMessagesInOrder) {
  SessionRun session(hub, presentation_id);
  ASSERT_TRUE(session.wait_events<ConnectedEvent>(1));
  const PresenterCommand commands[] = {
      Admit{"ann1"},  AdmitAll{},       Deny{"bo2"},         Lock{true},
      Speak{"cy3", true}, LowerHand{"cy3"}, MuteAll{},       ChatEnabled{false},
  };
  const std::string expected[] = {
      hub_client::admit_message("ann1"),      hub_client::admit_all_message(),
      hub_client::deny_message("bo2"),        hub_client::lock_message(true),
      hub_client::speak_message("cy3", true), hub_client::lower_hand_message("cy3"),
      hub_client::mute_all_message(),         hub_client::chat_enabled_message(false),
  };
  for (const auto& c : commands) session.send(c);
  ASSERT_TRUE(wait_until([&] { return presenter_texts().size() == std::size(expected); }));
  const auto sent = presenter_texts();
  // Both sides are compared as parsed JSON, so the order of the members within a message does not
  // matter.
  for (std::size_t i = 0; i < std::size(expected); ++i) EXPECT_EQ(sent[i], nlohmann::json::parse(expected[i]));
}

}  // namespace
}  // namespace telvo::presentation::broadcast

namespace telvo::presentation::broadcast {
namespace {

// An attendee may seal any length: what reaches the presenter's events is
// cut as a sent text is, so one chat cannot make a line of megabytes.
TEST_F(SessionMessagesTest, AReceivedChatIsCutAfter2000Characters) {
  SessionRun session(hub, presentation_id);
  auto ann = join("ann1");
  ASSERT_TRUE(admit(session, *ann, "ann1"));
  const auto key = ann->keys().at(1);
  // 1,200,000 characters of two bytes each make about 2.4 MB. The cut must leave 2000 whole
  // characters, or 4000 bytes, without splitting one.
  const std::string wide = repeat("\u00e9", 1'200'000);
  ann->send_text(hub_client::chat_message("presenter", 1, *crypto::seal_chat(key, wide)));
  // A normal chat after the huge one shows that the connection survived it and that short texts
  // pass unchanged.
  ann->send_text(hub_client::chat_message("all", 1, *crypto::seal_chat(key, "short")));
  ASSERT_TRUE(session.wait_events<ChatEvent>(2));
  const auto chats = session.events_of<ChatEvent>();
  EXPECT_EQ(chats[0].text, repeat("\u00e9", 2000));
  EXPECT_EQ(chats[1].text, "short");
}

}  // namespace
}  // namespace telvo::presentation::broadcast
