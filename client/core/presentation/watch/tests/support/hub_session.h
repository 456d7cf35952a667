// The attendee's session run against the presentation service double, for
// the session tests: one attendee ("ann1") of one presentation, its events
// collected, keys and frames sent to it as the presenter's side would.
#pragma once

#include "common/channel.h"
#include "connections/identity/credentials.h"
#include "presentation/crypto/keys.h"
#include "presentation/watch/records.h"
#include "presentation/watch/session.h"
#include "presentation/watch/shared.h"
#include "service/hub_double/hub_double.h"
#include "support/private_pulse.h"
#include "support/test_support.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace telvo::presentation::watch::testing {

inline constexpr const char* kAttendeeId = "ann1";

class HubSession {
public:
  HubSession();
  ~HubSession();

  signaling::PresentationCredentials credentials() const;
  const std::string& presentation_id() const { return id_; }

  // Starts the network thread's body and waits until the hub has the
  // connection.
  void start();
  // Waits until the network thread's body has returned.
  bool wait_ended();
  bool ended() const { return ended_.load(); }

  // Sends a text or binary message to the attendee.
  void text(const std::string& json);
  void binary(const std::vector<std::uint8_t>& bytes);
  // A key delivery of `key`, wrapped for this connection.
  void deliver(const crypto::SessionKey& key);
  // Delivers the key and waits until a frame sealed with it reaches the
  // decoder (the decoder channel is emptied).
  void deliver_and_wait(const crypto::SessionKey& key);
  void command(WatchCommand c) { commands_.send(std::move(c)); }
  // False when the child's command channel is full.
  bool try_command(WatchCommand c) { return commands_.try_send(std::move(c)) == common::TrySend::Ok; }
  void close_commands() { commands_.reset(); }
  // A second connection of the same attendee, which makes the service close
  // the first one.
  void connect_again();

  // Waits for an event that `match` accepts; all events stay in events().
  bool wait_event(const std::function<bool(const WatchEvent&)>& match);
  std::vector<WatchEvent> events();
  // What the attendee sent to the hub, in order.
  std::vector<telvo::testing::HubReceived> sent();
  std::string state_word();

  // What start() runs the session with.
  SessionOptions options;
  telvo::testing::PrivatePulse pulse;
  telvo::testing::HubDouble hub;
  std::shared_ptr<WatchMedia> media = std::make_shared<WatchMedia>();
  std::shared_ptr<WatchState> state = std::make_shared<WatchState>();
  common::Receiver<DecoderInput> decoder;

private:
  void collect();
  telvo::testing::ScopedEnv cert_;
  telvo::testing::ScopedEnv cert_dir_;
  std::string id_;
  std::optional<crypto::AttendeeWrap> wrap_;
  common::Sender<WatchCommand> commands_;
  common::Receiver<WatchCommand> commands_rx_;
  common::Sender<DecoderInput> decoder_tx_;
  common::Receiver<WatchEvent> events_rx_;
  common::Sender<WatchEvent> events_tx_;
  std::mutex mutex_;
  std::vector<WatchEvent> events_;
  std::thread thread_;
  std::atomic<bool> ended_{false};
};

}  // namespace telvo::presentation::watch::testing
