// The viewer front end of a Controller session: the wait for the first
// screen frame, then the viewer window and its loop.
// Include only in session sources (pulls in Asio and the framing).
#pragma once

#include "client_cli/async_steps.h"
#include "client_cli/controller.h"
#include "client_cli/controller_auth.h"
#include "client_cli/controller_handshake.h"
#include "codec/decoder.h"
#include "common/channel.h"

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

template <typename Stream>
asio::awaitable<common::Result<void>> run_viewer_front_end(Stream& stream, ControllerOptions& options,
                                                           const SessionGrant& grant,
                                                           common::Sender<SessionMessage>& sender,
                                                           bool& remote_closed) {
  (void)options;
  (void)grant;
  (void)sender;
  (void)remote_closed;
  auto packet = co_await with_limit("Waiting for first screen frame", kFirstFrameLimit, read_first_packet(stream));
  if (!packet) co_return std::unexpected(std::move(packet.error()));
  std::optional<capture::CapturedFrame> last;
  auto first = codec::decode_packet(last, *packet);
  if (!first) co_return common::fail(first.error().text());
  co_return common::fail("The viewer window is not available in this build; run the Controller with --headless");
}

}  // namespace telvo::lib
