// The attendee: start_watch starts the threads "watch-network" (the hub
// session), "watch-decoder" and "watch-sound" around shared state; the
// window loop asks the handle for pictures, status and the finish rule,
// starts and stops the local recording, and finally stops everything.
//
//   auto watch = watch::start_watch(credentials, id, events, commands);
//   while (!watch::is_finished(**watch)) {
//     if (watch::next_picture(**watch)) show(watch::take_picture(**watch));
//     ...
//   }
//   watch::stop_watch(**watch);
#pragma once

#include "common/channel.h"
#include "common/error.h"
#include "connections/identity/credentials.h"
#include "presentation/watch/playout.h"
#include "presentation/watch/records.h"
#include "presentation/watch/session.h"
#include "presentation/watch/shared.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace telvo::presentation::watch {

using ThreadStarter = std::function<common::Result<std::thread>(const std::string& name, std::function<void()> body)>;

struct WatchOptions {
  SessionOptions session{};
  // Test seams: how threads are made, and the window's clock.
  ThreadStarter start_thread{};
  NowFunction now = Clock::now;
};

class WatchHandle {
public:
  WatchHandle(std::shared_ptr<WatchMedia> media, std::shared_ptr<WatchState> state, NowFunction now)
      : media(media), state(state), playout(std::move(media), std::move(state), std::move(now)) {}
  WatchHandle(const WatchHandle&) = delete;
  WatchHandle& operator=(const WatchHandle&) = delete;
  // Stops the threads that still run.
  ~WatchHandle();

  std::shared_ptr<WatchMedia> media;
  std::shared_ptr<WatchState> state;
  Playout playout;
  std::thread network;
  std::thread decoder;
  std::thread sound;
};

// Fails with the system's error when a thread cannot be made; the threads
// already started are stopped first.
common::Result<std::unique_ptr<WatchHandle>> start_watch(signaling::PresentationCredentials credentials,
                                                         std::string presentation_id,
                                                         common::Sender<WatchEvent> events,
                                                         common::Receiver<WatchCommand> commands,
                                                         WatchOptions options = {});
// Raises stop and joins the network, decoder and sound threads in order.
void stop_watch(WatchHandle& handle);

// The network thread's body: the session, then its outcome in the state.
// A failure becomes the event "error" and the state "error"; a session that
// ends while connecting, waiting or watching leaves the state
// "disconnected", so the window closes.
void run_network(signaling::PresentationCredentials credentials, std::string presentation_id,
                 common::Sender<WatchEvent> events, common::Receiver<WatchCommand> commands,
                 common::Sender<DecoderInput> decoder, std::shared_ptr<WatchMedia> media,
                 std::shared_ptr<WatchState> state, SessionOptions options);
// How a session's end without error leaves the state word.
void settle_after_session(WatchState& state);

void start_recording(WatchHandle& handle, const std::filesystem::path& path);
void stop_recording(WatchHandle& handle);
LocalRecordingStatus recording_status(WatchHandle& handle);

inline bool next_picture(WatchHandle& h) { return h.playout.next_picture(); }
inline std::optional<ShownPicture> take_picture(WatchHandle& h) { return h.playout.take_picture(); }
inline WatchStatus status(WatchHandle& h) { return h.playout.status(); }
inline bool is_finished(WatchHandle& h) { return h.playout.is_finished(); }
inline void set_picture_area(WatchHandle& h, std::uint32_t width, std::uint32_t height) {
  h.playout.set_picture_area(width, height);
}
inline void set_volume(WatchHandle& h, std::uint32_t value) { h.playout.set_volume(value); }
inline std::uint32_t volume(WatchHandle& h) { return h.playout.volume(); }
inline void set_sound_muted(WatchHandle& h, bool muted) { h.playout.set_sound_muted(muted); }
inline bool is_sound_muted(WatchHandle& h) { return h.playout.is_sound_muted(); }

}  // namespace telvo::presentation::watch
