/*
 * Exercises HubState in process, with no sockets. A test feeds it connections, JSON texts, binary
 * frames and closings, then takes what the hub wants sent with drain() and checks it. An outgoing
 * entry names its connection in `to` and is a text, a binary frame or a close with a reason.
 * Draining empties the queue, so a test drains after its setup to throw away the setup's messages
 * and again after the step it is about. The Hub fixture supplies a presentation with three
 * connections and helpers that sort a drained batch by receiver.
 */
#include "service/hub_double/hub_state.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>

namespace telvo::testing {
namespace {

using nlohmann::json;

const HubUser kPresenter{"p1", "Pat", "pat@example.test", "111111111"};
const HubUser kAnn{"ann1", "Ann", "ann@example.test", "222222222"};
const HubUser kBo{"bo2", "Bo", "bo@example.test", "333333333"};

// A presentation with its presenter and two attendees connected.
struct Hub {
  HubState state;
  std::string id;
  // Connection numbers from connect(), which tests hand back to on_text, on_binary and on_close
  // and compare with an entry's `to`. A number belongs to a connection and not to a user, so a
  // test that reconnects must use the newly returned one.
  std::uint64_t presenter = 0;
  std::uint64_t ann = 0;
  std::uint64_t bo = 0;

  // Ann connects before Bo, and tests rely on that order when they read attendees[0] as Ann. Both
  // are still waiting when the constructor ends; a test that needs them watching calls
  // admit_both().
  Hub() {
    id = state.create(kPresenter, "ptoken", "Review").id;
    presenter = state.connect(kPresenter, id, "presenter", "");
    ann = state.connect(kAnn, id, "attendee", "KEYANN");
    bo = state.connect(kBo, id, "attendee", "KEYBO");
    // Drops the welcomes and rosters of the setup, so that a test's first drain holds what the
    // test itself caused.
    state.drain();
  }

