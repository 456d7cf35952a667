#include "client_cli/host/commands.h"

#include "client_cli/host/blocking.h"
#include "input/injector.h"
#include "proto/control_command.h"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <spdlog/spdlog.h>

#include <thread>

namespace telvo::lib {
namespace {

using proto::ControlCommand;
using proto::to_wire;

constexpr auto kReplyRetry = std::chrono::milliseconds(5);

bool full_control(const SessionPermissions& p) {
  return !p.view_only() && p.allow_keyboard() && p.allow_mouse();
}

// Queues a status reply, waiting while the channel is full; false once the
// writer has gone.
asio::awaitable<bool> send_reply(OutgoingSender& sender, ControlCommand command,
                                 const std::string& text, bool succeeded) {
  auto reply = status_reply_message(to_wire(command), text, succeeded);
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer retry(executor);
  for (;;) {
    switch (sender.try_send_keep(reply)) {
      case common::TrySend::Ok:
        co_return true;
      case common::TrySend::Closed:
        co_return false;
      case common::TrySend::Full:
        retry.expires_after(kReplyRetry);
        co_await retry.async_wait(asio::use_awaitable);
        break;
    }
  }
}

// Input for the sign-in desktop, through the host service's agent.
class AgentBackend final : public input::InputBackend {
public:
  explicit AgentBackend(std::shared_ptr<HostServicePort> service) : service_(std::move(service)) {}
  input::InjectResult inject(const InputEvent& event) override {
    if (auto sent = service_->send_signin_input(event); !sent) {
      return std::unexpected(input::InputError::platform(sent.error().message()));
    }
    return {};
  }
  void set_display_size(std::uint64_t, std::uint64_t) override {}

private:
  std::shared_ptr<HostServicePort> service_;
};

class CommandTask {
public:
  explicit CommandTask(CommandTaskInputs& in) : in_(in) {}

  asio::awaitable<void> run() {
    const auto executor = co_await asio::this_coro::executor;
    while (in_.shared->running) {
      auto message = co_await in_.stream->read();
      if (!message) {
        spdlog::info("Client disconnected: {}", message.error().display());
        co_return;
      }
      switch (message->payload_case()) {
        case SessionMessage::kControlMessage:
          if (!co_await control(message->control_message())) co_return;
          break;
        case SessionMessage::kInputEvent:
          input(message->input_event());
          break;
        case SessionMessage::kClipboardMessage:
          if (in_.granted.allow_clipboard()) in_.clipboard->apply(message->clipboard_message());
          break;
        case SessionMessage::kFileTransferMessage:
          // The engine applies its own transfers-enabled flag. A chunk is
          // often answered right here; the rest of its work waits its turn
          // on this loop, behind the writer that sends the answer.
          if (auto rest = in_.files->post_peer(std::move(*message->mutable_file_transfer_message()))) {
            asio::post(executor, std::move(rest));
          }
          break;
        default:
          break;
      }
    }
  }

private:
  // false: end the loop.
  asio::awaitable<bool> control(const ControlMessage& message) {
    const auto command = effective_command(message.command());
    switch (static_cast<ControlCommand>(command)) {
      case ControlCommand::WindowsSignin: {
        auto [text, ok] = co_await windows_signin();
        if (!co_await send_reply(in_.sender, ControlCommand::WindowsSigninStatus, text, ok)) co_return false;
        break;
      }
      case ControlCommand::MoveToConsole: {
        auto [text, ok] = co_await move_to_console();
        co_return co_await send_reply(in_.sender, ControlCommand::MoveToConsoleStatus, text, ok);
      }
      case ControlCommand::SendSecureAttention: {
        auto outcome = co_await secure_attention();
        // Named, not a temporary: GCC 12 mishandles temporaries inside co_await.
        const std::string text = outcome ? std::string(host_text::kSasSubmitted) : outcome.error().message();
        co_return co_await send_reply(in_.sender, ControlCommand::SecureAttentionStatus, text,
                                      outcome.has_value());
      }
      default:
        break;
    }
    if (in_.granted.allow_clipboard()) {
      switch (static_cast<ControlCommand>(command)) {
        case ControlCommand::EnableClipboardSync: in_.clipboard->set_enabled(true); break;
        case ControlCommand::DisableClipboardSync: in_.clipboard->set_enabled(false); break;
        case ControlCommand::RequestClipboard: in_.clipboard->send_current(); break;
        case ControlCommand::ClipboardStatus:
          spdlog::warn("Peer clipboard status: {}", message.message());
          break;
        default: break;
      }
    }
    if (command == to_wire(ControlCommand::ChangeResolution)) {
      std::lock_guard lock(in_.shared->console_mutex);
      if (in_.shared->console) {
        in_.shared->console->note_controller_size(message.target_width(), message.target_height());
      }
    }
    spdlog::info("Received control command: {}", proto::control_command_name(command));
    co_return command != to_wire(ControlCommand::DisconnectSession);
  }

