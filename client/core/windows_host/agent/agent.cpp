#include "windows_host/agent/agent.h"

#include "capture/linux/x11_capturer.h"
#include "input/injector.h"
#include "input/linux/xtest_injector.h"
#include "proto/session.h"
#include "windows_host/agent/launch.h"
#include "windows_host/security/enrollment.h"
#include "windows_host/service/log.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <signal.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>

namespace telvo::windows_host::agent {
namespace {

using Clock = std::chrono::steady_clock;

std::uint8_t op(ServiceOperation o) { return static_cast<std::uint8_t>(o); }

PipeError with_stage(StartupStage stage, const PipeError& e) { return PipeError::report(report_of_error(e, stage)); }

void log(const std::string& event) { service::log_event(event, own_session()); }

class Agent {
public:
  Agent(PipeStream pipe, const AgentTimings& timings) : pipe_(std::move(pipe)), timings_(timings) {}

  // The set-up failure path: answer one handshake with the failure.
  PipeResult<void> answer_setup_failure(const PipeError& failure) {
    auto request = read_frame(pipe_, kMaxRequestBody, Clock::now() + timings_.handshake_after_failure);
    if (!request) return std::unexpected(request.error());
    if (auto valid = validate_request(request->kind, request->body); !valid) return valid;
    if (request->kind != op(ServiceOperation::Status)) {
      return std::unexpected(PipeError::message("Agent initialization handshake required"));
    }
    const StartupReport report = report_of_error(failure, StartupStage::AgentCapture);
    if (auto w = write_failure(report); !w) return w;
    return std::unexpected(PipeError::report(report));
  }

  PipeResult<void> set_up(const security::Enrollment& enrollment, std::shared_ptr<DisplayOwners> owners) {
    auto guard = attach_sign_in_desktop(enrollment, std::move(owners));
    if (!guard) return std::unexpected(guard.error());
    if (own_session() == 0) {
      return std::unexpected(with_stage(StartupStage::AgentSession, PipeError::message("Interactive agent required")));
    }
    display_ = enrollment.sign_in_display;
    guard_ = std::move(*guard);
    if (auto opened = open_devices(); !opened) {
      guard_.release();
      return std::unexpected(with_stage(StartupStage::AgentCapture, opened.error()));
    }
    return {};
  }

  PipeResult<void> serve() {
    for (;;) {
      auto request = read_frame(pipe_, kMaxRequestBody, Clock::now() + timings_.request_idle);
      if (!request) return std::unexpected(with_stage(StartupStage::AgentReceive, request.error()));
      if (auto valid = validate_request(request->kind, request->body); !valid) {
        return std::unexpected(with_stage(StartupStage::AgentRequest, valid.error()));
      }
      const std::uint8_t kind = request->kind;
      if (kind == op(ServiceOperation::Frame)) std::this_thread::sleep_for(timings_.before_frame);
      PipeResult<std::string> outcome = std::string();
      if (kind != op(ServiceOperation::StopSignIn)) {
        if (auto followed = follow_desktop(); !followed) outcome = std::unexpected(followed.error());
      }
      if (outcome) outcome = perform(kind, request->body);
      if (outcome) {
        if (auto w = write_frame(pipe_, kind, *outcome, Clock::now() + timings_.reply_write); !w) {
          return std::unexpected(with_stage(StartupStage::AgentSend, w.error()));
        }
        if (kind == op(ServiceOperation::Frame) && first_frame_unsent_) {
          log("agent_first_frame_sent");
          first_frame_unsent_ = false;
        }
        if (kind == op(ServiceOperation::StopSignIn)) return {};
        continue;
      }
      StartupReport report = report_of_error(outcome.error(), StartupStage::AgentRequest);
      if (kind == op(ServiceOperation::Input) &&
          (report.stage == StartupStage::AgentInput || report.stage == StartupStage::AgentInputInvalid)) {
        if (guard_.current()) {
          if (!input_rejection_logged_) {
            input::release_all_held(*injector_);
            log("agent_input_rejected " + report.log_form(false));
            input_rejection_logged_ = true;
          }
          if (auto w = write_failure(report); !w) return std::unexpected(with_stage(StartupStage::AgentSend, w.error()));
          continue;
        }
        report.stage = StartupStage::AgentDesktopChanged;
      }
      (void)write_failure(report);
      return std::unexpected(PipeError::report(report));
    }
  }

