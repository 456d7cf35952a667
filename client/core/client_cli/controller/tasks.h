// The background tasks of a Controller session and their handles: the writer
// that drains the outgoing channel onto the stream, and the headless loop
// with its measuring hooks.
// Include only in session sources (pulls in Asio and the framing).
#pragma once

#include "client_cli/cli/steps.h"
#include "client_cli/controller/bench.h"
#include "client_cli/controller/session_channel.h"
#include "codec/decoder.h"
#include "common/channel.h"
#include "common/error.h"
#include "proto/session.h"
#include "runtime/files/files.h"
#include "transport/framed.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/socket_base.hpp>

#include <spdlog/spdlog.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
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
    // Header and body in one write: a file chunk leaves as one run of TLS
    // records, and the Host reads it at one wake-up.
    auto written = co_await framed::write_frame(stream, *message, buffer);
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

// What a headless run takes besides the stream: its frame limit, the
// measuring hooks (bench.h), the file settings of an upload and the
// session's outgoing channel (for pointer moves and the file engine).
struct HeadlessRun {
  std::optional<std::uint64_t> max_frames;
  HeadlessBench bench;
  files::FileTransferConfig transfer_config;
  common::Sender<SessionMessage> sender;
};

// Queues one pointer move every `interval` until cancelled or the writer has
// gone, and logs when each was queued. The coordinates count the moves up
// (x from 1 to 1000, then the next y), so that the Host's record of each can
// be matched to its send; each log line also says how late the move was
// made. A move that finds the channel full is dropped and
// logged as such.
inline asio::awaitable<void> send_bench_pointer_moves(common::Sender<SessionMessage> sender,
                                                      std::chrono::milliseconds interval) {
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor);
  auto next = std::chrono::steady_clock::now();
  for (std::uint64_t seq = 1;; ++seq) {
    next += interval;
    // A loop that fell behind does not send the missed moves in a burst.
    const auto now = std::chrono::steady_clock::now();
    if (next < now) next = now;
    timer.expires_at(next);
    auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    const float x = static_cast<float>(1 + seq % 1000);
    const float y = static_cast<float>(1 + seq / 1000 % 1000);
    InputEvent event;
    event.mutable_mouse_move_event()->set_x(x);
    event.mutable_mouse_move_event()->set_y(y);
    const std::int64_t queued = monotonic_us();
    // How long after its time the move was made: the session's own loop
    // (decoding a frame, say) can hold the timer up.
    const auto late = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - next);
    switch (sender.try_send(proto::new_session_message(std::move(event)))) {
      case common::TrySend::Ok:
        spdlog::info("Bench pointer move {} to ({}, {}) queued at {} us, {} us after its time", seq, x, y, queued,
                     late.count());
        break;
      case common::TrySend::Full:
        spdlog::warn("Bench pointer move {} dropped: the outgoing channel is full", seq);
        break;
      case common::TrySend::Closed:
        co_return;
    }
  }
}

// The bench upload of a headless run: starts at the first frame, reports its
// end once.
class BenchUpload {
public:
  BenchUpload(std::filesystem::path path, files::FileTransferConfig config)
      : path_(std::move(path)), config_(std::move(config)) {}

  common::Result<void> start(const common::Sender<SessionMessage>& sender, std::uint64_t frame) {
    if (!config_.transfers_enabled) return common::fail("The Host does not allow file transfers in this session");
    std::error_code ec;
    bytes_ = std::filesystem::file_size(path_, ec);
    if (ec) return common::fail("Cannot read the bench file " + path_.string(), common::Error(ec.message()));
    auto engine = files::start_file_session(config_, sender, false);
    if (!engine) return std::unexpected(std::move(engine.error()));
    engine_.emplace(std::move(*engine));
    files::post_command(*engine_, files::FileCommand::SendFile{path_});
    start_frame_ = frame;
    started_ = std::chrono::steady_clock::now();
    spdlog::info("Bench file transfer of {} bytes started at frame {}", bytes_, frame);
    return {};
  }

  bool started() const { return engine_.has_value(); }
  bool ended() const { return ended_; }

  void peer(FileTransferMessage message) {
    if (engine_) files::post_command(*engine_, files::FileCommand::Peer{std::move(message)});
  }

  // Looks at the engine's outcome; an upload that did not complete is an
  // error.
  common::Result<void> poll(std::uint64_t frame) {
    if (!engine_ || ended_) return {};
    const files::FileState state = files::state_snapshot(*engine_);
    if (state.outcome.empty() || state.outcome == "active") return {};
    ended_ = true;
    if (state.outcome != "completed") return common::fail("Bench file transfer " + state.outcome + ": " + state.status);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    spdlog::info("Bench file transfer completed at frame {} after {:.3f} s ({:.1f} MB/s, {} frames from frame {})",
                 frame, s, s > 0 ? static_cast<double>(bytes_) / 1e6 / s : 0.0, frame - start_frame_,
                 start_frame_);
    return {};
  }

  // Lets go of the engine and with it of its sender.
  void close() { engine_.reset(); }

private:
  std::filesystem::path path_;
  files::FileTransferConfig config_;
  std::optional<files::FileSession> engine_;
  std::uint64_t bytes_ = 0;
  std::uint64_t start_frame_ = 0;
  std::chrono::steady_clock::time_point started_{};
  bool ended_ = false;
};

// The headless loop: reads and decodes every screen packet, logs the rate
// every 30 frames and stops after max_frames (with a bench upload: once it
// has also ended). Sets remote_closed when the stream fails or ends; a
// packet that cannot be decoded ends the session. The bench hooks' tasks end
// with the loop, and their senders with them.
template <typename Stream>
asio::awaitable<common::Result<void>> run_headless(Stream& stream, HeadlessRun& run, bool& remote_closed) {
  auto executor = co_await asio::this_coro::executor;
  std::optional<SessionTask> pointer;
  if (run.bench.pointer_interval) {
    pointer.emplace(executor, send_bench_pointer_moves(run.sender, *run.bench.pointer_interval));
  }
  std::optional<BenchUpload> upload;
  if (run.bench.send_file) upload.emplace(*run.bench.send_file, run.transfer_config);
  auto body = [&]() -> asio::awaitable<common::Result<void>> {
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
      if (message->has_file_transfer_message()) {
        if (!upload) continue;
        upload->peer(std::move(*message->mutable_file_transfer_message()));
        if (auto polled = upload->poll(frames); !polled) co_return polled;
        if (upload->ended() && (!run.max_frames || frames >= *run.max_frames)) break;
        continue;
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
      if (upload) {
        if (!upload->started()) {
          if (auto started = upload->start(run.sender, frames); !started) co_return started;
        }
        if (auto polled = upload->poll(frames); !polled) co_return polled;
      }
      if (upload && !upload->ended()) continue;
      if (run.max_frames && frames >= *run.max_frames) break;
      if (upload) break;
    }
    if (run.max_frames && frames >= *run.max_frames) {
      spdlog::info("Reached requested max frames ({}), benchmark complete.", *run.max_frames);
    } else {
      spdlog::info("Bench file transfer ended after {} frames, benchmark complete.", frames);
    }
    co_return common::Result<void>{};
  };
  auto result = co_await body();
  if (pointer) {
    pointer->cancel();
    co_await pointer->wait();
  }
  if (upload) upload->close();
  run.sender.reset();
  co_return result;
}

}  // namespace telvo::lib
