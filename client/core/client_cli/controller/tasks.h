// The background tasks of a Controller session and their handles: the writer
// that drains the outgoing channel onto the stream, and the headless loop.
// Include only in session sources (pulls in Asio and the framing).
#pragma once

#include "client_cli/cli/steps.h"
#include "client_cli/controller/session_channel.h"
#include "codec/decoder.h"
#include "common/channel.h"
#include "common/error.h"
#include "proto/session.h"
#include "transport/framed.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/socket_base.hpp>

#include <spdlog/spdlog.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

namespace telvo::lib {

inline constexpr std::size_t kOutgoingCapacity = 128;
// How long the end of a session waits for the writer to flush what is
// queued before it closes the stream anyway (a Host that stops reading must
// not hang the Controller).
inline constexpr std::chrono::seconds kWriterDrainLimit{3};

inline constexpr const char* kRemoteClosedText = "Remote connection closed or was interrupted";

// A task spawned on the session's executor that can be cancelled and waited
// for. The task's frame may refer to the session's stream, so the session
// always waits for it before the stream goes.
class SessionTask {
public:
  SessionTask(asio::any_io_executor executor, asio::awaitable<void> body)
      : cancel_(std::make_shared<asio::cancellation_signal>()), done_(executor) {
    auto done = done_;
    asio::co_spawn(executor, std::move(body),
                   asio::bind_cancellation_slot(cancel_->slot(), [done](std::exception_ptr error) mutable {
                     if (error) {
                       try {
                         std::rethrow_exception(error);
                       } catch (const std::exception& e) {
                         spdlog::error("Session task failed: {}", e.what());
                       }
                     }
                     done.set();
                   }));
  }

  void cancel() { cancel_->emit(asio::cancellation_type::terminal); }
  bool finished() const { return done_.is_set(); }
  asio::awaitable<bool> wait_for(std::chrono::steady_clock::duration limit) { return done_.wait_for(limit); }
  asio::awaitable<void> wait() { return done_.wait(); }

private:
  std::shared_ptr<asio::cancellation_signal> cancel_;
  Signal done_;
};

// Closes the stream's socket, which ends every operation still pending on it.
template <typename Stream>
void close_stream(Stream& stream) {
  boost::system::error_code ignored;
  stream.lowest_layer().shutdown(asio::socket_base::shutdown_both, ignored);
  stream.lowest_layer().close(ignored);
}

// The writer task: every message of the outgoing channel, in order, onto the
// stream. Ends when the channel is closed and drained, on cancellation, or at
// the first failed write; the receiver goes with it, so later sends fail.
template <typename Stream>
asio::awaitable<void> send_controller_messages(std::unique_ptr<AsyncReceiver<SessionMessage>> receiver,
                                               Stream& stream) {
  proto::Bytes buffer;
  while (auto message = co_await receiver->recv()) {
    auto written = co_await framed::write_message(stream, *message, buffer);
    if (!written) {
      spdlog::error("Failed to send input event: {}", written.error().display());
      co_return;
    }
  }
}

// Releases the session's sender and waits (bounded) for the writer to write
// what is still queued; a writer that cannot finish in time is cancelled and
// the stream closed under it.
template <typename Stream>
asio::awaitable<void> finish_writer(common::Sender<SessionMessage>& sender, SessionTask& writer,
                                    Stream& stream) {
  sender.reset();
  const bool drained = co_await writer.wait_for(kWriterDrainLimit);
  if (!drained) {
    spdlog::warn("Host did not take the last messages in time; closing the connection");
    writer.cancel();
    close_stream(stream);
    co_await writer.wait();
  }
}

// The headless loop: reads and decodes every screen packet, logs the rate
// every 30 frames and stops after max_frames. Sets remote_closed when the
// stream fails or ends; a packet that cannot be decoded ends the session.
template <typename Stream>
asio::awaitable<common::Result<void>> run_headless(Stream& stream, std::optional<std::uint64_t> max_frames,
                                                   bool& remote_closed) {
  const auto start = std::chrono::steady_clock::now();
  std::uint64_t frames = 0;
  std::uint64_t bytes = 0;
  std::optional<capture::CapturedFrame> last;
  codec::DecodeScratch scratch;
  for (;;) {
    auto message = co_await framed::read_message(stream);
    if (!message) {
      remote_closed = true;
      co_return common::Result<void>{};
    }
    if (!message->has_video_packet()) continue;
    const VideoPacket& packet = message->video_packet();
    bytes += packet.data().size();
    auto frame = codec::decode_packet(last, packet, scratch);
    if (!frame) co_return common::fail(frame.error().text());
    ++frames;
    if (spdlog::should_log(spdlog::level::debug) && packet.capture_timestamp() != 0) {
      const auto now_ms = static_cast<std::int64_t>(capture::unix_time_ms());
      spdlog::debug("Frame {} decoded {} ms after capture", frames,
                    now_ms - static_cast<std::int64_t>(packet.capture_timestamp()));
    }
    if (frames % 30 == 0) {
      const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      const double fps = s > 0 ? static_cast<double>(frames) / s : 0.0;
      const double kbps = s > 0 ? static_cast<double>(bytes) * 8.0 / 1024.0 / s : 0.0;
      spdlog::info("Received {} frames ({}x{}) | {:.1f} FPS | {:.1f} kbps | Dirty rects: {}", frames,
                   frame->get().width, frame->get().height, fps, kbps, packet.dirty_rects_size());
    }
    if (max_frames && frames >= *max_frames) {
      spdlog::info("Reached requested max frames ({}), benchmark complete.", *max_frames);
      co_return common::Result<void>{};
    }
  }
}

}  // namespace telvo::lib
