/*
 * Runs an attendee's session against a test hub and checks what it reports, sends, passes to the
 * decoder and leaves in the shared state. Hub messages and sealed frames come in on the
 * connection, while chat, hand and microphone commands come in through a channel. The session
 * works on its own thread, so the tests wait for an event or a record before they look at results.
 * Many send one more message as a marker: once its event is there, the messages before it have
 * been handled. Keys are told apart by their epoch, and chat and voice are opened again here with
 * the same test keys.
 */
#include "presentation/watch/session.h"

#include "common/log.h"
#include "presentation/crypto/chat.h"
#include "presentation/voice/echo_canceller.h"
#include "presentation/watch/playout.h"
#include "presentation/watch/watch.h"
#include "presentation/watch/tests/support/hub_session.h"
#include "presentation/watch/tests/support/sealing.h"

#include "presentation/audio/tests/support/log_capture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <set>

namespace telvo::presentation::watch {
namespace {

using crypto::FrameKind;
using nlohmann::json;
using testing::HubSession;
using testing::sealed;
using testing::test_key;

// Compares the state word alone, for tests where title and presenter name do not matter. The word
// is captured by value because the returned function outlives this call.
std::function<bool(const WatchEvent&)> state_is(std::string word) {
  return [word](const WatchEvent& e) {
    const auto* got = std::get_if<StateEvent>(&e);
    return got != nullptr && got->state == word;
  };
}

// Matches an event of type `T` that is equal in all that its `==` compares, so the type needs that
// operator. Events of other types are passed over.
template <typename T>
std::function<bool(const WatchEvent&)> is(T expected) {
  return [expected](const WatchEvent& e) {
    const T* got = std::get_if<T>(&e);
    return got != nullptr && *got == expected;
  };
}

// Returns the text messages in the order they are recorded. A message that is not valid JSON makes
// `parse` throw, which fails the test.
std::vector<json> sent_texts(HubSession& s) {
  std::vector<json> out;
  for (const auto& r : s.sent())
    if (r.text) out.push_back(json::parse(r.data));
  return out;
}

std::vector<std::vector<std::uint8_t>> sent_frames(HubSession& s) {
  std::vector<std::vector<std::uint8_t>> out;
  for (const auto& r : s.sent())
    if (!r.text) out.emplace_back(r.data.begin(), r.data.end());
  return out;
}

// Reads bytes 7 to 14 as one big-endian number, so the frame must have at least 15 bytes. Byte 7
// holds the speaking slot and ends up on top: slot 3 with a last byte of 5 gives
// 0x0300000000000005.
std::uint64_t counter_of(const std::vector<std::uint8_t>& frame) {
  std::uint64_t c = 0;
  for (int i = 7; i < 15; ++i) c = (c << 8) | frame[static_cast<std::size_t>(i)];
  return c;
}

TEST(ChatText, IsTrimmedAndCutAfter2000Characters) {
  EXPECT_EQ(chat_text("  hello \n"), "hello");
  EXPECT_EQ(chat_text(" \t\n "), "");
  EXPECT_EQ(chat_text(std::string(2500, 'x')), std::string(2000, 'x'));
  // The limit counts characters, not bytes: 2001 characters of two bytes each are cut to 2000,
  // which is 4000 bytes.
  std::string wide;
  for (int i = 0; i < 2001; ++i) wide += "\xC3\xA9";  // é, two bytes each
  EXPECT_EQ(chat_text(wide), wide.substr(0, 4000));
  EXPECT_EQ(chat_recipient("presenter"), "presenter");
  // Just the exact word "presenter" addresses the presenter alone; the capital letter makes this
  // one go to all.
  EXPECT_EQ(chat_recipient("Presenter"), "all");
  EXPECT_EQ(chat_recipient(""), "all");
}

TEST(SettleAfterSession, ALiveStateBecomesDisconnectedAndAFinalOneStays) {
  // The playout finishes the window in terminal states and not in live ones, so a live word left
  // behind by a finished session would keep the window open.
  const std::pair<const char*, const char*> cases[] = {
      {"connecting", "disconnected"}, {"waiting", "disconnected"}, {"watching", "disconnected"},
      {"ended", "ended"},             {"removed", "removed"},      {"error", "error"},
  };
  for (const auto& [before, after] : cases) {
    WatchState state;
    state.data.state = before;
    settle_after_session(state);
    EXPECT_EQ(state.data.state, after) << before;
  }
}

TEST(AttendeeSession, HubMessagesUpdateTheStateAndAreReported) {
  HubSession s;
  s.start();
  // No title is sent, yet the event says "Review": what a state message leaves out keeps its
  // former value. The "ended" message below relies on this for the presenter's name too.
  s.text(R"({"type":"state","state":"watching","presenterName":"Pat","presenterOnline":true})");
  ASSERT_TRUE(s.wait_event(is(StateEvent{"watching", "Review", "Pat"})));
  s.text(R"({"type":"presenter","online":false})");
  ASSERT_TRUE(s.wait_event(is(PresenterEvent{false})));
  s.text(R"({"type":"notice","paused":true})");
  ASSERT_TRUE(s.wait_event(is(PausedEvent{true})));
  s.text(R"({"type":"chatState","enabled":false})");
  ASSERT_TRUE(s.wait_event(is(ChatStateEvent{false})));
  s.text(R"({"type":"hand","raised":true})");
  ASSERT_TRUE(s.wait_event(is(HandEvent{true})));
  {
    // The session's thread writes this data, hence the lock. The hand event came last, so the
    // changes from the messages before it are already in.
    std::lock_guard lock(s.state->mutex);
    EXPECT_EQ(s.state->data.title, "Review");
    EXPECT_FALSE(s.state->data.presenter_online);
    EXPECT_TRUE(s.state->data.paused);
  }
  s.text(R"({"type":"state","state":"ended"})");
  ASSERT_TRUE(s.wait_event(is(StateEvent{"ended", "Review", "Pat"})));
}

TEST(AttendeeSession, AFrameBeforeItsKeyIsDecodedOnceTheKeyArrives) {
  HubSession s;
  s.start();
  // Both frames are sealed under epoch 3, which the session does not have yet. They must be held
  // and then passed on in their order of arrival, the video first.
  s.binary(sealed(test_key(3), FrameKind::Video, 7, {0, 0, 0, 1, 0x65}, true));
  s.binary(sealed(test_key(3), FrameKind::Audio, 8, {1, 2}));
  s.deliver(test_key(3));
  std::vector<DecoderInput> got;
  ASSERT_TRUE(::telvo::testing::wait_until([&] {
    while (auto item = s.decoder.try_recv()) got.push_back(std::move(*item));
    // Items are taken out on each poll and collected in `got`, so it does not matter if the two
    // arrive in different polls.
    return got.size() >= 2;
  }));
  ASSERT_TRUE(std::holds_alternative<VideoInput>(got[0]));
  EXPECT_EQ(std::get<VideoInput>(got[0]).time, 7);
  EXPECT_TRUE(std::get<VideoInput>(got[0]).key);
  ASSERT_TRUE(std::holds_alternative<AudioInput>(got[1]));
  EXPECT_EQ(std::get<AudioInput>(got[1]).time, 8);
}

// A service holding a key of its own replays one key frame while the
// decoder takes nothing: what waits for the decoder stays under its bound.
TEST(AttendeeSession, AKeyFrameReplayedByTheServiceWaitsOnlyUpToTheByteBound) {
  HubSession s;
  s.start();
  s.deliver(test_key(1));
  // Sealed once and sent 200 times, about 200 MB in all, while nothing reads from the decoder
  // channel.
  const auto frame = sealed(test_key(1), FrameKind::Video, 0, std::vector<std::uint8_t>(1'000'000, 7), true);
  for (int i = 0; i < 200; ++i) s.binary(frame);
  s.text(R"({"type":"chatState","enabled":true})");  // after the frames, in order
  ASSERT_TRUE(s.wait_event(is(ChatStateEvent{true})));
  EXPECT_LE(s.decoder.queued_bytes(), kDecoderChannelBytes);
  // The channel is filled with as many whole frames of 1'000'000 bytes as fit under the bound, and
  // the rest are not kept. Measuring is sound here because the chat state event came after all the
  // frames.
  EXPECT_EQ(s.decoder.size(), kDecoderChannelBytes / 1'000'000);
}

TEST(AttendeeSession, ChatIsSealedWithTheNewestKeyAndEchoed) {
  HubSession s;
  s.start();
  s.command(ChatCommand{"all", "before any key"});  // no key: nothing sent
  s.command(HandCommand{true});                      // commands are taken in order
  ASSERT_TRUE(::telvo::testing::wait_until([&] { return sent_texts(s).size() == 1; }));
  s.deliver(test_key(1));
  // Commands and keys reach the session by different ways, so the test waits until key 2 is in
  // place. Otherwise the chats could still be sealed with key 1.
  s.deliver_and_wait(test_key(2));
  s.command(ChatCommand{"Presenter", "  hello  "});
  // Nothing is left of this text after trimming, so it is neither sent nor echoed.
  s.command(ChatCommand{"presenter", " \t "});
  // The only echo addressed to the presenter comes from this command. As commands are taken in
  // order, waiting for it means the two before it are done.
  s.command(ChatCommand{"presenter", std::string(2500, 'y')});
  ASSERT_TRUE(s.wait_event([](const WatchEvent& e) {
    auto* c = std::get_if<ChatEvent>(&e);
    return c && c->to == "presenter";
  }));
  std::vector<ChatEvent> echoes;
  for (const auto& e : s.events())
    if (auto* c = std::get_if<ChatEvent>(&e)) echoes.push_back(*c);
  // Four chats were commanded. The one before any key and the blank one leave no echo.
  ASSERT_EQ(echoes.size(), 2u);
  EXPECT_EQ(echoes[0].from, "you");
  EXPECT_EQ(echoes[0].from_name, "You");
  EXPECT_EQ(echoes[0].to, "all");
  EXPECT_EQ(echoes[0].text, "hello");
  // The time is in milliseconds since 1970; a value in seconds would be far below this bound.
  EXPECT_GT(echoes[0].at, 1'600'000'000'000);
  EXPECT_EQ(echoes[1].text, std::string(2000, 'y'));
  std::vector<json> chats;
  for (const auto& m : sent_texts(s))
    if (m["type"] == "chat") chats.push_back(m);
  ASSERT_EQ(chats.size(), 2u);
  EXPECT_EQ(chats[0]["to"], "all");
  // The epoch travels beside the sealed text so that a receiver knows which key opens it.
  EXPECT_EQ(chats[0]["epoch"], 2);
  EXPECT_EQ(*crypto::open_chat(test_key(2), chats[0]["sealed"].get<std::string>()), "hello");
  EXPECT_EQ(chats[1]["to"], "presenter");
  EXPECT_EQ(*crypto::open_chat(test_key(2), chats[1]["sealed"].get<std::string>()), std::string(2000, 'y'));
}

// A chat text of 2000 characters (four bytes each) that starts with `i`.
std::string long_chat(int i) {
  // The leading number makes each text different, so a lost, repeated or swapped message shows up
  // when the texts are compared.
  std::string text = std::to_string(i) + " ";
  // The prefix is plain ASCII, so its size equals its characters and `n` counts characters.
  // `long_chat(7)` is 2 + 1998 * 4 = 7994 bytes, just within the chat limit, so it arrives uncut
  // and fills the buffers quickly.
  for (std::size_t n = text.size(); n < 2000; ++n) text += "\xF0\x9F\x98\x80";
  return text;
}

TEST(AttendeeSession, WhileASendHangsCommandsWaitInTheirChannelInOrderAndNoneIsLost) {
  HubSession s;
  s.options.send_limit = std::chrono::hours(1);  // the stall below outlasts no limit
  s.start();
  s.deliver_and_wait(test_key(1));
  s.hub.stall_reading(testing::kAttendeeId);
  // Once the buffers on the way are full the session's send waits, and it
  // takes no further command: they wait in the channels until the child's
  // own channel is full.
  // Once the buffers on the way are full the session's send waits and it
  // takes no further command: they wait in the channels until the child's
  // own channel is full, and it stays full while the session's thread goes
  // on serving the hub (three probes in a row).
  constexpr int kMost = 20000;
  int pushed = 0;
  int full_probes = 0;
  for (int probe = 0; full_probes < 3 && pushed < kMost; ++probe) {
    while (pushed < kMost && s.try_command(ChatCommand{"all", long_chat(pushed)})) ++pushed;
    // Earlier events stay recorded, so each probe needs a title of its own. With a fixed title the
    // wait could be met by the event of an earlier probe.
    const std::string title = "probe " + std::to_string(probe);
    s.text(json{{"type", "state"}, {"state", "waiting"}, {"title", title}}.dump());
    ASSERT_TRUE(s.wait_event([&](const WatchEvent& e) {
      const auto* got = std::get_if<StateEvent>(&e);
      return got != nullptr && got->title == title;
    }));
    if (s.try_command(ChatCommand{"all", long_chat(pushed)})) {
      ++pushed;
      // A command that was still accepted means the channel had room again, so the count of full
      // probes starts over.
      full_probes = 0;
    } else {
      ++full_probes;
    }
  }
  // Reaching the limit would mean the channel never stayed full, and the test would then prove
  // nothing about waiting commands.
  ASSERT_LT(pushed, kMost);
  const auto taken = s.sent().size();
  s.hub.resume_reading(testing::kAttendeeId);
  // Each accepted command has to arrive once the hub reads again. There may be thousands of
  // messages of about 8 KB, which is why the wait is so long.
  ASSERT_TRUE(::telvo::testing::wait_until([&] { return s.sent().size() >= static_cast<std::size_t>(pushed); },
                                           std::chrono::seconds(120)))
      << s.sent().size() << " of " << pushed << ", " << taken << " before";
  int next = 0;
  for (const auto& m : sent_texts(s)) {
    if (m["type"] != "chat") continue;
    auto text = crypto::open_chat(test_key(1), m["sealed"].get<std::string>());
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, long_chat(next)) << next;
    ++next;
  }
  // The loop checks order and content; this count also catches messages missing at the end.
  EXPECT_EQ(next, pushed);
}

TEST(AttendeeSession, ASendThatCannotGoOutEndsTheSessionWithTheLostConnection) {
  HubSession s;
  // Short enough that a send which stays blocked reaches its limit within the test.
  s.options.send_limit = std::chrono::milliseconds(200);
  s.start();
  s.deliver_and_wait(test_key(1));
  s.text(R"({"type":"state","state":"watching"})");
  ASSERT_TRUE(s.wait_event(state_is("watching")));
  s.hub.stall_reading(testing::kAttendeeId);
  int i = 0;
  ASSERT_TRUE(::telvo::testing::wait_until(
      [&] {
        while (s.try_command(ChatCommand{"all", long_chat(i)})) ++i;
        return s.ended();
      },
      std::chrono::seconds(120)));
  EXPECT_EQ(s.state_word(), "error");
  EXPECT_TRUE(s.wait_event(is(ErrorEvent{"Connection to the presentation was lost"})));
}

TEST(AttendeeSession, ChatFromOthersOpensWithTheKeyOfItsEpoch) {
  HubSession s;
  s.start();
  s.deliver(test_key(4));
  const auto sealed_text = *crypto::seal_chat(test_key(4), "welcome all");
  // The text is sealed with key 4 but claims epoch 9, for which there is no key. The session must
  // go by the epoch given and not try the keys it has, so this message gives no event.
  s.text(json{{"type", "chat"}, {"from", "5"}, {"epoch", 9}, {"sealed", sealed_text}, {"at", 1}}.dump());
  s.text(json{{"type", "chat"},
              {"from", "pat1"},
              {"fromName", "Pat"},
              {"to", "all"},
              {"epoch", 4},
              {"sealed", sealed_text},
              {"at", 1234}}
             .dump());
  ASSERT_TRUE(s.wait_event(is(ChatEvent{"pat1", "Pat", "all", "welcome all", 1234})));
  int chats = 0;
  // `holds_alternative` adds 1 for a chat and 0 for anything else. The second chat has been
  // reported by now, so the first one had its turn.
  for (const auto& e : s.events()) chats += std::holds_alternative<ChatEvent>(e);
  EXPECT_EQ(chats, 1);
}

// Whatever length another attendee or the presenter sealed, what is shown
// and printed is cut as a sent text is.
TEST(AttendeeSession, AReceivedChatIsCutAfter2000Characters) {
  HubSession s;
  s.start();
  s.deliver(test_key(1));
  std::string wide;
  // 1'200'000 characters of two bytes each, 2.4 MB before sealing and far beyond what may be
  // shown.
  for (int i = 0; i < 1'200'000; ++i) wide += "\u00e9";
  for (const std::string& text : {wide, std::string("short")}) {
    s.text(json{{"type", "chat"}, {"from", "pat1"}, {"fromName", "Pat"}, {"to", "all"}, {"epoch", 1},
                {"sealed", *crypto::seal_chat(test_key(1), text)}, {"at", 7}}
               .dump());
  }
  // The short text is sent last, so its event means the long one has been handled.
  ASSERT_TRUE(s.wait_event(is(ChatEvent{"pat1", "Pat", "all", "short", 7})));
  std::vector<std::string> texts;
  for (const auto& e : s.events())
    if (const auto* c = std::get_if<ChatEvent>(&e)) texts.push_back(c->text);
  ASSERT_EQ(texts.size(), 2u);
  // 2000 characters of two bytes each are left, the same cut that `chat_text` makes.
  EXPECT_EQ(texts[0], wide.substr(0, 4000));
}

TEST(AttendeeSession, SpeakWithSlotZeroStopsVoiceAndLowersTheHand) {
  HubSession s;
  s.start();
  s.command(HandCommand{true});
  // The command is handled on the session's thread, so the hand message must have reached the hub
  // before the last text sent is read.
  ASSERT_TRUE(s.hub.wait_for([](const ::telvo::testing::HubRecords& r) {
    for (const auto& m : r.received)
      if (m.text && m.data.find("\"hand\"") != std::string::npos) return true;
    return false;
  }));
  const auto hand = sent_texts(s).back();
  EXPECT_EQ(hand["type"], "hand");
  EXPECT_EQ(hand["raised"], true);
  // Slot 0 outweighs `allowed`: the session reports that the attendee is not speaking and takes
  // the raised hand down.
  s.text(R"({"type":"speak","allowed":true,"slot":0})");
  ASSERT_TRUE(s.wait_event(is(SpeakEvent{false})));
  ASSERT_TRUE(s.wait_event(is(HandEvent{false})));
  s.command(MicCommand{true});  // not speaking: no event
  s.text(R"({"type":"chatState","enabled":true})");
  ASSERT_TRUE(s.wait_event(is(ChatStateEvent{true})));
  for (const auto& e : s.events()) EXPECT_FALSE(std::holds_alternative<MicEvent>(e));
}

TEST(AttendeeSession, SpeakingTwiceUnderOneKeyAndSlotRepeatsNoCounter) {
  HubSession s;
  s.start();
  s.deliver_and_wait(test_key(1));
  s.text(R"({"type":"speak","allowed":true,"slot":3})");
  ASSERT_TRUE(s.wait_event(is(SpeakEvent{true})));
  ASSERT_TRUE(s.wait_event(is(MicEvent{false, true})));
  ASSERT_TRUE(::telvo::testing::wait_until([&] { return sent_frames(s).size() >= 5; }));
  // Permission comes again for the same slot while the key stays the same. If the voice began
  // counting anew, its frames would repeat counters already used under this key.
  s.text(R"({"type":"speak","allowed":true,"slot":3})");
  const auto first = sent_frames(s).size();
  // Five more frames than before must go out, so that the set below has frames from after the
  // second permission as well.
  ASSERT_TRUE(::telvo::testing::wait_until([&] { return sent_frames(s).size() >= first + 5; }));
  s.command(MicCommand{true});
  ASSERT_TRUE(s.wait_event([](const WatchEvent& e) {
    auto* m = std::get_if<MicEvent>(&e);
    return m && m->muted;
  }));
  std::set<std::uint64_t> counters;
  for (const auto& frame : sent_frames(s)) {
    // The size is checked first because the lines below read fixed positions in the frame.
    ASSERT_GE(frame.size(), crypto::kFrameOverhead);
    EXPECT_EQ(frame[0], 1);
    EXPECT_EQ(frame[1], 4);
    EXPECT_EQ(frame[7], 3);  // the slot
    // `insert` reports false in `second` when the value is already there, so a repeated counter
    // fails here. The slot is part of the number, which keeps speakers in different slots from
    // sharing counters under one key.
    EXPECT_TRUE(counters.insert(counter_of(frame)).second) << counter_of(frame);
    EXPECT_TRUE(crypto::open_frame(test_key(1), frame));
  }
}

TEST(AttendeeSession, ARejectedKeyDeliveryIsLoggedAndIgnored) {
  // The capture is set up before the session starts so that no warning is missed. Its pattern
  // gives level, logger name and message, the layout of the line expected below.
  presentation::testing::LogCapture log(64, "%l %n %v");
  ASSERT_TRUE(log.installed());
  HubSession s;
  s.start();
  s.text(R"({"type":"key","epoch":1,"ephemeral":"AAAA","sealed":"AAAA"})");
  // The expected text stops after the colon, which leaves the reason for the rejection open.
  ASSERT_TRUE(::telvo::testing::wait_until(
      [&] { return log.logged_line("warning telvo_presentation::watch_windows Key delivery rejected: "); }));
}

// One way for a session to end, with the state word it must leave behind and whether an error
// event goes with it.
struct EndCase {
  const char* what;
  std::function<void(HubSession&)> act;
  const char* state;
  bool error_event;
  // Run once for each way the service's side may end TLS after a close.
  bool each_ending = false;
};

TEST(AttendeeSession, EverySessionEndLeavesAStateThatFinishesTheWindow) {
  // A live state turns into "disconnected" when the connection goes away, while "ended" stays as
  // it is. The message over the size limit is the one case here that gives "error" and an error
  // event.
  const EndCase cases[] = {
      {"stream ends before the first state", [](HubSession& s) { s.hub.drop(testing::kAttendeeId); },
       "disconnected", false},
      {"stream ends while waiting",
       [](HubSession& s) {
         s.text(R"({"type":"state","state":"waiting"})");
         // The state must be reported before the connection is dropped, or the session might still
         // be connecting when it ends. A failed assertion leaves just this lambda; the checks
         // after `act` still run.
         ASSERT_TRUE(s.wait_event(state_is("waiting")));
         s.hub.drop(testing::kAttendeeId);
       },
       "disconnected", false},
      {"close message while watching",
       [](HubSession& s) {
         s.text(R"({"type":"state","state":"watching"})");
         ASSERT_TRUE(s.wait_event(state_is("watching")));
         // The service closes the connection of an attendee that joins again.
         s.connect_again();
       },
       "disconnected", false},
      {"a message over the size limit",
       [](HubSession& s) { s.binary(std::vector<std::uint8_t>(5 * 1024 * 1024, 1)); }, "error", true},
      {"the presentation ends",
       [](HubSession& s) {
         s.text(R"({"type":"state","state":"watching"})");
         s.text(R"({"type":"state","state":"ended"})");
         ASSERT_TRUE(s.wait_event(state_is("ended")));
         // "ended" has already been reported, so the close that follows must not replace it with
         // "disconnected".
         s.hub.close_with_code(testing::kAttendeeId, 1000, "ended");
       },
       "ended", false, true},
      {"the service restarts",
       [](HubSession& s) {
         s.text(R"({"type":"state","state":"watching"})");
         ASSERT_TRUE(s.wait_event(state_is("watching")));
         s.hub.close_with_code(testing::kAttendeeId, 1012, "restart");
       },
       "disconnected", false, true},
  };
  for (const auto& c : cases)
    for (const auto ending : telvo::testing::close_endings(c.each_ending)) {
    SCOPED_TRACE(telvo::testing::close_ending_name(ending));
    HubSession s;
    // Set before the session starts, so the hub already knows how to end TLS when the close comes.
    s.hub.set_close_ending(ending);
    s.start();
    c.act(s);
    ASSERT_TRUE(s.wait_ended()) << c.what;
    EXPECT_EQ(s.state_word(), c.state) << c.what;
    bool error_event = false;
    for (const auto& e : s.events())
      if (auto* err = std::get_if<ErrorEvent>(&e)) {
        error_event = true;
        EXPECT_EQ(err->message, "Connection to the presentation was lost");
      }
    EXPECT_EQ(error_event, c.error_event) << c.what;
    auto now = Clock::now();
    // A playout on the session's own media and state shows that the word left behind really closes
    // the window. It reads `now` by reference, so the test can step over the delay without
    // waiting.
    Playout playout(s.media, s.state, [&] { return now; });
    EXPECT_FALSE(playout.is_finished()) << c.what;
    now += kFinishDelay + std::chrono::milliseconds(1);
    EXPECT_TRUE(playout.is_finished()) << c.what;
  }
}

TEST(AttendeeSession, StopClosesTheConnection) {
  HubSession s;
  s.start();
  // The stop flag is in the shared media, so it reaches the session without a command or a hub
  // message.
  s.media->stop = true;
  ASSERT_TRUE(s.wait_ended());
  // The session being over is not enough: the hub must also have seen its connection end.
  EXPECT_TRUE(s.hub.wait_for([](const ::telvo::testing::HubRecords& r) { return r.connections_ended == 1; }));
}

}  // namespace
}  // namespace telvo::presentation::watch

