/*
 * Plays everything around an attendee's network session: the hub it connects to, the presenter who
 * sends keys and frames, and the receivers of its output. The constructor prepares users, a
 * presentation and the channels; start() moves the session's channel ends into a thread running
 * run_network(). Tests then push messages through the hub and read what comes out as events,
 * decoder input, hub records or shared state. A key must be delivered before frames sealed with
 * it, and only after the hub has recorded a connection.
 */
#include "presentation/watch/tests/support/hub_session.h"

#include "presentation/hub_client/socket.h"
#include "presentation/watch/tests/support/sealing.h"
#include "presentation/watch/watch.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace telvo::presentation::watch::testing {

namespace {
constexpr const char* kPresenterToken = "tokenpresenter01";
constexpr const char* kAttendeeToken = "tokenattendee001";
}  // namespace

// The certificate variables make TLS clients in this process accept the hub's own authority. The
// hub has to be constructed before cert_, which asks it for the file's path, so their order in the
// class matters.
HubSession::HubSession()
    : cert_("SSL_CERT_FILE", hub.ca_file().string()), cert_dir_("SSL_CERT_DIR", std::nullopt) {
  hub.add_user(kPresenterToken, "s1", telvo::testing::HubUser{"pat1", "Pat", "pat@example.test", "111111111"});
  hub.add_user(kAttendeeToken, "s2", telvo::testing::HubUser{kAttendeeId, "Ann", "ann@example.test", "222222222"});
  id_ = hub.create_presentation(kPresenterToken, "Review").id;
  auto [ctx, crx] = common::make_channel<WatchCommand>(64);
  commands_ = std::move(ctx);
  commands_rx_ = std::move(crx);
  auto [dtx, drx] = make_decoder_channel();
  decoder_tx_ = std::move(dtx);
  // The receiving end stays with the test, which thus takes the decoder's place and sees what the
  // session passes on.
  decoder = std::move(drx);
  auto [etx, erx] = common::make_channel<WatchEvent>(4096);
  events_tx_ = std::move(etx);
  events_rx_ = std::move(erx);
}

// The stop flag and the closed command channel come before the join, which would otherwise wait on
// a session that has no reason to end. The thread is not joinable if start() was never called.
HubSession::~HubSession() {
  media->stop = true;
  commands_.reset();
  if (thread_.joinable()) thread_.join();
}

signaling::PresentationCredentials HubSession::credentials() const {
  return {hub.base_url(), kAttendeeToken, "s2"};
}

// Works once per object, because the channel ends are moved into the thread. A failed ASSERT here
// or in deliver() leaves only that function, and the calling test carries on.
void HubSession::start() {
  auto credentials = this->credentials();
  thread_ = std::thread([this, credentials, events = std::move(events_tx_), commands = std::move(commands_rx_),
                         decoder = std::move(decoder_tx_)]() mutable {
    run_network(credentials, id_, std::move(events), std::move(commands), std::move(decoder), media, state, options);
    ended_ = true;
  });
  ASSERT_TRUE(hub.wait_for([](const telvo::testing::HubRecords& r) { return r.connections >= 1; }));
}

void HubSession::connect_again() {
  namespace asio = boost::asio;
  asio::io_context io;
  bool connected = false;
  signaling::PresentationCredentials credentials{hub.base_url(), kAttendeeToken, "s2"};
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto socket = co_await hub_client::connect_socket(credentials, id_, "attendee",
                                                          std::string(43, 'A') + "=");
        connected = socket.has_value();
        if (socket) socket->abort();
      },
      asio::detached);
  // Runs until the coroutine has finished, so its references to the locals above stay valid. The
  // new socket is dropped at once, since connecting is all that is needed.
  io.run();
  EXPECT_TRUE(connected);
}

bool HubSession::wait_ended() {
  return telvo::testing::wait_until([&] { return ended_.load(); }, std::chrono::seconds(30));
}

void HubSession::text(const std::string& json) { hub.send_to(kAttendeeId, true, json); }

void HubSession::binary(const std::vector<std::uint8_t>& bytes) {
  hub.send_to(kAttendeeId, false, std::string(bytes.begin(), bytes.end()));
}

void HubSession::deliver(const crypto::SessionKey& key) {
  // The wrap is made from the newest upgrade's public key on the first delivery and reused
  // afterwards. That first delivery should therefore come before connect_again(), whose upgrade
  // carries a different key.
  if (!wrap_) {
    auto records = hub.records();
    ASSERT_FALSE(records.upgrades.empty());
    auto public_key = records.upgrades.back().header("X-Presentation-Key");
    ASSERT_TRUE(public_key);
    auto wrap = crypto::prepare_attendee_wrap(*public_key);
    ASSERT_TRUE(wrap);
    wrap_ = std::move(*wrap);
  }
  auto delivery = crypto::wrap_session_key(*wrap_, key);
  ASSERT_TRUE(delivery);
  text(nlohmann::json{{"type", "key"},
                      {"epoch", delivery->epoch},
                      {"ephemeral", delivery->ephemeral},
                      {"sealed", delivery->sealed}}
           .dump());
}

void HubSession::deliver_and_wait(const crypto::SessionKey& key) {
  deliver(key);
  binary(sealed(key, crypto::FrameKind::Audio, 1, {1}));
  EXPECT_TRUE(telvo::testing::wait_until([&] {
    bool got = false;
    while (decoder.try_recv()) got = true;
    return got;
  }));
}

void HubSession::collect() {
  std::lock_guard lock(mutex_);
  while (auto e = events_rx_.try_recv()) events_.push_back(std::move(*e));
}

// The search covers all events collected so far, including ones that came before the call. Since
// match runs with the mutex held, it must not call events() or wait_event().
bool HubSession::wait_event(const std::function<bool(const WatchEvent&)>& match) {
  return telvo::testing::wait_until([&] {
    collect();
    std::lock_guard lock(mutex_);
    for (const auto& e : events_)
      if (match(e)) return true;
    return false;
  });
}

std::vector<WatchEvent> HubSession::events() {
  // Called before locking, because collect() takes the same non-recursive mutex and would deadlock
  // under it.
  collect();
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<telvo::testing::HubReceived> HubSession::sent() {
  std::vector<telvo::testing::HubReceived> out;
  for (auto& r : hub.records().received)
    if (r.role == "attendee") out.push_back(std::move(r));
  return out;
}

std::string HubSession::state_word() {
  // The running session shares this state, so the word is copied out under its lock.
  std::lock_guard lock(state->mutex);
  return state->data.state;
}

}  // namespace telvo::presentation::watch::testing
