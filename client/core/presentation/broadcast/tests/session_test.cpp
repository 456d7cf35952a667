// The presenter's hub session against the hub double: connecting, the
// retry rule on an injected clock, and the key deliveries.
#include "presentation/broadcast/session.h"

#include "presentation/crypto/chat.h"
#include "support/session_fixture.h"

#include <gtest/gtest.h>

namespace telvo::presentation::broadcast {
namespace {

using namespace std::chrono_literals;
using telvo::testing::HubMisbehaviour;
using telvo::testing::wait_until;
using testing::HubFixture;
using testing::SessionRun;

// As in the message tests, the hub and its records belong to one test, so upgrade and key counts
// start at zero.
class SessionTest : public ::testing::Test, public HubFixture {};

// Any other kind of event gives a null pointer and so false. The reason must match in full, which
// separates giving up after an outage from the other ways a session ends.
bool is_lost(const PresenterEvent& e) {
  auto* ended = std::get_if<EndedEvent>(&e);
  return ended && ended->reason == "The connection to the presentation service was lost";
}

TEST_F(SessionTest, AServiceUnreachableAtStartEndsTheTaskWithItsErrorAndNoRetry) {
  // The refusal is set before the session exists, so the very first connection attempt meets it.
  hub.set_misbehaviour(HubMisbehaviour::RefuseUpgrade);
  hub.set_refusal(403, R"({"error":"Not allowed"})");
  SessionRun session(hub, presentation_id);
  ASSERT_TRUE(session.wait_finished());
  auto result = session.result();
  // There is a result, but it holds an error. Its message is taken from the "error" member of the
  // refusal's body. The retry rule applies to a connection that was once made, hence a single
  // upgrade, no events and no sleeps.
  ASSERT_TRUE(result && !*result);
  EXPECT_EQ(result->error().message(), "Not allowed");
  EXPECT_EQ(hub.records().upgrades.size(), 1u);
  EXPECT_TRUE(session.events().empty());
  EXPECT_EQ(session.clock().sleeps(), 0);
}

TEST_F(SessionTest, ALostConnectionRetriesAtOnceThenEveryTwoSecondsAndGivesUpAfterFiftySeconds) {
  SessionRun session(hub, presentation_id);
  ASSERT_TRUE(session.wait_events<ConnectedEvent>(1));
  // The refusal must be in place before the drop, because the first retry follows at once and
  // would otherwise succeed.
  hub.set_misbehaviour(HubMisbehaviour::RefuseUpgrade);
  hub.set_refusal(503, "");
  const auto lost_at = session.clock().now();
  hub.drop("");
  ASSERT_TRUE(session.wait_finished());
  auto result = session.result();
  // A session that connected and then lost the service still finishes as a success; the loss is
  // told through the EndedEvent.
  ASSERT_TRUE(result && *result);

  // Attempts at 0, 2, ..., 52 s after the loss: the one at 50 s is not past
  // the limit yet, the one at 52 s is.
  EXPECT_EQ(hub.records().upgrades.size(), 1u + 27u);
  EXPECT_EQ(session.clock().sleeps(), 26);
  // The exact 52 s hold because the injected clock moves with the session's waits, 26 of two
  // seconds each, and not with real time.
  EXPECT_EQ(session.clock().now() - lost_at, 52s);
  const auto events = session.events();
  ASSERT_GE(events.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<ConnectedEvent>(events.front()));
  EXPECT_TRUE(is_lost(events.back()));
  // One event for the loss and one for each failed attempt but the last: the 27th failure is past
  // the limit and gives the EndedEvent instead.
  EXPECT_EQ(session.events_of<ReconnectingEvent>().size(), 1u + 26u);
  EXPECT_EQ(session.events_of<EndedEvent>().size(), 1u);
}

TEST_F(SessionTest, ASendThatCannotGoOutEndsTheConnectionAsLostAndThePresenterReconnects) {
  // A short limit of 200 ms makes the blocked send fail soon.
  SessionRun session(hub, presentation_id, {.first_epoch = 1, .voice = true, .base_url = {}, .send_limit = 200ms});
  ASSERT_TRUE(session.wait_events<ConnectedEvent>(1));
  // The service keeps the connection open and takes nothing more, like a
  // link that drops packets without a reset.
  hub.stall_reading("");
  // Units of 256 KiB fill the buffers between the two ends quickly. Until those are full, sends
  // still succeed although the hub reads nothing.
  const std::vector<std::uint8_t> unit(256 * 1024, 5);
  // Queueing goes on until a send has failed and been reported. The result of try_send is ignored
  // because a full queue is expected while the session is stuck in a send.
  ASSERT_TRUE(wait_until(
      [&] {
        (void)session.media().try_send(EncodedMedia{unit, 1, false, MediaKind::Audio});
        return !session.events_of<ReconnectingEvent>().empty();
      },
      120s));
  const auto reconnecting = session.events_of<ReconnectingEvent>();
  EXPECT_EQ(reconnecting[0].reason,
            "Cannot send to the presentation service: A message could not be sent within the time limit");
  // The retry rule: a new attempt at once, which succeeds.
  ASSERT_TRUE(session.wait_events<ConnectedEvent>(2));
  EXPECT_EQ(session.clock().sleeps(), 0);
  EXPECT_TRUE(session.events_of<EndedEvent>().empty());
}

TEST_F(SessionTest, EachSuccessfulConnectionStartsTheOutageMeasureAfresh) {
  SessionRun session(hub, presentation_id);
  ASSERT_TRUE(session.wait_events<ConnectedEvent>(1));
  hub.set_misbehaviour(HubMisbehaviour::RefuseUpgrade);
  hub.set_refusal(503, "");
  hub.drop("");
  // Twenty failed attempts (38 s of outage), then one success.
  ASSERT_TRUE(wait_until([&] { return session.clock().sleeps() >= 19; }));
  hub.set_misbehaviour(HubMisbehaviour::None);
  ASSERT_TRUE(session.wait_events<ConnectedEvent>(2));
  // No waits happen while connected, so what is counted from here on belongs to the second outage.
  const int sleeps_before = session.clock().sleeps();
  hub.set_misbehaviour(HubMisbehaviour::RefuseUpgrade);
  hub.drop("");
  ASSERT_TRUE(session.wait_finished());
  // A fresh 50 s: 26 waits after the second loss.
  EXPECT_EQ(session.clock().sleeps() - sleeps_before, 26);
  EXPECT_TRUE(is_lost(session.events().back()));
}

TEST_F(SessionTest, NewWatchersGetTheKeyAndOneKeyFrameRequestAtMostEachSecond) {
  SessionRun session(hub, presentation_id);
  auto ann = join("ann1");
  ASSERT_TRUE(admit(session, *ann, "ann1"));
  // The exchange reads the request and clears it in one step, so the next check sees a new request
  // and not this one.
  EXPECT_TRUE(session.flags().key_frame_request.exchange(false));

  // A second watcher within the same second: its key, but no new request.
  auto bo = join("bo2");
  ASSERT_TRUE(admit(session, *bo, "bo2"));
  EXPECT_FALSE(session.flags().key_frame_request.load());

  // Past a second a third one asks for a key frame again.
  session.clock().advance(1001ms);
  auto cy = join("cy3");
  ASSERT_TRUE(admit(session, *cy, "cy3"));
  EXPECT_TRUE(session.flags().key_frame_request.load());
  // One delivery per newcomer: those who already hold the key are not sent it again. The equal
  // bytes below show that admitting someone does not change the key.
  EXPECT_EQ(presenter_texts("key").size(), 3u);
  EXPECT_EQ(ann->keys().at(1).bytes, bo->keys().at(1).bytes);
  EXPECT_EQ(ann->keys().at(1).bytes, cy->keys().at(1).bytes);
}

TEST_F(SessionTest, TheSameRosterAgainSendsNoKeyButIsReported) {
  SessionRun session(hub, presentation_id);
  auto ann = join("ann1");
  ASSERT_TRUE(admit(session, *ann, "ann1"));
  session.flags().key_frame_request = false;
  // The count is taken before the command, so the wait below is met by the answer to this lock and
  // not by an earlier roster.
  const auto rosters = session.events_of<RosterEvent>().size();
  session.send(Lock{false});  // the hub answers with the roster again
  ASSERT_TRUE(session.wait_events<RosterEvent>(rosters + 1));
  EXPECT_EQ(presenter_texts("key").size(), 1u);
  EXPECT_FALSE(session.flags().key_frame_request.load());
}

TEST_F(SessionTest, ANewConnectionDeliversToEveryWatcherBeforeReportingTheRoster) {
  SessionRun session(hub, presentation_id);
  auto ann = join("ann1");
  auto bo = join("bo2");
  ASSERT_TRUE(admit(session, *ann, "ann1"));
  ASSERT_TRUE(admit(session, *bo, "bo2"));
  // Five seconds take the clock past the limit of one key frame request per second, so the new
  // connection is free to make one. The flag is then cleared to leave no trace of the admissions.
  session.clock().advance(5s);
  session.flags().key_frame_request = false;
  const auto rosters = session.events_of<RosterEvent>().size();
  hub.drop("");
  ASSERT_TRUE(session.wait_events<ConnectedEvent>(2));
  ASSERT_TRUE(session.wait_events<RosterEvent>(rosters + 1));
  // The deliveries were sent before the roster was reported; the service
  // has them once they have crossed the connection.
  EXPECT_TRUE(wait_until([&] { return presenter_texts("key").size() == 4u; })) << presenter_texts("key").size();
  EXPECT_TRUE(session.flags().key_frame_request.load());
  // The two deliveries went out before the roster was reported.
  auto events = session.events();
  auto connected = std::find_if(events.rbegin(), events.rend(),
                                [](const PresenterEvent& e) { return std::holds_alternative<ConnectedEvent>(e); });
  // Both searches run backwards. The range stops at the latest ConnectedEvent, so a roster found
  // in it was reported after that connection; reaching the end of the range means there was none.
  auto roster = std::find_if(events.rbegin(), connected,
                             [](const PresenterEvent& e) { return std::holds_alternative<RosterEvent>(e); });
  ASSERT_NE(roster, connected);
  EXPECT_EQ(std::get<RosterEvent>(*roster).attendees.size(), 2u);
  EXPECT_TRUE(wait_until([&] { return ann->texts_of_type("key").size() == 2 && bo->texts_of_type("key").size() == 2; }));
  EXPECT_EQ(ann->failed_deliveries(), 0);
}

TEST_F(SessionTest, AnAttendeeWhoseFirstDeliveryWasLostGetsTheKeyOnTheNextConnection) {
  SessionRun session(hub, presentation_id);
  auto ann = join("ann1");
  ASSERT_TRUE(wait_until([&] { return !session.events_of<RosterEvent>().empty(); }));
  // The loss has to be arranged before the admission, which triggers the delivery at once.
  hub.drop_key_deliveries(1);
  ASSERT_TRUE(wait_until([&] {
    for (const auto& r : session.events_of<RosterEvent>()) {
      if (!r.attendees.empty()) return true;
    }
    return false;
  }));
  session.send(Admit{"ann1"});
  // The hub has received the delivery, so the session sees it as sent, yet ann1 got nothing. A
  // session that remembered it as done across connections would leave ann1 without a key for good.
  ASSERT_TRUE(wait_until([&] { return presenter_texts("key").size() == 1; }));
  EXPECT_TRUE(ann->keys().empty());

  hub.drop("");
  // The repeated delivery still carries epoch 1: a lost delivery does not lead to a new key.
  ASSERT_TRUE(wait_until([&] { return ann->keys().contains(1); }));
  EXPECT_EQ(ann->failed_deliveries(), 0);
  std::vector<std::uint8_t> picture{0, 0, 0, 1, 0x65, 7};
  session.media().try_send(EncodedMedia{picture, 900, true, MediaKind::Video});
  // Two frames, since a video key frame is preceded by its configuration; the picture is therefore
  // at index 1.
  ASSERT_TRUE(wait_until([&] { return ann->frames().size() == 2; }));
  EXPECT_EQ(ann->frames()[1].payload, picture);
}

TEST_F(SessionTest, AnAttendeeThatRejoinsWithANewKeyPairOpensTheNextDelivery) {
  SessionRun session(hub, presentation_id);
  auto ann = join("ann1");
  ASSERT_TRUE(admit(session, *ann, "ann1"));
  const auto first_key = ann->keys().at(1);
  // A second connection under the same id takes the first one's place: the
  // attendee stays admitted and the roster shows its new key.
  auto again = join("ann1");
  ASSERT_TRUE(wait_until([&] { return ann->ended(); }));
  ASSERT_TRUE(wait_until([&] { return again->keys().contains(1); }));
  // The newcomer receives the same session key as before, sealed for its new key pair. Rejoining
  // does not start a new epoch.
  EXPECT_EQ(again->keys().at(1).bytes, first_key.bytes);
  EXPECT_EQ(again->failed_deliveries(), 0);
}

TEST_F(SessionTest, ARosterThatDropsAKeyAndBringsItBackKeepsTheWrap) {
  SessionRun session(hub, presentation_id);
  auto ann = join("ann1");
  auto bo = join("bo2");
  ASSERT_TRUE(admit(session, *ann, "ann1"));
  ASSERT_TRUE(admit(session, *bo, "bo2"));
  // A roster in which ann1's key is missing, then the service's own roster
  // with the key again.
  nlohmann::json attendees = nlohmann::json::array();
  const auto last = session.events_of<RosterEvent>().back();
  for (const auto& e : last.attendees) {
    nlohmann::json entry;
    entry["id"] = e.id;
    entry["name"] = e.name;
    entry["email"] = e.email;
    entry["deviceId"] = e.device_id;
    entry["state"] = e.state;
    entry["joined"] = e.joined;
    // Everything is copied from the last reported roster except ann1's public key, so that gap is
    // the sole difference the session sees.
    entry["publicKey"] = e.id == "ann1" ? std::string() : e.public_key;
    attendees.push_back(std::move(entry));
  }
  const auto rosters = session.events_of<RosterEvent>().size();
  nlohmann::json roster;
  roster["type"] = "roster";
  roster["attendees"] = attendees;
  hub.send_to("", true, roster.dump());
  ASSERT_TRUE(session.wait_events<RosterEvent>(rosters + 1));
  // The two rosters are awaited one after the other, so the session has handled the gap before the
  // key returns.
  session.send(Lock{false});  // the hub answers with its roster
  ASSERT_TRUE(session.wait_events<RosterEvent>(rosters + 2));
  // Removing bo2 forces epoch 2, and with it a fresh delivery to ann1. That one must open although
  // the public key was gone for one roster.
  session.send(Remove{"bo2"});
  ASSERT_TRUE(wait_until([&] { return ann->keys().contains(2); }));
  EXPECT_EQ(ann->failed_deliveries(), 0);
}

TEST_F(SessionTest, RemovingAWatcherChangesTheKeyAndTheLastKeyStillOpensChat) {
  SessionRun session(hub, presentation_id);
  auto ann = join("ann1");
  auto bo = join("bo2");
  auto cy = join("cy3");
  ASSERT_TRUE(admit(session, *ann, "ann1"));
  ASSERT_TRUE(admit(session, *bo, "bo2"));
  ASSERT_TRUE(admit(session, *cy, "cy3"));
  const auto epoch1 = cy->keys().at(1);
  // The order is read from the session's own roster event instead of being assumed from the order
  // of joining.
  std::vector<std::string> others;  // in roster order
  const auto last_roster = session.events_of<RosterEvent>().back();
  for (const auto& entry : last_roster.attendees) {
    if (entry.id != "ann1") others.push_back(entry.id);
  }
  ASSERT_EQ(others.size(), 2u);

  session.flags().key_frame_request = false;
  session.send(Remove{"ann1"});
  ASSERT_TRUE(wait_until([&] { return bo->keys().contains(2) && cy->keys().contains(2); }));
  // The clock has not been moved since the admissions, so a key change asks for a key frame
  // without waiting for the second to pass.
  EXPECT_TRUE(session.flags().key_frame_request.load());
  const auto texts = presenter_texts();
  auto remove = std::find_if(texts.begin(), texts.end(), [](const auto& t) { return t["type"] == "remove"; });
  ASSERT_NE(remove, texts.end());
  EXPECT_EQ((*remove)["attendee"], "ann1");
  // The deliveries of epoch 2 follow the removal in roster order; none goes
  // to ann1.
  std::vector<std::string> epoch2_to;
  for (auto it = remove; it != texts.end(); ++it) {
    if ((*it)["type"] == "key" && (*it)["epoch"] == 2) epoch2_to.push_back((*it)["attendee"]);
  }
  // Comparing the whole list also catches a delivery sent twice, sent in the wrong order or sent
  // to ann1.
  EXPECT_EQ(epoch2_to, others);

  session.send(Remove{"bo2"});
  ASSERT_TRUE(wait_until([&] { return cy->keys().contains(3); }));
  // Sealed with epoch 1 (two keys back): ignored; with epoch 2: opens.
  const auto epoch2 = cy->keys().at(2);
  // The current epoch is 3, so just 3 and 2 still open. This chat goes out first on the same
  // connection; if it were accepted, it would be chats[0].
  cy->send_text(hub_client::chat_message("presenter", 1, *crypto::seal_chat(epoch1, "too old")));
  cy->send_text(hub_client::chat_message("presenter", 2, *crypto::seal_chat(epoch2, "last key")));
  cy->send_text(hub_client::chat_message("presenter", 3, *crypto::seal_chat(cy->keys().at(3), "current")));
  ASSERT_TRUE(session.wait_events<ChatEvent>(2));
  const auto chats = session.events_of<ChatEvent>();
  ASSERT_EQ(chats.size(), 2u);
  EXPECT_EQ(chats[0].text, "last key");
  EXPECT_EQ(chats[0].from, "cy3");
  EXPECT_EQ(chats[0].from_name, "Cy");
  EXPECT_EQ(chats[0].to, "presenter");
  EXPECT_EQ(chats[1].text, "current");
}

TEST_F(SessionTest, TheEpochAfterTheLastOneIsOne) {
  // The first epoch is 4294967295, the largest 32-bit value. Adding one wraps to 0, which must be
  // skipped, so the next key is epoch 1.
  SessionRun session(hub, presentation_id, {.first_epoch = 4294967295u, .voice = true, .base_url = {}, .send_limit = {}});
  auto ann = join("ann1");
  auto bo = join("bo2");
  ASSERT_TRUE(admit(session, *ann, "ann1", 4294967295u));
  ASSERT_TRUE(admit(session, *bo, "bo2", 4294967295u));
  session.send(Remove{"ann1"});
  ASSERT_TRUE(wait_until([&] { return bo->keys().contains(1); }));
  EXPECT_FALSE(bo->keys().contains(0));
}

}  // namespace
}  // namespace telvo::presentation::broadcast