namespace telvo::presentation::watch {
namespace {

TEST(AttendeeSession, AnEchoCancellerStillStartingIsNotReportedMissingForFiveSeconds) {
  HubSession s;
  // The session's thread calls the clock below while the test changes it, so `now` and `reads` are
  // both guarded by this mutex.
  std::mutex mutex;
  auto now = std::chrono::steady_clock::now();
  int reads = 0;
  s.options.now = [&] {
    std::lock_guard lock(mutex);
    ++reads;
    return now;
  };
  // No echo canceller: the voice runs on the plain microphone.
  s.options.voice.make_processor = []() -> common::Result<std::unique_ptr<voice::EchoProcessor>> {
    // Making the processor fails, so an echo canceller never becomes ready and the session must
    // report it missing in the end.
    return common::fail("no echo canceller here");
  };
  s.start();
  s.text(R"({"type":"speak","allowed":true,"slot":2})");
  ASSERT_TRUE(s.wait_event(is(SpeakEvent{true})));
  ASSERT_TRUE(::telvo::testing::wait_until([&] {
    std::lock_guard lock(mutex);
    return reads >= 5;  // several ticks looked at the echo state
  }));
  {
    std::lock_guard lock(mutex);
    // Exactly five seconds is still within the time allowed. `reads` goes back to 0 so that the
    // next wait counts looks at the new time alone.
    now += std::chrono::seconds(5);
    reads = 0;
  }
  ASSERT_TRUE(::telvo::testing::wait_until([&] {
    std::lock_guard lock(mutex);
    // Without these reads the check below could pass merely because the session had not looked at
    // the moved clock yet.
    return reads >= 3;
  }));
  // A microphone that is not muted, with `false` in the second field for the missing echo
  // canceller.
  const auto missing = is(MicEvent{false, false});
  for (const auto& e : s.events()) EXPECT_FALSE(missing(e));
  {
    std::lock_guard lock(mutex);
    // One millisecond past the five seconds is enough for the report, which places the limit
    // between these two steps.
    now += std::chrono::milliseconds(1);
  }
  ASSERT_TRUE(s.wait_event(missing));
}

}  // namespace
}  // namespace telvo::presentation::watch