  // The texts queued for `conn`, parsed.
  static std::vector<json> texts_to(const std::vector<HubOutgoing>& out, std::uint64_t conn) {
    std::vector<json> texts;
    for (const auto& o : out) {
      if (o.to == conn && o.text) texts.push_back(json::parse(o.data));
    }
    return texts;
  }
  // Close entries are filtered out by their own flag, so a check of the result's elements counts
  // frames alone. The queue order is kept.
  static std::vector<std::string> binaries_to(const std::vector<HubOutgoing>& out, std::uint64_t conn) {
    std::vector<std::string> frames;
    for (const auto& o : out) {
      if (o.to == conn && !o.text && !o.close) frames.push_back(o.data);
    }
    return frames;
  }
  // Later rosters overwrite earlier ones, so the result is what the presenter ends up seeing.
  // Without a roster in the batch it is a null JSON value, which callers can test with is_null().
  json last_roster(const std::vector<HubOutgoing>& out) const {
    json roster;
    for (const auto& t : texts_to(out, presenter)) {
      if (t["type"] == "roster") roster = t;
    }
    return roster;
  }
  // Goes through the presenter's own commands rather than setting state directly, and drains
  // afterwards so that the admissions don't show up in the caller's batch.
  void admit_both() {
    state.on_text(presenter, R"({"attendee":"ann1","type":"admit"})");
    state.on_text(presenter, R"({"attendee":"bo2","type":"admit"})");
    state.drain();
  }
};

TEST(HubState, IdsAndCodesHaveTheirForms) {
  HubState state;
  const auto& p = state.create(kPresenter, "t", "T");
  EXPECT_THAT(p.id, ::testing::MatchesRegex("[0-9]{9}"));
  EXPECT_THAT(p.code, ::testing::MatchesRegex("[A-Za-z0-9]{1,12}"));
  // Both lookups must lead to the same stored presentation; the comparison is of what they return,
  // not of the two strings.
  EXPECT_EQ(state.find_code(p.code), state.find(p.id));
  // check_upgrade returns a refusal, or nothing when the connection may go ahead, so EXPECT_TRUE
  // means refused here. A hyphen in the user id is refused, and so are 65 characters, while 64 are
  // still accepted.
  EXPECT_TRUE(state.check_upgrade(HubUser{"a-b", "", "", ""}, "x", p.id, "attendee"));
  EXPECT_TRUE(state.check_upgrade(HubUser{std::string(65, 'a'), "", "", ""}, "x", p.id, "attendee"));
  EXPECT_FALSE(state.check_upgrade(HubUser{std::string(64, 'a'), "", "", ""}, "x", p.id, "attendee"));
  // The three statuses tell the causes apart: 403 for the presenter role with a token other than
  // the one given to create(), 400 for an id of eight digits, 404 for a well-formed id of nine
  // digits that names no presentation.
  EXPECT_EQ(state.check_upgrade(kPresenter, "not the presenter", p.id, "presenter")->status, 403u);
  EXPECT_EQ(state.check_upgrade(kAnn, "x", "12345678", "attendee")->status, 400u);
  EXPECT_EQ(state.check_upgrade(kAnn, "x", "999999999", "attendee")->status, 404u);
}

TEST(HubState, AConnectingAttendeeIsWelcomedAndListedAsWaiting) {
  HubState state;
  const std::string id = state.create(kPresenter, "ptoken", "Review").id;
  const auto presenter = state.connect(kPresenter, id, "presenter", "");
  state.drain();
  const auto ann = state.connect(kAnn, id, "attendee", "KEYANN");
  const auto out = state.drain();
  const auto welcome = Hub::texts_to(out, ann);
  // Fatal, because the lines below index both messages. The order matters too: the welcome comes
  // before the state.
  ASSERT_EQ(welcome.size(), 2u);
  EXPECT_EQ(welcome[0]["type"], "welcome");
  EXPECT_EQ(welcome[0]["title"], "Review");
  EXPECT_EQ(welcome[0]["presenterName"], "Pat");
  EXPECT_EQ(welcome[0]["presenterOnline"], true);
  // Then her admission state, which her session shows.
  EXPECT_EQ(welcome[1]["type"], "state");
  EXPECT_EQ(welcome[1]["state"], "waiting");
  EXPECT_EQ(welcome[1]["title"], "Review");
  const auto roster = Hub::texts_to(out, presenter);
  ASSERT_EQ(roster.size(), 1u);
  ASSERT_EQ(roster[0]["attendees"].size(), 1u);
  EXPECT_EQ(roster[0]["attendees"][0]["state"], "waiting");
  EXPECT_EQ(roster[0]["attendees"][0]["publicKey"], "KEYANN");
}

TEST(HubState, PresenterCommandsBecomeAttendeeMessages) {
  struct Case {
    const char* command;
    const char* to_ann;     // the type Ann receives, "" for none
    const char* member;     // a member of that message
    json value;             // its value
    // An empty string also covers an attendee missing from the roster, since the search below
    // leaves its result empty when it finds no "ann1".
    const char* ann_state;  // Ann's roster state after, "" when she left it
  } cases[] = {
      {R"({"attendee":"ann1","type":"admit"})", "state", "state", "watching", "watching"},
      {R"({"attendee":"ann1","type":"deny"})", "state", "state", "denied", ""},
      {R"({"attendee":"ann1","type":"remove"})", "state", "state", "removed", ""},
      {R"({"allowed":true,"attendee":"ann1","type":"speak"})", "speak", "slot", 1, "waiting"},
      {R"({"attendee":"ann1","type":"lowerHand"})", "hand", "raised", false, "waiting"},
      {R"({"enabled":false,"type":"chatEnabled"})", "chatState", "enabled", false, "waiting"},
      {R"({"paused":true,"type":"notice"})", "notice", "paused", true, "waiting"},
      {R"({"type":"admitAll"})", "state", "state", "watching", "watching"},
  };
  for (const auto& c : cases) {
    // A fresh hub for each case keeps one command's effect, such as a removal, from reaching the
    // next case. Ann therefore starts each case as waiting, which is why commands that don't admit
    // or dismiss her leave her so.
    Hub hub;
    hub.state.on_text(hub.presenter, c.command);
    const auto out = hub.state.drain();
    const auto to_ann = Hub::texts_to(out, hub.ann);
    ASSERT_FALSE(to_ann.empty()) << c.command;
    EXPECT_EQ(to_ann[0]["type"], c.to_ann) << c.command;
    EXPECT_EQ(to_ann[0][c.member], c.value) << c.command;
    const json roster = hub.last_roster(out);
    if (roster.is_null()) continue;  // a message that changes no roster
    std::string state;
    for (const auto& a : roster["attendees"]) {
      if (a["id"] == "ann1") state = a["state"];
    }
    EXPECT_EQ(state, c.ann_state) << c.command;
  }
}

TEST(HubState, RemovedAttendeesAreClosedAndSpeakingSlotsAreDistinct) {
  Hub hub;
  hub.admit_both();
  hub.state.on_text(hub.presenter, R"({"allowed":true,"attendee":"ann1","type":"speak"})");
  hub.state.on_text(hub.presenter, R"({"allowed":true,"attendee":"bo2","type":"speak"})");
  auto out = hub.state.drain();
  // Slots are handed out in the order of the grants: Ann gets 1, Bo 2. back() takes the last text
  // to a connection, whatever was queued before it.
  EXPECT_EQ(Hub::texts_to(out, hub.ann).back()["slot"], 1);
  EXPECT_EQ(Hub::texts_to(out, hub.bo).back()["slot"], 2);
  hub.state.on_text(hub.presenter, R"({"type":"muteAll"})");
  out = hub.state.drain();
  // Muting withdraws both grants at once; slot 0 stands for having no slot.
  EXPECT_EQ(Hub::texts_to(out, hub.ann).back()["allowed"], false);
  EXPECT_EQ(Hub::texts_to(out, hub.bo).back()["slot"], 0);

  hub.state.on_text(hub.presenter, R"({"attendee":"bo2","type":"remove"})");
  out = hub.state.drain();
  // The close is an entry of its own besides any text to Bo, so it has to be looked for in the raw
  // batch; texts_to() would not show it.
  const bool closed = std::any_of(out.begin(), out.end(), [&](const HubOutgoing& o) {
    return o.to == hub.bo && o.close && o.close_reason == "removed";
  });
  EXPECT_TRUE(closed);
}

TEST(HubState, ChatGoesByItsAddressee) {
  Hub hub;
  hub.admit_both();
  // The sender gives only the addressee. The hub adds `from`, which is "presenter" for the
  // presenter and the user id for an attendee, and passes the sealed text on unchanged.
  hub.state.on_text(hub.presenter, R"({"epoch":1,"sealed":"S","to":"bo2","type":"chat"})");
  auto out = hub.state.drain();
  EXPECT_TRUE(Hub::texts_to(out, hub.ann).empty());
  ASSERT_EQ(Hub::texts_to(out, hub.bo).size(), 1u);
  EXPECT_EQ(Hub::texts_to(out, hub.bo)[0]["from"], "presenter");
  EXPECT_EQ(Hub::texts_to(out, hub.bo)[0]["sealed"], "S");

  hub.state.on_text(hub.ann, R"({"epoch":1,"sealed":"T","to":"presenter","type":"chat"})");
  out = hub.state.drain();
  EXPECT_TRUE(Hub::texts_to(out, hub.bo).empty());
  ASSERT_EQ(Hub::texts_to(out, hub.presenter).size(), 1u);
  EXPECT_EQ(Hub::texts_to(out, hub.presenter)[0]["from"], "ann1");
  EXPECT_EQ(Hub::texts_to(out, hub.presenter)[0]["fromName"], "Ann");

  // A message to "all" reaches the presenter and the other attendee but is not echoed to its
  // sender.
  hub.state.on_text(hub.ann, R"({"epoch":1,"sealed":"U","to":"all","type":"chat"})");
  out = hub.state.drain();
  EXPECT_EQ(Hub::texts_to(out, hub.bo).size(), 1u);
  EXPECT_EQ(Hub::texts_to(out, hub.presenter).size(), 1u);
  EXPECT_TRUE(Hub::texts_to(out, hub.ann).empty());
}

// Chat times are the fixed test time, or the wall clock for the demo's
// server, where a person reads them.
TEST(HubState, ChatTimesAreFixedOrTheWallClock) {
  auto now_ms = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  for (const bool wall : {false, true}) {
    SCOPED_TRACE(wall ? "wall clock" : "fixed");
    Hub hub;
    if (wall) hub.state.use_wall_clock();
    hub.admit_both();
    // The two readings bracket the call, so a wall clock time must lie between them, bounds
    // included. This needs no tolerance, however slow the machine is.
    const std::int64_t before = now_ms();
    hub.state.on_text(hub.presenter, R"({"epoch":1,"sealed":"S","to":"all","type":"chat"})");
    const std::int64_t after = now_ms();
    const auto out = hub.state.drain();
    ASSERT_EQ(Hub::texts_to(out, hub.ann).size(), 1u);
    const std::int64_t at = Hub::texts_to(out, hub.ann)[0]["at"].get<std::int64_t>();
    if (wall) {
      EXPECT_GE(at, before);
      EXPECT_LE(at, after);
    } else {
      EXPECT_EQ(at, 1700000000000);
    }
  }
}

TEST(HubState, KeysGoOnlyToTheirWatchingAttendee) {
  Hub hub;
  hub.state.on_text(hub.presenter, R"({"attendee":"ann1","ephemeral":"E","epoch":1,"sealed":"S","type":"key"})");
  // The key is discarded rather than kept for later: the batch after admission below holds one key
  // message, the one sent again.
  EXPECT_TRUE(hub.state.drain().empty());  // not admitted yet
  hub.admit_both();
  hub.state.on_text(hub.presenter, R"({"attendee":"ann1","ephemeral":"E","epoch":1,"sealed":"S","type":"key"})");
  const auto out = hub.state.drain();
  EXPECT_TRUE(Hub::texts_to(out, hub.bo).empty());
  const auto to_ann = Hub::texts_to(out, hub.ann);
  ASSERT_EQ(to_ann.size(), 1u);
  // Compares the whole object, which also proves that the `attendee` member, needed only for
  // routing, is taken out before delivery.
  EXPECT_EQ(to_ann[0], json::parse(R"({"ephemeral":"E","epoch":1,"sealed":"S","type":"key"})"));
}

TEST(HubState, DroppedKeyDeliveriesReachNobodyAndLaterOnesGoThrough) {
  Hub hub;
  hub.admit_both();
  // The count covers the next deliveries: with 1, the key sealed as S1 vanishes and S2 arrives.
  hub.state.drop_key_deliveries(1);
  hub.state.on_text(hub.presenter, R"({"attendee":"ann1","ephemeral":"E","epoch":1,"sealed":"S1","type":"key"})");
  EXPECT_TRUE(hub.state.drain().empty());
  hub.state.on_text(hub.presenter, R"({"attendee":"ann1","ephemeral":"E","epoch":1,"sealed":"S2","type":"key"})");
  const auto to_ann = Hub::texts_to(hub.state.drain(), hub.ann);
  ASSERT_EQ(to_ann.size(), 1u);
  EXPECT_EQ(to_ann[0]["sealed"], "S2");
}

TEST(HubState, AttendeeFramesArePrefixedAndPresenterFramesAreNot) {
  Hub hub;
  hub.admit_both();
  hub.state.on_binary(hub.ann, std::string("\x01voice", 6));
  auto out = hub.state.drain();
  // The expected prefix is a byte 2, a byte 4 that equals the length of "ann1", and the id,
  // followed by the untouched frame. The literal is split because a hex escape takes as many hex
  // digits as follow, so "\x04ann1" would swallow the "a".
  const std::string prefixed = std::string("\x02\x04") + "ann1" + std::string("\x01voice", 6);
  EXPECT_THAT(Hub::binaries_to(out, hub.presenter), ::testing::ElementsAre(prefixed));
  EXPECT_THAT(Hub::binaries_to(out, hub.bo), ::testing::ElementsAre(prefixed));
  EXPECT_TRUE(Hub::binaries_to(out, hub.ann).empty());

  hub.state.on_binary(hub.presenter, "\x01video");
  out = hub.state.drain();
  EXPECT_THAT(Hub::binaries_to(out, hub.ann), ::testing::ElementsAre("\x01video"));
  EXPECT_THAT(Hub::binaries_to(out, hub.bo), ::testing::ElementsAre("\x01video"));
}

TEST(HubState, HandsPresenceAndTheEnd) {
  Hub hub;
  hub.state.on_text(hub.ann, R"({"raised":true,"type":"hand"})");
  auto out = hub.state.drain();
  EXPECT_EQ(Hub::texts_to(out, hub.ann).at(0)["raised"], true);
  EXPECT_EQ(hub.last_roster(out)["attendees"][0]["hand"], true);

  hub.state.on_close(hub.presenter);
  out = hub.state.drain();
  EXPECT_EQ(Hub::texts_to(out, hub.ann).at(0), json::parse(R"({"online":false,"type":"presenter"})"));
  // The presentation outlives its presenter's connection, so the same id can be joined again. The
  // new number replaces the old one, which later commands could no longer use.
  hub.presenter = hub.state.connect(kPresenter, hub.id, "presenter", "");
  out = hub.state.drain();
  EXPECT_EQ(Hub::texts_to(out, hub.bo).at(0), json::parse(R"({"online":true,"type":"presenter"})"));

  hub.state.on_text(hub.presenter, R"({"type":"end"})");
  out = hub.state.drain();
  for (auto conn : {hub.ann, hub.bo, hub.presenter}) {
    // Everyone gets the "ended" text first and a close with the same reason; attendees also get a
    // final state message in between, which the presenter does not.
    EXPECT_EQ(Hub::texts_to(out, conn).at(0), json::parse(R"({"reason":"ended","type":"ended"})"));
    const bool closed = std::any_of(out.begin(), out.end(), [&](const HubOutgoing& o) {
      return o.to == conn && o.close && o.close_reason == "ended";
    });
    EXPECT_TRUE(closed);
  }
  for (auto conn : {hub.ann, hub.bo}) EXPECT_EQ(Hub::texts_to(out, conn).at(1)["state"], "ended");
  EXPECT_EQ(Hub::texts_to(out, hub.presenter).size(), 1u);
}

TEST(HubState, ARejoinTakesTheOldPlaceWithItsNewKey) {
  Hub hub;
  hub.admit_both();
  // Ann's first connection is still open here. The second one with the same user id replaces her
  // entry instead of adding a third, keeps her place and her admission, and brings the new public
  // key into the roster.
  const auto again = hub.state.connect(kAnn, hub.id, "attendee", "NEWKEY");
  const auto out = hub.state.drain();
  const json roster = hub.last_roster(out);
  ASSERT_EQ(roster["attendees"].size(), 2u);
  EXPECT_EQ(roster["attendees"][0]["publicKey"], "NEWKEY");
  EXPECT_EQ(roster["attendees"][0]["state"], "watching");
  EXPECT_EQ(Hub::texts_to(out, again).at(0)["state"], "watching");
}

}  // namespace
}  // namespace telvo::testing
