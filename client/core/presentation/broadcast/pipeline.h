// The presenter pipeline: the encoder threads and the thread
// "presentation-network" that runs the hub session, started together and
// stopped together.
//
//   auto live = broadcast::make_live_channels();          // the recorder gets live.link
//   auto [events_tx, events_rx] = common::make_channel<broadcast::PresenterEvent>(broadcast::kUnbounded);
//   auto handle = broadcast::start_broadcast({std::nullopt, credentials, id, w, h, fps, true,
//                                             std::move(live.pictures), std::move(live.sound),
//                                             live.link.paused, events_tx});
//   handle->send(broadcast::Admit{"ann1"});
//   broadcast::stop_broadcast(std::move(*handle));
#pragma once

#include "common/channel.h"
#include "common/error.h"
#include "connections/identity/credentials.h"
#include "presentation/broadcast/commands.h"
#include "presentation/broadcast/encoders.h"
#include "presentation/broadcast/media.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace telvo::presentation::broadcast {

class SessionClock;

// The capacity of the command and event channels: they never refuse.
inline constexpr std::size_t kUnbounded = std::numeric_limits<std::size_t>::max();

struct BroadcastInputs {
  std::optional<common::Sender<voice::VoiceFrame>> voice;
  signaling::PresentationCredentials credentials;
  std::string presentation_id;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t fps = 0;
  bool sound = false;
  common::Receiver<recorder::BroadcastVideo> pictures;
  common::Receiver<recorder::BroadcastAudio> sound_blocks;
  std::shared_ptr<std::atomic<bool>> paused;
  common::Sender<PresenterEvent> events;
};

// Replaceable parts for tests.
struct BroadcastSeams {
  MediaEncoders encoders = platform_encoders();
  std::shared_ptr<SessionClock> clock;  // none: the system's
  std::optional<std::chrono::steady_clock::duration> send_limit;  // none: the hub client's
};

// A running broadcast. Releasing it without stop_broadcast closes the
// command channel and lets the threads run out by themselves.
class BroadcastHandle {
public:
  BroadcastHandle(std::vector<std::thread> threads, std::shared_ptr<SharedFlags> flags,
                  common::Sender<PresenterCommand> commands);
  BroadcastHandle(BroadcastHandle&&) noexcept = default;
  BroadcastHandle& operator=(BroadcastHandle&&) = delete;
  ~BroadcastHandle();

  // Never waits; false once the session has gone.
  bool send(PresenterCommand command) const;
  const std::shared_ptr<SharedFlags>& flags() const { return flags_; }
  // The number of threads started (two without sound).
  std::size_t thread_count() const { return threads_.size(); }

private:
  friend void stop_broadcast(BroadcastHandle handle);
  std::vector<std::thread> threads_;
  std::shared_ptr<SharedFlags> flags_;
  common::Sender<PresenterCommand> commands_;
};

// Starts "video-encoder", "audio-encoder" (only with sound) and
// "presentation-network"; fails with the error of a thread that could not
// start (threads already running are left to end with their input).
common::Result<BroadcastHandle> start_broadcast(BroadcastInputs inputs, BroadcastSeams seams = {});

// Asks the session to end the presentation, waits up to 5 s for it to do
// so, then stops and joins every thread.
void stop_broadcast(BroadcastHandle handle);

}  // namespace telvo::presentation::broadcast
