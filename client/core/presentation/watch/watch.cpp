#include "presentation/watch/watch.h"

#include "common/thread_name.h"
#include "presentation/watch/decoder.h"
#include "presentation/watch/sound.h"

#include <system_error>

namespace telvo::presentation::watch {

namespace {

common::Result<std::thread> start_named(const std::string& name, std::function<void()> body) {
  try {
    return std::thread([name, body = std::move(body)] {
      common::set_current_thread_name(name);
      body();
    });
  } catch (const std::system_error& e) {
    return common::fail("Cannot start the thread " + name, common::Error(e.code().message()));
  }
}

}  // namespace

WatchHandle::~WatchHandle() {
  if (network.joinable() || decoder.joinable() || sound.joinable()) stop_watch(*this);
}

void settle_after_session(WatchState& state) {
  std::lock_guard lock(state.mutex);
  auto& word = state.data.state;
  if (word == "connecting" || word == "waiting" || word == "watching") word = "disconnected";
}

void run_network(signaling::PresentationCredentials credentials, std::string presentation_id,
                 common::Sender<WatchEvent> events, common::Receiver<WatchCommand> commands,
                 common::Sender<DecoderInput> decoder, std::shared_ptr<WatchMedia> media,
                 std::shared_ptr<WatchState> state, SessionOptions options) {
  auto outcome = run_session(std::move(credentials), std::move(presentation_id), events, std::move(commands),
                             std::move(decoder), media, state, std::move(options));
  if (outcome) {
    settle_after_session(*state);
    return;
  }
  const std::string text = outcome.error().message();
  events.send(ErrorEvent{text});
  std::lock_guard lock(state->mutex);
  state->data.state = "error";
  state->data.error_text = text;
}

common::Result<std::unique_ptr<WatchHandle>> start_watch(signaling::PresentationCredentials credentials,
                                                         std::string presentation_id,
                                                         common::Sender<WatchEvent> events,
                                                         common::Receiver<WatchCommand> commands,
                                                         WatchOptions options) {
  auto media = std::make_shared<WatchMedia>();
  auto state = std::make_shared<WatchState>();
  auto handle = std::make_unique<WatchHandle>(media, state, options.now);
  auto start = options.start_thread ? options.start_thread : ThreadStarter(start_named);
  auto [decoder_tx, decoder_rx] = make_decoder_channel();

  // Move-only values reach the thread bodies through shared holders.
  auto command_holder = std::make_shared<common::Receiver<WatchCommand>>(std::move(commands));
  auto decoder_holder = std::make_shared<common::Receiver<DecoderInput>>(std::move(decoder_rx));
  auto network = start("watch-network", [=, session = std::move(options.session),
                                         decoder_tx = std::move(decoder_tx)]() mutable {
    run_network(std::move(credentials), std::move(presentation_id), events, std::move(*command_holder),
                std::move(decoder_tx), media, state, std::move(session));
  });
  if (!network) return std::unexpected(network.error());
  handle->network = std::move(*network);

  auto decoder = start("watch-decoder", [=] { decoder_thread(std::move(*decoder_holder), media, events, state); });
  if (!decoder) {
    stop_watch(*handle);
    return std::unexpected(decoder.error());
  }
  handle->decoder = std::move(*decoder);

  auto sound = start("watch-sound", [=] { sound_thread(media); });
  if (!sound) {
    stop_watch(*handle);
    return std::unexpected(sound.error());
  }
  handle->sound = std::move(*sound);
  return handle;
}

void stop_watch(WatchHandle& handle) {
  handle.media->stop.store(true);
  for (auto* t : {&handle.network, &handle.decoder, &handle.sound})
    if (t->joinable()) t->join();
}

void start_recording(WatchHandle& handle, const std::filesystem::path& path) {
  auto& media = *handle.media;
  media.stop_recording.store(false);
  {
    std::lock_guard lock(media.recording_mutex);
    media.recording = LocalRecordingStatus{path.string(), "", false, true};
  }
  std::lock_guard lock(media.pending_mutex);
  media.pending_path = path;
}

void stop_recording(WatchHandle& handle) {
  auto& media = *handle.media;
  {
    std::lock_guard lock(media.pending_mutex);
    media.pending_path.reset();
  }
  media.stop_recording.store(true);
  std::lock_guard lock(media.recording_mutex);
  media.recording.starting = false;
}

LocalRecordingStatus recording_status(WatchHandle& handle) {
  std::lock_guard lock(handle.media->recording_mutex);
  return handle.media->recording;
}

}  // namespace telvo::presentation::watch
