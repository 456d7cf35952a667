/*
 * Starts and stops the threads of a broadcast. start_broadcast makes the media queue, the command
 * channel and the shared flags, and gives their ends to the video, sound and network threads; both
 * encoders feed the one media queue that the session receives. The returned handle keeps the
 * command sender. stop_broadcast asks for the end, waits a limited time for the stop flag, raises
 * it itself and joins, while a handle that is merely destroyed closes the command channel and
 * detaches its threads.
 */
#include "presentation/broadcast/pipeline.h"

#include "common/thread_name.h"
#include "presentation/broadcast/session.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <exception>
#include <system_error>

namespace telvo::presentation::broadcast {

namespace asio = boost::asio;

namespace {

constexpr std::chrono::milliseconds kStopPoll{50};
constexpr std::chrono::seconds kStopWait{5};

void run_network(SessionInputs inputs) {
  common::set_current_thread_name("presentation-network");
  // Copied before inputs is moved into the session, because both are needed after it has ended.
  auto flags = inputs.flags;
  auto events = inputs.events;
  try {
    asio::io_context io(1);
    std::optional<common::Result<void>> done;
    asio::co_spawn(io, session_task(std::move(inputs)), [&](std::exception_ptr e, common::Result<void> result) {
      if (e) {
        done.emplace(common::fail("The presentation session stopped unexpectedly"));
      } else {
        done.emplace(std::move(result));
      }
    });
    io.run();
    if (done && !*done) (void)events.try_send(ErrorEvent{done->error().chain_text()});
  } catch (const std::exception& e) {
    (void)events.try_send(ErrorEvent{e.what()});
    return;
  }
  flags->stop.store(true);
}

// std::thread throws std::system_error when the system cannot give another thread; start_broadcast
// gets that as an error result instead.
template <typename Body, typename Inputs>
common::Result<void> start_thread(std::vector<std::thread>& threads, Body body, Inputs inputs) {
  try {
    threads.emplace_back(body, std::move(inputs));
  } catch (const std::system_error& e) {
    return common::fail("Cannot start a broadcast thread", common::Error(e.what()));
  }
  return {};
}

}  // namespace

BroadcastHandle::BroadcastHandle(std::vector<std::thread> threads, std::shared_ptr<SharedFlags> flags,
                                 common::Sender<PresenterCommand> commands)
    : threads_(std::move(threads)), flags_(std::move(flags)), commands_(std::move(commands)) {}

BroadcastHandle::~BroadcastHandle() {
  commands_.reset();
  // Destroying a joinable std::thread terminates the process, so what is still running is
  // detached. After stop_broadcast nothing is joinable any more.
  for (auto& thread : threads_) {
    if (thread.joinable()) thread.detach();
  }
}

bool BroadcastHandle::send(PresenterCommand command) const {
  return commands_.try_send(std::move(command)) == common::TrySend::Ok;
}

common::Result<BroadcastHandle> start_broadcast(BroadcastInputs in, BroadcastSeams seams) {
  auto flags = std::make_shared<SharedFlags>();
  auto config = std::make_shared<SoundConfigSlot>();
  auto [media_tx, media_rx] = common::make_channel<EncodedMedia>(kMediaQueueSize);
  auto [command_tx, command_rx] = common::make_channel<PresenterCommand>(kUnbounded);
  const BroadcastSize size = broadcast_size(in.width, in.height);
  const std::uint32_t bitrate = video_bitrate(size, in.fps);

  std::vector<std::thread> threads;
  // Used when a later thread cannot start: those already running are detached, since the vector's
  // destructor would otherwise terminate the process.
  auto release = [&](common::Error error) -> common::Result<BroadcastHandle> {
    for (auto& thread : threads) thread.detach();
    return std::unexpected(std::move(error));
  };
  VideoInputs video{std::move(in.pictures), in.events, flags, media_tx, size, in.fps, bitrate, seams.encoders};
  if (auto started = start_thread(threads, video_thread, std::move(video)); !started) return release(started.error());
  if (in.sound) {
    AudioInputs audio{std::move(in.sound_blocks), in.events, flags, config, media_tx, seams.encoders};
    if (auto started = start_thread(threads, audio_thread, std::move(audio)); !started)
      return release(started.error());
  } else {
    // No thread reads sound blocks in this case, so the receiver is given up rather than kept
    // beside a queue that fills.
    in.sound_blocks.reset();
  }
  // From here on only the encoder threads hold senders, so the media channel closes when the last
  // of them ends.
  media_tx.reset();

  SessionInputs session;
  session.credentials = std::move(in.credentials);
  session.presentation_id = std::move(in.presentation_id);
  // The encoded size, not the recorder's: pictures of 3840x2160 are passed on as 1920x1080, as the
  // video encoder was told.
  session.width = size.width;
  session.height = size.height;
  session.fps = in.fps;
  session.sound_config = config;
  session.flags = flags;
  session.paused = in.paused;
  session.media = std::move(media_rx);
  session.commands = std::move(command_rx);
  session.voice = std::move(in.voice);
  session.events = std::move(in.events);
  if (seams.clock) session.clock = seams.clock;
  if (seams.send_limit) session.socket.send_limit = *seams.send_limit;
  if (auto started = start_thread(threads, run_network, std::move(session)); !started)
    return release(started.error());
  return BroadcastHandle(std::move(threads), std::move(flags), std::move(command_tx));
}

void stop_broadcast(BroadcastHandle handle) {
  (void)handle.send(End{});
  // End is only a request, and between two connection attempts nobody serves it; the limit keeps
  // the caller from waiting through a whole outage.
  const auto limit = std::chrono::steady_clock::now() + kStopWait;
  while (!handle.flags_->stop.load() && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(kStopPoll);
  // Raised before the joins, because threads still running look at it to finish: session_task
  // checks it ahead of each attempt.
  handle.flags_->stop.store(true);
  for (auto& thread : handle.threads_) {
    if (thread.joinable()) thread.join();
  }
}

}  // namespace telvo::presentation::broadcast
