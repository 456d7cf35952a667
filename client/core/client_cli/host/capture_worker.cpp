#include "client_cli/host/capture_worker.h"

#include "codec/encoder.h"

#include <spdlog/spdlog.h>

#include <thread>

namespace telvo::lib {
namespace {

using Clock = std::chrono::steady_clock;

// The name of a console transfer's result byte, for the log.
const char* decision_name(std::uint8_t decision) {
  switch (decision) {
    case 1: return "Move";
    case 2: return "AlreadyOnConsole";
    case 3: return "NotDisconnected";
    case 4: return "NoConsole";
    default: return "Unknown";
  }
}

class CaptureWorker {
public:
  explicit CaptureWorker(CaptureWorkerInputs& in) : in_(in) {}

  void run() {
    start_recording();
    while (in_.shared->running) {
      // The last frame must have left for the socket before the next is
      // captured: a slow connection means fewer, fresh frames.
      if (!in_.shared->video_gate.wait(in_.shared->running)) return;
      const auto pass_start = Clock::now();
      Pass outcome = pass();
      if (outcome == Pass::End) return;
      if (outcome == Pass::Again) continue;
      const auto elapsed = Clock::now() - pass_start;
      if (elapsed < in_.pass_interval) std::this_thread::sleep_for(in_.pass_interval - elapsed);
    }
  }

private:
  enum class Pass { Paced, Again, End };

  void start_recording() {
    if (!in_.recording) return;
    auto started = recording::start_recording(*in_.recording, static_cast<std::uint32_t>(in_.display_width),
                                              static_cast<std::uint32_t>(in_.display_height));
    if (started) {
      recorder_.emplace(std::move(*started));
      // The file actually created: with numbered names it may differ from
      // the configured path.
      spdlog::info("Recording automatically accepted session to {}", recorder_->path().string());
    } else {
      spdlog::warn("Screen recording could not start: {}", started.error().chain_text());
    }
  }

  Pass pass() {
    auto& service = *in_.service;
    if (service.is_agent_active()) {
      if (auto signin = service.capture_signin_frame()) return success(*signin, true);
      // The agent is gone: back to the desktop in this same pass.
      service.release_signin();
      force_key_frame_ = true;
    }
    // The desktop frame is captured into the same buffer every pass, which
    // the encoder only reads, so a capturer that follows the screen's damage
    // rewrites only what changed. A key frame is of a whole capture.
    if (force_key_frame_ || previous_from_signin_ || encoder_.next_is_key_frame()) {
      in_.capturer->request_full_capture();
    }
    if (auto captured = in_.capturer->capture_into(frame_); !captured) {
      return failure(captured.error().text());
    }
    return success(frame_, false);
  }

  // `frame` is frame_ for a desktop capture, with the capturer's damage.
  Pass success(capture::CapturedFrame& frame, bool from_signin) {
    {
      std::lock_guard lock(in_.shared->frame_size_mutex);
      in_.shared->frame_size = {frame.width, frame.height};
    }
    bool key_frame = force_key_frame_ || (previous_from_signin_ && !from_signin);
    if (!from_signin) {
      std::lock_guard lock(in_.shared->console_mutex);
      if (auto& console = in_.shared->console) {
        console->note_remote_size(static_cast<std::uint32_t>(frame.width),
                                  static_cast<std::uint32_t>(frame.height));
        if (console->apply_pending()) key_frame = true;
      }
    }
    in_.shared->desktop_available = true;
    if (suspended_) {
      spdlog::info("Windows desktop capture recovered component=\"capture\" state=\"desktop_ready\"");
    }
    if (recorder_) {
      recording::FrameView view{frame.pixels.data(), frame.pixels.size(), frame.width, frame.height,
                                frame.stride};
      if (auto appended = recording::append_frame(*recorder_, view, from_signin); !appended) {
        spdlog::warn("Screen recording stopped: {}", appended.error().chain_text());
        recorder_.reset();
      }
    }
    auto encoded = from_signin ? encoder_.encode_into(frame, key_frame, packet_)
                               : encoder_.encode_damaged(frame, key_frame, in_.capturer->damage(), packet_);
    if (encoded) {
      if (!send_packet()) return Pass::End;
      force_key_frame_ = false;
    } else {
      spdlog::error("Encoding error: {}", encoded.error().text());
      force_key_frame_ = key_frame;
    }
    suspended_ = false;
    previous_from_signin_ = from_signin;
    signin_attempted_ = from_signin;
    return Pass::Paced;
  }

