#include "windows_host/service/client_session.h"

#include "windows_host/service/console.h"
#include "windows_host/service/log.h"

#include <sys/socket.h>

#include <optional>
#include <string>

namespace telvo::windows_host::service {

void TaskControl::cancel() {
  std::lock_guard lock(mutex_);
  cancelled_ = true;
  if (client_fd_ >= 0) ::shutdown(client_fd_, SHUT_RDWR);
  if (agent_fd_ >= 0) ::shutdown(agent_fd_, SHUT_RDWR);
}

void TaskControl::set_client_fd(int fd) {
  std::lock_guard lock(mutex_);
  client_fd_ = fd;
  if (cancelled_ && fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

void TaskControl::set_agent_fd(int fd) {
  std::lock_guard lock(mutex_);
  agent_fd_ = fd;
  if (cancelled_ && fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

namespace {

using Clock = std::chrono::steady_clock;

std::uint8_t op(ServiceOperation o) { return static_cast<std::uint8_t>(o); }

// What performing one request gave: a reply body, an error for the failure
// path, or the end of the connection.
struct Outcome {
  enum class Kind { Reply, Failure, End } kind;
  std::string body;
  std::optional<PipeError> error;

  static Outcome reply(std::string body = {}) { return {Kind::Reply, std::move(body), std::nullopt}; }
  static Outcome failure(PipeError e) { return {Kind::Failure, {}, std::move(e)}; }
  static Outcome end(PipeError e) { return {Kind::End, {}, std::move(e)}; }
};

// The state of one handler: its client, its agent, its console attempts and
// what it has logged once.
class ClientSession {
public:
  ClientSession(PipeStream& pipe, const security::VerifiedClient& client, const ClientContext& context,
          TaskControl& control)
      : pipe_(pipe), client_(client), context_(context), control_(control) {}

  ~ClientSession() { drop_agent(); }

  PipeResult<void> run() {
    auto last = Clock::now();
    for (;;) {
      auto request = read_frame(pipe_, kMaxRequestBody, last + context_.timings.request_idle);
      if (!request) return std::unexpected(request.error());
      if (auto valid = validate_request(request->kind, request->body); !valid) return valid;
      if (auto still = security::recheck_client(client_, *context_.sessions); !still) return still;
      Outcome outcome = perform(request->kind, request->body);
      if (outcome.kind == Outcome::Kind::End) return std::unexpected(*outcome.error);
      if (outcome.kind == Outcome::Kind::Reply) {
        if (auto w = write_reply(request->kind, outcome.body); !w) return w;
        if (request->kind == op(ServiceOperation::Frame) && !first_frame_logged_) {
          log("sign_in_first_frame_forwarded");
          first_frame_logged_ = true;
        }
      } else {
        if (auto ended = failure_path(request->kind, *outcome.error); !ended) return ended;
      }
      last = Clock::now();
    }
  }

private:
  void log(const std::string& event) {
    if (!control_.cancelled()) log_event(event, client_.session.id);
  }

  PipeResult<void> write_reply(std::uint8_t kind, std::string_view body) {
    return write_frame(pipe_, kind, body, Clock::now() + context_.timings.reply_write);
  }

  PipeResult<void> write_failure(const StartupReport& report) {
    const auto body = report.encode();
    return write_reply(op(ServiceOperation::Failure),
                       std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
  }

  // Continues (success) or ends the handler (an error).
  PipeResult<void> failure_path(std::uint8_t kind, const PipeError& error) {
    const StartupReport report = report_of_error(error, StartupStage::BrokerRelay);
    if (kind == op(ServiceOperation::ConsoleTransfer) || kind == op(ServiceOperation::ConsoleTakeover)) {
      log("console_transfer_failed");
      return write_failure(report);
    }
    if (kind == op(ServiceOperation::Input) &&
        (report.stage == StartupStage::AgentInput || report.stage == StartupStage::AgentInputInvalid)) {
      if (!input_rejection_logged_) {
        log("sign_in_input_rejected " + report.log_form(false));
        input_rejection_logged_ = true;
      }
      return write_failure(report);
    }
    log("operation_failed " + report.log_form(false));
    (void)write_failure(report);
    return std::unexpected(error);
  }

  std::string lock_state_text() { return std::to_string(context_.sessions->lock_state(client_.session)); }

  Outcome perform(std::uint8_t kind, const std::string& body) {
    switch (static_cast<ServiceOperation>(kind)) {
      case ServiceOperation::Status: {
        std::string reply(2, '\0');
        reply[0] = security::sas_policy_allows_services() ? 1 : 0;
        reply[1] = static_cast<char>(context_.sessions->lock_state(client_.session));
        return Outcome::reply(std::move(reply));
      }
      case ServiceOperation::StartSignIn:
        return start_sign_in();
      case ServiceOperation::Frame:
      case ServiceOperation::Input:
        return relay(kind, body);
      case ServiceOperation::StopSignIn:
        if (agent_) {
          (void)exchange_request(agent_->pipe(), op(ServiceOperation::StopSignIn), {});
          drop_agent();
        }
        log("sign_in_stopped");
        return Outcome::reply();
      case ServiceOperation::SecureAttention: {
        auto sent = security::send_secure_attention(client_);
        if (!sent) {
          log(std::string("sas_failed policy_allows=") + (security::sas_policy_allows_services() ? "1" : "0"));
          return Outcome::failure(sent.error());
        }
        log(std::string("sas_sent route=") + (*sent == security::SasRoute::Service ? "service" : "session"));
        return Outcome::reply();
      }
      case ServiceOperation::ConsoleTransfer:
      case ServiceOperation::ConsoleTakeover:
        return console_transfer(kind == op(ServiceOperation::ConsoleTakeover));
      case ServiceOperation::Failure:
        break;
    }
    return Outcome::end(PipeError::message("Unknown operation"));
  }

  Outcome start_sign_in() {
    log("sign_in_requested_state_" + lock_state_text());
    if (agent_) return Outcome::reply();
    auto lease = context_.leases.acquire(client_.session.id);
    if (!lease) return Outcome::end(lease.error());
    auto link = context_.launcher->launch_agent(client_.session, std::move(*lease));
    if (!link) {
      log("agent_start_failed " + link.error().log_form(true));
      (void)write_failure(link.error());
      return Outcome::end(PipeError::report(link.error()));
    }
    agent_ = std::move(*link);
    control_.set_agent_fd(agent_->pipe().fd());
    log("sign_in_started");
    return Outcome::reply();
  }

  Outcome relay(std::uint8_t kind, const std::string& body) {
    if (!agent_) return Outcome::end(PipeError::message("Sign-in agent is inactive"));
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - agent_->verified_at());
    if (elapsed.count() > context_.timings.lease_seconds) {
      return Outcome::end(PipeError::message("Sign-in lease expired"));
    }
    auto reply = exchange_request(agent_->pipe(), kind, body);
    if (!reply) return Outcome::failure(reply.error());
    return Outcome::reply(std::move(*reply));
  }

  Outcome console_transfer(bool takeover) {
    const auto now = Clock::now();
    if (last_console_ &&
        std::chrono::duration_cast<std::chrono::seconds>(now - *last_console_) < context_.timings.console_repeat) {
      return Outcome::failure(PipeError::message("Console transfer retried too quickly"));
    }
    last_console_ = now;
    log(std::string("console_") + (takeover ? "takeover_requested" : "requested") + "_state_" + lock_state_text());
    auto result = console::transfer_to_console(client_.session, takeover, *context_.sessions);
    if (!result) return Outcome::failure(result.error());
    return Outcome::reply(std::string(1, static_cast<char>(*result)));
  }

  void drop_agent() {
    if (!agent_) return;
    control_.set_agent_fd(-1);
    agent_.reset();
  }

  PipeStream& pipe_;
  const security::VerifiedClient& client_;
  const ClientContext& context_;
  TaskControl& control_;
  std::unique_ptr<AgentLink> agent_;
  std::optional<Clock::time_point> last_console_;
  bool first_frame_logged_ = false;
  bool input_rejection_logged_ = false;
};

}  // namespace

PipeResult<void> serve_client(PipeStream& pipe, const security::VerifiedClient& client, const ClientContext& context,
                              TaskControl& control) {
  ClientSession session(pipe, client, context, control);
  return session.run();
}

void client_task(PipeStream pipe, security::VerifiedClient client, const ClientContext& context,
                 TaskControl& control) {
  control.set_client_fd(pipe.fd());
  (void)serve_client(pipe, client, context, control);
  control.set_client_fd(-1);
  pipe.close();
  if (!control.cancelled()) log_event("connection_closed", client.session.id);
}

}  // namespace telvo::windows_host::service