  // At the end: held keys and buttons, then the attachment, then the pipe.
  void finish() {
    if (injector_ && !guard_.server_alive()) {
      // The display is gone: nothing is held on it any more, and its
      // connection cannot be closed cleanly.
      (void)injector_.release();
    }
    injector_.reset();
    capturer_.reset();
    guard_.release();
    pipe_.close();
  }

private:
  PipeResult<void> open_devices() {
    // The sign-in capturer of the attached display: the attachment judges
    // whether it is still the sign-in desktop.
    capture::X11Capturer::Options options;
    options.display = display_;
    const auto mode = guard_.kind() == DesktopKind::Winlogon ? capture::X11Capturer::Mode::SignIn
                                                             : capture::X11Capturer::Mode::LockedDefault;
    auto capturer = capture::X11Capturer::open_sign_in(options, mode, [this] { return guard_.current(); });
    if (!capturer) return std::unexpected(PipeError::message(capturer.error().text()));
    auto backend = input::XTestInjector::open(display_);
    if (!backend) return std::unexpected(PipeError::message(backend.error().text()));
    capturer_ = std::move(*capturer);
    injector_ = std::make_unique<input::InputInjector>(std::move(*backend));
    awaiting_first_capture_ = true;
    return {};
  }

  // A changed sign-in display: release what is held, attach again, open a
  // new capturer and injector.
  PipeResult<void> follow_desktop() {
    if (guard_.current()) return {};
    const bool display_alive = guard_.server_alive();
    if (injector_) {
      if (display_alive) {
        input::release_all_held(*injector_);
      } else {
        (void)injector_.release();  // its server is gone; see finish()
      }
      injector_.reset();
    }
    capturer_.reset();
    awaiting_first_capture_ = true;
    if (auto r = guard_.reattach(); !r) return r;
    if (auto opened = open_devices(); !opened) return std::unexpected(with_stage(StartupStage::AgentFrame, opened.error()));
    log("agent_sign_in_desktop_followed");
    return {};
  }

  PipeResult<std::string> perform(std::uint8_t kind, const std::string& body) {
    switch (static_cast<ServiceOperation>(kind)) {
      case ServiceOperation::Status:
        return std::string();
      case ServiceOperation::Frame:
        return frame();
      case ServiceOperation::Input:
        return inject(body);
      case ServiceOperation::StopSignIn:
        input::release_all_held(*injector_);
        return std::string();
      default:
        return std::unexpected(PipeError::message("Agent operation denied"));
    }
  }

  PipeResult<std::string> frame() {
    auto captured = capturer_->capture_frame();
    if (!captured) return std::unexpected(with_stage(capture_failure_stage(captured.error()), PipeError::message(captured.error().text())));
    const std::uint64_t w = captured->width, h = captured->height;
    if (w == 0 || h == 0) return std::unexpected(with_stage(StartupStage::AgentFrameSize, PipeError::message("Invalid display")));
    if (w > 0xFFFFFFFFull || h > 0xFFFFFFFFull || w * h * 4 > kMaxPixelBytes) {
      return std::unexpected(with_stage(StartupStage::AgentFrameSize, PipeError::message("Frame limit")));
    }
    if (first_frame_unsent_) {
      log("agent_first_frame_captured width=" + std::to_string(w) + " height=" + std::to_string(h));
    }
    input::set_display_size(*injector_, w, h);
    awaiting_first_capture_ = false;
    std::string body(8 + w * h * 4, '\0');
    for (int i = 0; i < 4; ++i) {
      body[static_cast<std::size_t>(i)] = static_cast<char>(w >> (8 * i));
      body[static_cast<std::size_t>(4 + i)] = static_cast<char>(h >> (8 * i));
    }
    // Rows are packed (stride 4 x width), so the pixels copy in one piece.
    std::memcpy(body.data() + 8, captured->pixels.data(), w * h * 4);
    return body;
  }