  Pass failure(const std::string& capture_error) {
    auto& service = *in_.service;
    auto& env = *in_.environment;
    in_.shared->desktop_available = false;
    const bool enrolled = service.enrolled();
    const std::uint8_t state = enrolled ? service.query_status() : env.own_session_lock_state();

    if (state == 3 && !service.is_agent_active() && enrolled && console_move_allowed()) {
      auto moved = service.transfer_console(0);
      if (!moved) {
        env.client_log("Disconnected session could not be moved to the console: " + moved.error().message());
        spdlog::warn("Disconnected session could not be moved to the console component=\"capture\" "
                     "error=\"{}\"",
                     moved.error().message());
      } else if (*moved == 1) {
        env.client_log("Disconnected Remote Desktop session moved to the console");
        spdlog::info("Disconnected Remote Desktop session attached to the console; it is locked "
                     "again when this viewer disconnects component=\"capture\" state=\"moved_to_console\"");
        std::this_thread::sleep_for(in_.console_move_pause);
        {
          std::lock_guard lock(in_.shared->console_mutex);
          if (in_.shared->console) in_.shared->console->enter_console_mode();
        }
        force_key_frame_ = true;
        return Pass::Again;
      } else {
        spdlog::info("Console transfer not needed component=\"capture\" decision=\"{}\"",
                     decision_name(*moved));
      }
    }

    if (enrolled && !service.is_agent_active()) {
      const auto fresh = service.query_status();
      if (fresh == 1 && !signin_attempted_) {
        signin_attempted_ = true;
        if (auto started = service.start_signin()) {
          force_key_frame_ = true;
          return Pass::Again;
        } else {
          spdlog::warn("Automatic Windows sign-in unavailable: {}", started.error().message());
        }
      }
    }

    if (!suspended_) {
      spdlog::warn("Windows desktop capture suspended component=\"capture\" state=\"desktop_unavailable\" "
                   "error=\"{}\"",
                   capture_error);
    }
    const bool usable = env.default_desktop_usable();
    StatusPicture kind = StatusPicture::Unavailable;
    if (state == 3) {
      kind = StatusPicture::Disconnected;
    } else if (env.is_remote_session() && usable) {
      kind = StatusPicture::Minimized;
    }
    auto picture = env.status_picture(kind, !usable, enrolled);
    if (encoder_.encode_into(picture, true, packet_)) {
      if (!send_packet()) return Pass::End;
    }
    sleep_while_running(in_.suspended_pause);
    force_key_frame_ = true;
    suspended_ = true;
    return Pass::Again;
  }

  bool console_move_allowed() {
    const auto now = Clock::now();
    if (last_console_move_ && now - *last_console_move_ < in_.console_move_spacing) return false;
    last_console_move_ = now;
    return true;
  }

  // Sleeps in short steps so that the end of the session is noticed soon.
  void sleep_while_running(std::chrono::milliseconds total) {
    const auto until = Clock::now() + total;
    while (in_.shared->running && Clock::now() < until) {
      std::this_thread::sleep_for(std::min<Clock::duration>(std::chrono::milliseconds(50), until - Clock::now()));
    }
  }

  // false when the writer is gone.
  bool send_packet() {
    SessionMessage message;
    wrap_video_packet(std::move(packet_), message);
    in_.shared->video_gate.enter();
    const bool sent = in_.sender.send(std::move(message));
    if (!sent) in_.shared->video_gate.leave();
    // The next encode reuses a packet the writer is done with.
    if (auto spare = in_.shared->spare_packets.try_pop()) packet_ = std::move(*spare);
    return sent;
  }

  CaptureWorkerInputs& in_;
  codec::ScreenEncoder encoder_;
  capture::CapturedFrame frame_;
  VideoPacket packet_;
  std::optional<recording::AviRecorder> recorder_;
  std::optional<Clock::time_point> last_console_move_;
  bool force_key_frame_ = true;
  bool suspended_ = false;
  bool previous_from_signin_ = false;
  bool signin_attempted_ = false;
};

}  // namespace

void run_capture_worker(CaptureWorkerInputs inputs) {
  CaptureWorker worker(inputs);
  worker.run();
}

}  // namespace telvo::lib