  asio::awaitable<std::pair<std::string, bool>> windows_signin() {
    if (!full_control(in_.granted)) co_return std::pair{std::string(host_text::kSigninNeedsControl), false};
    if (!in_.service->enrolled()) co_return std::pair{std::string(host_text::kSigninNotEnrolled), false};
    in_.shared->desktop_available = false;
    auto service = in_.service;
    auto start = [service] { return start_windows_signin(*service); };
    auto job = co_await run_blocking("host-signin", std::move(start));
    if (!job) co_return std::pair{std::string(host_text::kSigninIncomplete), false};
    const auto& outcome = *job;
    const auto state = session_state_name(outcome.state);
    if (!outcome.result) {
      co_return std::pair{"Windows session: " + state + ". " + outcome.result.error().message() +
                              ". Check OVRA Telvo Host Service and its service.log for more details.",
                          false};
    }
    co_return std::pair{"Windows sign-in requested (Windows session: " + state +
                            "). Close this status dialog to use the Windows sign-in screen in the "
                            "same viewer. Enter your normal Windows credentials. If host policy "
                            "requires it, use Send Ctrl+Alt+Del.",
                        true};
  }

  asio::awaitable<std::pair<std::string, bool>> move_to_console() {
    if (in_.synthetic || !full_control(in_.granted)) {
      co_return std::pair{std::string(host_text::kConsoleNeedsControl), false};
    }
    if (!in_.service->enrolled()) co_return std::pair{std::string(host_text::kConsoleNotEnrolled), false};
    auto service = in_.service;
    auto shared = in_.shared;
    auto env = in_.environment;
    auto move = [service, shared, env] { return move_session_to_console(*service, *shared, *env); };
    auto job = co_await run_blocking("host-console", std::move(move));
    if (!job) co_return std::pair{std::string(host_text::kConsoleIncomplete), false};
    co_return std::pair{job->text, job->succeeded};
  }

  asio::awaitable<common::Result<void>> secure_attention() {
    if (in_.synthetic || in_.granted.view_only() || !in_.granted.allow_keyboard()) {
      co_return common::fail(host_text::kSasNeedsKeyboard);
    }
    if (in_.granted.allow_mouse() && in_.service->enrolled() && in_.service->sas_allowed()) {
      auto service = in_.service;
      auto env = in_.environment;
      auto send = [service, env] { return send_service_sas(*service, env->default_desktop_usable()); };
      auto job = co_await run_blocking("host-sas", std::move(send));
      if (!job) co_return common::fail(host_text::kSasWorkerUnavailable);
      co_return std::move(*job);
    }
    co_return in_.environment->send_local_sas();
  }

