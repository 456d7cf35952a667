// The presenter's hub session: draws the presentation key, connects to the
// hub as "presenter", carries each connection (key deliveries, commands,
// sealed media, chat, relayed voices, the paused notice) and connects again
// after a loss: at once, then every 2 s after a failed attempt, giving up
// after more than 50 s without a connection. A failure of the very first
// connection ends the broadcast.
//
//   auto done = co_await broadcast::session_task(std::move(inputs));
//   if (!done) events.send(broadcast::ErrorEvent{done.error().message()});
//
// Runs alone on one single-threaded runtime. Include only in session
// sources and their tests (pulls in Asio).
#pragma once

#include "common/channel.h"
#include "common/error.h"
#include "connections/identity/credentials.h"
#include "presentation/broadcast/commands.h"
#include "presentation/broadcast/media.h"
#include "presentation/hub_client/socket.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace telvo::presentation::broadcast {

inline constexpr std::chrono::milliseconds kTickInterval{250};
inline constexpr std::chrono::seconds kRetryInterval{2};
inline constexpr std::chrono::seconds kOutageLimit{50};
inline constexpr std::chrono::seconds kKeyFrameRequestGap{1};

// The session's time: the retry waits, the outage measure and the 1 s rule
// of key-frame requests go through it, so tests can run them on a clock of
// their own. The 250 ms tick always runs on the runtime's timers.
class SessionClock {
public:
  virtual ~SessionClock() = default;
  virtual std::chrono::steady_clock::time_point now() = 0;
  virtual boost::asio::awaitable<void> sleep(std::chrono::steady_clock::duration duration) = 0;
  // Milliseconds since the Unix epoch; 0 before 1970.
  virtual std::int64_t unix_ms() = 0;
};
std::shared_ptr<SessionClock> system_session_clock();

struct SessionInputs {
  signaling::PresentationCredentials credentials;
  std::string presentation_id;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t fps = 0;
  std::shared_ptr<SoundConfigSlot> sound_config;
  std::shared_ptr<SharedFlags> flags;
  std::shared_ptr<std::atomic<bool>> paused;
  common::Receiver<EncodedMedia> media;
  common::Receiver<PresenterCommand> commands;
  std::optional<common::Sender<voice::VoiceFrame>> voice;
  common::Sender<PresenterEvent> events;
  std::shared_ptr<SessionClock> clock = system_session_clock();
  hub_client::SocketOptions socket{};
  // Test seam: the epoch of the first key.
  std::uint32_t first_epoch = 1;
};

// Runs until the presentation ends for this presenter: nothing when it
// finished, or the error the broadcast reports ("No secure random source",
// the first connection's error, a sealing or wrapping failure).
boost::asio::awaitable<common::Result<void>> session_task(SessionInputs inputs);

}  // namespace telvo::presentation::broadcast
