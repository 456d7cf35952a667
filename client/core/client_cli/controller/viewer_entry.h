// The viewer front end of a Controller session: the wait for the first
// screen frame, then the viewer window and its loop.
// Include only in session sources (pulls in Asio and the framing).
#pragma once

#include "client_cli/cli/steps.h"
#include "client_cli/controller/controller.h"
#include "client_cli/controller/auth.h"
#include "client_cli/controller/handshake.h"
#include "codec/decoder.h"
#include "client_cli/controller/tasks.h"
#include "client_cli/controller/session_channel.h"
#include "client_cli/routes/label.h"
#include "client_cli/viewer/session.h"
#include "client_cli/viewer/step_wait.h"
#include "terminal/client.h"
#include "common/channel.h"

#include <functional>

#include <chrono>
#include <optional>

namespace telvo::lib {

inline constexpr std::chrono::seconds kFirstFrameLimit{30};

// Reads until a message carries a VideoPacket; everything else is dropped.
template <typename Stream>
asio::awaitable<common::Result<VideoPacket>> read_first_packet(Stream& stream) {
  for (;;) {
    auto message = co_await read_session_message(stream);
    if (!message) co_return std::unexpected(std::move(message.error()));
    if (message->has_video_packet()) co_return std::move(*message->mutable_video_packet());
  }
}

inline constexpr std::size_t kFrameChannelCapacity = 8;
inline constexpr std::size_t kMessageChannelCapacity = 16;
inline constexpr std::chrono::milliseconds kViewerStepPause{16};

// The reader task of a viewer session: screen packets to the frame channel,
// file messages straight to the file engine when `files` is given, control,
// clipboard (and otherwise file) messages to the message channel (waiting
// while either channel is full, so a slow viewer slows the Host); every other
// payload is dropped. Sets remote_closed when the stream fails or ends; ends quietly
// when the viewer has dropped a channel.
struct ReaderFlags {
  bool remote_closed = false;
  // Set by the session before it stops the reader: a read that fails from
  // then on is our own doing, not the Host's.
  bool stopping = false;
};

template <typename Stream>
asio::awaitable<void> read_host_messages(Stream& stream, std::shared_ptr<ReaderFlags> flags,
                                         common::Sender<VideoPacket> frames,
                                         common::Sender<SessionMessage> messages,
                                         std::shared_ptr<files::FileSession> files = nullptr) {
  for (;;) {
    auto message = co_await framed::read_message(stream);
    if (!message) {
      if (!flags->stopping) flags->remote_closed = true;
      co_return;
    }
    bool delivered = true;
    if (message->has_video_packet()) {
      delivered = co_await send_async(frames, std::move(*message->mutable_video_packet()));
    } else if (files && message->has_file_transfer_message()) {
      files::post_command(*files, files::FileCommand::Peer{std::move(*message->mutable_file_transfer_message())});
    } else if (message->has_control_message() || message->has_clipboard_message() ||
               message->has_file_transfer_message()) {
      delivered = co_await send_async(messages, std::move(*message));
    }
    if (!delivered) co_return;
  }
}

template <typename Stream>
asio::awaitable<common::Result<void>> run_viewer_front_end(Stream& stream, ControllerOptions& options,
                                                           const SessionGrant& grant,
                                                           common::Sender<SessionMessage>& sender,
                                                           SessionTask& writer, bool& remote_closed) {
  auto packet = co_await with_limit("Waiting for first screen frame", kFirstFrameLimit, read_first_packet(stream));
  if (!packet) co_return std::unexpected(std::move(packet.error()));
  std::optional<capture::CapturedFrame> last;
  auto first = codec::decode_packet(last, *packet);
  if (!first) co_return common::fail(first.error().text());

  ViewerSetup setup{.title = terminal::client::host_label(options.address),
                    .phone_mode = phone_mode_from_environment(),
                    .grant = grant,
                    .transfer_config = options.transfer_config,
                    .route_label = direct::route_label(),
                    .window_factory = options.window_factory};
  auto created = ViewerSession::create(std::move(setup), first->get(), sender);
  if (!created) co_return std::unexpected(std::move(created.error()));
  ViewerSession& viewer = **created;

  auto executor = co_await asio::this_coro::executor;
  auto [frame_tx, frame_rx] = common::make_channel<VideoPacket>(kFrameChannelCapacity);
  auto [message_tx, message_rx] = common::make_channel<SessionMessage>(kMessageChannelCapacity);
  auto flags = std::make_shared<ReaderFlags>();
  SessionTask reader(executor, read_host_messages(stream, flags, std::move(frame_tx), std::move(message_tx),
                                                          viewer.file_session()));

  // While a send waits for room, frames keep being taken, so that the reader
  // never blocks on a full frame channel that only this loop drains.
  const std::function<void()> drain_frames = [&] {
    while (auto p = frame_rx.try_recv()) viewer.take_packet(*p);
  };
  auto send_all = [&](std::vector<SessionMessage> messages) -> asio::awaitable<common::Result<void>> {
    for (auto& m : messages) {
      const bool input = m.has_input_event();
      if (!co_await send_async(sender, std::move(m), drain_frames)) {
        co_return input ? common::fail("Input connection closed", common::Error("channel closed"))
                        : common::fail("channel closed");
      }
    }
    co_return common::Result<void>{};
  };

  // A frame or a message that arrives ends the wait between two steps.
  StepWaker waker(executor);
  frame_rx.set_waker(waker.waker());
  message_rx.set_waker(waker.waker());

  common::Result<void> result;
  if (auto resolution = viewer.resolution_message()) {
    (void)co_await send_async(sender, std::move(*resolution), drain_frames);
  }
  for (;;) {
    if (!viewer.window_open()) break;
    drain_frames();
    std::vector<SessionMessage> incoming;
    while (auto m = message_rx.try_recv()) incoming.push_back(std::move(*m));
    StepOutput step = viewer.step(std::move(incoming));
    result = co_await send_all(std::move(step.messages));
    if (!result || step.leave) break;
    if (frame_rx.is_closed()) break;
    result = viewer.draw();
    if (!result) break;
    asio::steady_timer pause(executor, kViewerStepPause);
    co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
    // Steps in which nothing can have changed are left out.
    if (frame_rx.size() == 0 && message_rx.size() == 0 && !frame_rx.is_closed()) {
      co_await waker.wait(viewer.wake_sources());
    }
  }
  frame_rx.set_waker({});
  message_rx.set_waker({});
  if (result) {
    // Releases at the end are best effort.
    for (auto& m : viewer.leave_messages()) {
      if (!co_await send_async(sender, std::move(m), drain_frames)) break;
    }
  }
  // The file engine and the clipboard worker let go of their senders, the
  // writer writes what is queued (bounded), and only then does the reader
  // stop: its pending read ends with the stream.
  // From here on a failed read is our own doing: a writer that has to give
  // up closes the stream under the reader, and that is no interruption.
  flags->stopping = true;
  viewer.close();
  if (result) co_await finish_writer(sender, writer, stream);
  reader.cancel();
  frame_rx.reset();
  message_rx.reset();
  if (!reader.finished()) co_await reader.wait_for(std::chrono::milliseconds(200));
  if (!reader.finished()) {
    close_stream(stream);
    co_await reader.wait();
  }
  remote_closed = flags->remote_closed;
  co_return result;
}

}  // namespace telvo::lib