  void input(const InputEvent& event) {
    if (in_.granted.view_only()) return;
    switch (event.event_case()) {
      case InputEvent::EVENT_NOT_SET:
        return;
      case InputEvent::kKeyEvent:
        if (!in_.granted.allow_keyboard()) return;
        break;
      default:
        if (!in_.granted.allow_mouse()) return;
        break;
    }
    if (!in_.synthetic) {
      // Input waits for a captured desktop; whatever was held is let go so
      // that nothing stays pressed on a desktop the Controller cannot see.
      const bool gate_closed =
          !in_.shared->desktop_available ||
          (!in_.environment->default_desktop_usable() && !in_.service->is_agent_active());
      if (gate_closed) {
        in_.input->release_all_held();
        return;
      }
    }
    auto [width, height] = in_.shared->current_frame_size();
    in_.input->set_display_size(width, height);
    if (in_.service->is_agent_active()) {
      // Presses that went to the sign-in desktop are remembered by the agent
      // injector, so that their releases go back there at the end.
      if (auto sent = input::inject_event(agent_input_, event); !sent) {
        spdlog::warn("Windows sign-in input unavailable: {}", sent.error().detail());
      }
      return;
    }
    if (auto injected = in_.input->inject(event); !injected) {
      spdlog::warn("Input injection failed: {}", injected.error().message());
    }
  }

  CommandTaskInputs& in_;

public:
  input::InputInjector agent_input_{std::make_unique<AgentBackend>(in_.service)};
};

}  // namespace

common::Result<void> sas_policy() { return common::fail(host_text::kNoUiAccess); }

common::Result<void> send_local_sas() { return sas_policy(); }

std::string session_state_name(std::uint8_t state) {
  switch (state) {
    case 1: return "locked";
    case 2: return "unlocked";
    case 3: return "disconnected";
    case 4: return "switching or unavailable";
    default: return "unknown";
  }
}

SigninOutcome start_windows_signin(HostServicePort& service) {
  SigninOutcome outcome;
  outcome.state = service.query_status();
  outcome.result = service.start_signin();
  return outcome;
}

common::Result<void> send_service_sas(HostServicePort& service, bool default_desktop_usable) {
  if (!default_desktop_usable && !service.is_agent_active()) {
    if (auto started = service.start_signin(); !started) return started;
  }
  return service.send_secure_attention();
}

ConsoleMoveOutcome move_session_to_console(HostServicePort& service, SessionShared& shared,
                                           const HostEnvironment& environment) {
  auto moved = service.transfer_console(1);
  if (!moved) {
    return {"The session could not be moved to the console: " + moved.error().message() +
                ". Check service.log on the host.",
            false};
  }
  switch (*moved) {
    case 1: {
      environment.client_log("Session moved to the console on viewer request");
      spdlog::info("Host session moved to the console on viewer request component=\"capture\" "
                   "state=\"moved_to_console\"");
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      {
        std::lock_guard lock(shared.console_mutex);
        if (shared.console) shared.console->enter_console_mode();
      }
      return {"The host session is now on the console and its Remote Desktop connection was "
              "closed. The host is locked again when this viewer disconnects.",
              true};
    }
    case 2:
      return {"The host session is already on the console.", true};
    case 3:
      return {"Windows did not allow the move (NotDisconnected).", false};
    case 4:
      return {"Windows did not allow the move (NoConsole).", false};
    default:
      return {"Windows did not allow the move (" + std::to_string(*moved) + ").", false};
  }
}

asio::awaitable<void> handle_controller_messages(CommandTaskInputs inputs) {
  std::optional<CommandTask> task;
  try {
    task.emplace(inputs);
    co_await task->run();
  } catch (...) {
    // Cancelled by the session's end.
  }
  // Keys and buttons still held on the sign-in desktop are released there.
  task.reset();
  inputs.shared->running = false;
  // Dropping the injector releases every held key and button; dropping the
  // clipboard and file handles ends their threads.
  if (inputs.input) inputs.input->release_all_held();
  inputs.input.reset();
  inputs.clipboard.reset();
  inputs.files.reset();
  inputs.sender.reset();
  if (inputs.stream) inputs.stream->close();
}

}  // namespace telvo::lib