  PipeResult<std::string> inject(const std::string& body) {
    if (awaiting_first_capture_) return std::string();
    auto event = proto::decode_input_event(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()));
    if (!event) return std::unexpected(PipeError::message(event.error().message()));
    if (auto r = input::inject_event(*injector_, *event); !r) {
      return std::unexpected(with_stage(input_failure_stage(r.error()), PipeError::message(r.error().text())));
    }
    return std::string();
  }

  PipeResult<void> write_failure(const StartupReport& report) {
    const auto body = report.encode();
    return write_frame(pipe_, op(ServiceOperation::Failure),
                       std::string_view(reinterpret_cast<const char*>(body.data()), body.size()),
                       Clock::now() + timings_.reply_write);
  }

  PipeStream pipe_;
  AgentTimings timings_;
  std::string display_;
  SignInDesktopGuard guard_;
  std::unique_ptr<capture::X11Capturer> capturer_;
  std::unique_ptr<input::InputInjector> injector_;
  bool awaiting_first_capture_ = true;
  bool first_frame_unsent_ = true;
  bool input_rejection_logged_ = false;
};

// Holds until the service has confined this process and says go.
PipeResult<void> wait_for_go() {
  const char* text = std::getenv(kSyncFdVariable);
  if (text == nullptr) return {};
  const int fd = std::atoi(text);
  ::unsetenv(kSyncFdVariable);
  char go = 0;
  ssize_t n;
  do {
    n = ::read(fd, &go, 1);
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  if (n != 1) return std::unexpected(PipeError::message("Agent start cancelled"));
  return {};
}

}  // namespace

bool valid_agent_endpoint(std::string_view name) {
  const std::string_view prefix = kAgentPipePrefix;
  if (name.size() != prefix.size() + 32 || !name.starts_with(prefix)) return false;
  for (char c : name.substr(prefix.size())) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

StartupStage capture_failure_stage(const capture::CaptureError&) { return StartupStage::AgentFrame; }

StartupStage input_failure_stage(const input::InputError& error) {
  return error.kind() == input::InputError::Kind::InvalidEvent ? StartupStage::AgentInputInvalid
                                                               : StartupStage::AgentInput;
}

PipeResult<void> run_agent(const std::string& pipe_name, std::shared_ptr<DisplayOwners> owners,
                           const AgentTimings& timings) {
  auto stream = connect_pipe(pipe_name);
  if (!stream) return std::unexpected(with_stage(StartupStage::ConnectAgent, stream.error()));
  Agent agent(std::move(*stream), timings);
  PipeResult<void> setup;
  auto dir = data_dir();
  auto enrollment = dir ? security::read_enrollment_file(*dir / security::kEnrollmentFile)
                        : PipeResult<security::Enrollment>(std::unexpected(dir.error()));
  if (!enrollment) {
    setup = std::unexpected(with_stage(StartupStage::OpenInputDesktop, enrollment.error()));
  } else {
    setup = agent.set_up(*enrollment, std::move(owners));
  }
  if (!setup) {
    auto answered = agent.answer_setup_failure(setup.error());
    agent.finish();
    return answered;
  }
  auto served = agent.serve();
  agent.finish();
  return served;
}

PipeResult<void> run_agent_process(const std::string& pipe_name) {
  PipeResult<void> result = wait_for_go();
  if (result) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
    ::signal(SIGPIPE, SIG_IGN);
    if (auto r = security::require_system_identity(); !r) {
      result = std::unexpected(with_stage(StartupStage::AgentIdentity, r.error()));
    } else if (!valid_agent_endpoint(pipe_name)) {
      result = std::unexpected(PipeError::message("Invalid agent endpoint"));
    } else {
      result = run_agent(pipe_name, logind_display_owners());
    }
  }
  if (result) return result;
  const StartupReport report = report_of_error(result.error(), StartupStage::Unknown);
  log("agent_exit " + report.log_form(true));
  return result;
}

}  // namespace telvo::windows_host::agent
