#include "windows_host/pipe/host_client.h"

#include "capture/desktop.h"
#include "common/bounded_queue.h"
#include "proto/session.pb.h"

#include <systemd/sd-bus.h>
#include <systemd/sd-login.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>

namespace telvo::windows_host {
namespace {

std::atomic<bool> g_moved_to_console{false};

PipeError message(const char* text) { return PipeError::message(text); }

// A one-place reply queue for one request. The worker fills it at most once;
// a sender dropped unanswered wakes the caller at once.
template <typename T>
struct Slot {
  std::mutex mutex;
  std::condition_variable cv;
  std::optional<T> value;
  bool sender_gone = false;
};

template <typename T>
class SlotSender {
public:
  explicit SlotSender(std::shared_ptr<Slot<T>> slot) : slot_(std::move(slot)) {}
  SlotSender(SlotSender&&) noexcept = default;
  SlotSender& operator=(SlotSender&&) noexcept = default;
  ~SlotSender() { drop(); }
  void send(T value) {
    if (!slot_) return;
    std::lock_guard lock(slot_->mutex);
    slot_->value = std::move(value);
    slot_->cv.notify_all();
    slot_.reset();
  }

private:
  void drop() {
    if (!slot_) return;
    std::lock_guard lock(slot_->mutex);
    slot_->sender_gone = true;
    slot_->cv.notify_all();
    slot_.reset();
  }
  std::shared_ptr<Slot<T>> slot_;
};

template <typename T>
PipeResult<T> wait_slot(const std::shared_ptr<Slot<T>>& slot, std::chrono::milliseconds timeout) {
  std::unique_lock lock(slot->mutex);
  slot->cv.wait_for(lock, timeout, [&] { return slot->value.has_value() || slot->sender_gone; });
  if (slot->value) return std::move(*slot->value);
  if (slot->sender_gone) return std::unexpected(message("channel is empty and sending half is closed"));
  return std::unexpected(message("timed out waiting on channel"));
}

struct StatusCommand {
  SlotSender<std::uint8_t> reply;
};
struct StartSignInCommand {
  SlotSender<PipeResult<void>> reply;
};
struct FrameCommand {
  SlotSender<PipeResult<SignInFrame>> reply;
};
struct InputCommand {
  std::string bytes;
};
struct SecureAttentionCommand {
  SlotSender<bool> reply;
};
struct ConsoleTransferCommand {
  std::uint8_t mode;
  SlotSender<PipeResult<std::uint8_t>> reply;
};
struct ReleaseCommand {};

using ServiceCommand = std::variant<StatusCommand, StartSignInCommand, FrameCommand, InputCommand,
                                    SecureAttentionCommand, ConsoleTransferCommand, ReleaseCommand>;

struct SharedState {
  common::BoundedQueue<ServiceCommand> queue{kCommandQueueSize};
  std::atomic<bool> agent_active{false};
  std::atomic<bool> closed{false};
  ClientTimings timings;
};

std::uint32_t le32(const std::string& b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
  return v;
}

PipeResult<SignInFrame> decode_frame(const std::string& body) {
  if (body.size() < 8) return std::unexpected(message("Truncated desktop frame"));
  const std::uint64_t w = le32(body, 0);
  const std::uint64_t h = le32(body, 4);
  if (w == 0 || h == 0) return std::unexpected(message("Invalid display"));
  // Both are below 2^32, so w * h * 4 fits in 64 bits.
  const std::uint64_t bytes = w * h * 4;
  if (bytes > kMaxPixelBytes) return std::unexpected(message("Frame limit"));
  if (body.size() != bytes + 8) return std::unexpected(message("Invalid desktop frame"));
  SignInFrame frame;
  frame.pixels.assign(body.begin() + 8, body.end());
  frame.width = w;
  frame.height = h;
  frame.stride = 4 * w;
  frame.timestamp = capture::unix_time_ms();
  return frame;
}

template <typename T>
std::uint8_t op(T value) {
  return static_cast<std::uint8_t>(value);
}

// The worker settles the connection and the agent flag before it answers, so
// that a caller who gets a failure already sees the agent gone.
class PipeWorker {
public:
  PipeWorker(std::shared_ptr<SharedState> shared, bool enabled) : shared_(std::move(shared)), enabled_(enabled) {}

  void run(SlotSender<std::optional<std::uint8_t>> startup) {
    if (!enabled_) {
      startup.send(std::nullopt);
      return end();
    }
    auto stream = connect_pipe(kServicePipeName);
    if (!stream) {
      startup.send(std::nullopt);
      return end();
    }
    auto status = exchange_request(*stream, op(ServiceOperation::Status), {});
    if (!status) {
      startup.send(std::nullopt);
      return end();
    }
    startup.send(status->empty() ? std::nullopt : std::optional<std::uint8_t>(static_cast<std::uint8_t>((*status)[0])));
    stream->close();
    serve();
    end();
  }

private:
  // The worker is gone: later posts fail, queued requests are dropped unanswered.
  void end() {
    shared_->agent_active = false;
    connection_.close();
    shared_->queue.close();
    while (shared_->queue.try_pop()) {
    }
  }

  void drop_connection() {
    shared_->agent_active = false;
    connection_.close();
  }

  void serve() {
    while (auto command = shared_->queue.pop()) {
      if (shared_->closed) {
        shared_->agent_active = false;
        if (connection_.is_open()) {
          (void)exchange_request(connection_, op(ServiceOperation::StopSignIn), {});
          connection_.close();
        }
        answer_closed(*command);
        continue;
      }
      if (!connection_.is_open()) {
        if (std::holds_alternative<ReleaseCommand>(*command)) continue;
        auto stream = connect_pipe(kServicePipeName);
        if (!stream) {
          answer_unreachable(*command);
          continue;
        }
        connection_ = std::move(*stream);
      }
      std::visit([this](auto& c) { perform(c); }, *command);
    }
  }

  static void answer_closed(ServiceCommand& command) {
    std::visit(
        [](auto& c) {
          using C = std::decay_t<decltype(c)>;
          if constexpr (std::is_same_v<C, StatusCommand>) c.reply.send(0);
          if constexpr (std::is_same_v<C, StartSignInCommand>)
            c.reply.send(std::unexpected(message("Windows sign-in connection closed")));
          if constexpr (std::is_same_v<C, FrameCommand>) c.reply.send(std::unexpected(message("Connection closed")));
          if constexpr (std::is_same_v<C, SecureAttentionCommand>) c.reply.send(false);
          if constexpr (std::is_same_v<C, ConsoleTransferCommand>)
            c.reply.send(std::unexpected(message("Connection closed")));
        },
        command);
  }

  static void answer_unreachable(ServiceCommand& command) {
    std::visit(
        [](auto& c) {
          using C = std::decay_t<decltype(c)>;
          if constexpr (std::is_same_v<C, StatusCommand>) c.reply.send(0);
          if constexpr (std::is_same_v<C, StartSignInCommand>)
            c.reply.send(std::unexpected(message("Windows sign-in service is unavailable")));
          if constexpr (std::is_same_v<C, FrameCommand>) c.reply.send(std::unexpected(message("Host service unavailable")));
          if constexpr (std::is_same_v<C, SecureAttentionCommand>) c.reply.send(false);
          if constexpr (std::is_same_v<C, ConsoleTransferCommand>)
            c.reply.send(std::unexpected(message("Host service unavailable")));
        },
        command);
  }

  void perform(StatusCommand& c) {
    auto reply = exchange_request(connection_, op(ServiceOperation::Status), {});
    if (!reply) {
      drop_connection();
      return c.reply.send(0);
    }
    const auto state = reply->size() >= 2 ? static_cast<std::uint8_t>((*reply)[1]) : std::uint8_t{0};
    c.reply.send(state < 5 ? state : 0);
  }

  void perform(StartSignInCommand& c) {
    auto reply = exchange_request(connection_, op(ServiceOperation::StartSignIn), {});
    PipeResult<void> outcome;
    if (shared_->closed) {
      outcome = std::unexpected(message("Windows sign-in connection closed"));
    } else if (!reply) {
      outcome = std::unexpected(reply.error());
    }
    shared_->agent_active = outcome.has_value();
    if (!outcome) drop_connection();
    c.reply.send(std::move(outcome));
  }

  void perform(FrameCommand& c) {
    auto reply = exchange_request(connection_, op(ServiceOperation::Frame), {});
    PipeResult<SignInFrame> frame = reply ? decode_frame(*reply) : std::unexpected(reply.error());
    if (!frame) drop_connection();
    c.reply.send(std::move(frame));
  }

  void perform(InputCommand& c) {
    if (!shared_->agent_active) return;
    auto reply = exchange_request(connection_, op(ServiceOperation::Input), c.bytes);
    if (reply) return;
    // The agent refusing one input leaves it and the connection usable.
    const StartupReport report = report_of_error(reply.error(), StartupStage::BrokerRelay);
    if (report.stage != StartupStage::AgentInput && report.stage != StartupStage::AgentInputInvalid) {
      drop_connection();
    }
  }

  void perform(SecureAttentionCommand& c) {
    auto reply = exchange_request(connection_, op(ServiceOperation::SecureAttention), {});
    if (!reply) drop_connection();
    c.reply.send(reply.has_value());
  }

  void perform(ConsoleTransferCommand& c) {
    auto reply = exchange_request(connection_, static_cast<std::uint8_t>(7 + c.mode), {});
    if (reply) {
      const auto result = reply->empty() ? std::uint8_t{0} : static_cast<std::uint8_t>((*reply)[0]);
      if (result >= 1 && result <= 4) {
        c.reply.send(result);
      } else {
        c.reply.send(std::unexpected(message("Unexpected console transfer reply")));
      }
      return;
    }
    if (!reply.error().startup_report()) drop_connection();
    c.reply.send(std::unexpected(reply.error()));
  }

  void perform(ReleaseCommand&) {
    shared_->agent_active = false;
    (void)exchange_request(connection_, op(ServiceOperation::StopSignIn), {});
    connection_.close();
  }

  std::shared_ptr<SharedState> shared_;
  bool enabled_;
  PipeStream connection_;
};

PipeResult<void> post(SharedState& shared, ServiceCommand command) {
  switch (shared.queue.try_push(std::move(command))) {
    case common::BoundedQueue<ServiceCommand>::TryPush::Ok:
      return {};
    case common::BoundedQueue<ServiceCommand>::TryPush::Full:
      return std::unexpected(message("sending on a full channel"));
    case common::BoundedQueue<ServiceCommand>::TryPush::Closed:
      break;
  }
  return std::unexpected(message("sending on a closed channel"));
}

template <typename T, typename Command, typename... Extra>
PipeResult<T> post_and_wait(SharedState& shared, std::chrono::milliseconds timeout, Extra... extra) {
  auto slot = std::make_shared<Slot<T>>();
  if (auto posted = post(shared, Command{extra..., SlotSender<T>(slot)}); !posted) {
    return std::unexpected(posted.error());
  }
  return wait_slot(slot, timeout);
}

// The logind session of this process, when it is the active session of its
// seat (the physical console).
std::optional<std::string> active_console_session() {
  auto own = capture::own_session_id();
  if (!own) return std::nullopt;
  const std::string& id = *own;
  char* seat = nullptr;
  if (sd_session_get_seat(id.c_str(), &seat) < 0 || seat == nullptr) return std::nullopt;
  char* active = nullptr;
  int rc = sd_seat_get_active(seat, &active, nullptr);
  std::free(seat);
  if (rc < 0 || active == nullptr) return std::nullopt;
  std::string active_id = active;
  std::free(active);
  if (active_id != id) return std::nullopt;
  return id;
}

// Locks the session when it is the active console session and unlocked;
// every failure skips the lock.
void lock_if_unlocked() {
  auto session = active_console_session();
  if (!session || capture::session_lock_state(*session) != capture::SessionLockState::Unlocked) return;
  sd_bus* bus = nullptr;
  if (sd_bus_open_system(&bus) < 0) return;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_call_method(bus, "org.freedesktop.login1", "/org/freedesktop/login1/session/self",
                     "org.freedesktop.login1.Session", "Lock", &error, nullptr, "");
  sd_bus_error_free(&error);
  sd_bus_unref(bus);
}

}  // namespace

// What every copy of a client holds; the last copy gone closes the queue,
// which ends the worker.
struct HostServiceClient::Handle {
  std::shared_ptr<SharedState> shared;
  Handle() = default;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (shared) shared->queue.close();
  }
};

HostServiceClient::HostServiceClient(std::shared_ptr<Handle> handle, bool enrolled, bool sas_allowed)
    : handle_(std::move(handle)), enrolled_(enrolled), sas_allowed_(sas_allowed) {}

std::uint8_t HostServiceClient::query_status() const {
  auto& s = *handle_->shared;
  auto r = post_and_wait<std::uint8_t, StatusCommand>(s, s.timings.status);
  return r ? *r : 0;
}

PipeResult<void> HostServiceClient::start_signin() const {
  if (!enrolled_) return std::unexpected(message("Windows host service is not enrolled for this user"));
  auto& s = *handle_->shared;
  auto r = post_and_wait<PipeResult<void>, StartSignInCommand>(s, s.timings.start_signin);
  if (!r) return std::unexpected(r.error());
  return *r;
}

PipeResult<SignInFrame> HostServiceClient::capture_signin_frame() const {
  auto& s = *handle_->shared;
  if (!s.agent_active) return std::unexpected(message("Sign-in agent is inactive"));
  auto r = post_and_wait<PipeResult<SignInFrame>, FrameCommand>(s, s.timings.frame);
  if (!r) return std::unexpected(r.error());
  return std::move(*r);
}

PipeResult<void> HostServiceClient::send_signin_input(const InputEvent& event) const {
  auto& s = *handle_->shared;
  if (!s.agent_active) return std::unexpected(message("Sign-in agent is inactive"));
  std::string bytes = event.SerializeAsString();
  if (auto valid = validate_request(op(ServiceOperation::Input), bytes); !valid) return valid;
  return post(s, InputCommand{std::move(bytes)});
}

void HostServiceClient::release_signin() const {
  auto& s = *handle_->shared;
  s.agent_active = false;
  (void)post(s, ReleaseCommand{});
}

PipeResult<void> HostServiceClient::send_secure_attention() const {
  if (!enrolled_ || !sas_allowed_) {
    return std::unexpected(message("Windows policy does not permit service Ctrl+Alt+Del"));
  }
  auto& s = *handle_->shared;
  auto r = post_and_wait<bool, SecureAttentionCommand>(s, s.timings.secure_attention);
  if (!r) return std::unexpected(r.error());
  if (!*r) return std::unexpected(message("Ctrl+Alt+Del unavailable"));
  return {};
}

PipeResult<std::uint8_t> HostServiceClient::transfer_console(std::uint8_t mode) const {
  if (!enrolled_) return std::unexpected(message("Windows host service is not enrolled for this user"));
  auto& s = *handle_->shared;
  auto r = post_and_wait<PipeResult<std::uint8_t>, ConsoleTransferCommand>(s, s.timings.console_transfer,
                                                                         static_cast<std::uint8_t>(mode ? 1 : 0));
  if (!r) return std::unexpected(r.error());
  if (*r && **r == 1) g_moved_to_console = true;
  return *r;
}

bool HostServiceClient::is_agent_active() const { return handle_->shared->agent_active; }

void HostServiceClient::release_and_lock() const {
  auto& s = *handle_->shared;
  s.closed = true;
  s.agent_active = false;
  (void)post(s, ReleaseCommand{});
  if (g_moved_to_console) lock_if_unlocked();
}

PipeResult<HostServiceClient> spawn_service_worker(bool enabled, ClientTimings timings) {
  auto shared = std::make_shared<SharedState>();
  shared->timings = timings;
  auto startup = std::make_shared<Slot<std::optional<std::uint8_t>>>();
  try {
    std::thread([shared, enabled, sender = SlotSender<std::optional<std::uint8_t>>(startup)]() mutable {
      PipeWorker worker(shared, enabled);
      worker.run(std::move(sender));
    }).detach();
  } catch (const std::system_error&) {
    return std::unexpected(message("failed to spawn thread"));
  }
  auto report = wait_slot(startup, timings.startup);
  const bool enrolled = report.has_value() && report->has_value();
  const bool sas_allowed = enrolled && ((**report) & 1) != 0;
  // Built in place: a temporary Handle would close the queue when it dies.
  auto handle = std::make_shared<HostServiceClient::Handle>();
  handle->shared = shared;
  return HostServiceClient(std::move(handle), enrolled, sas_allowed);
}

bool is_moved_console_session() { return g_moved_to_console && active_console_session().has_value(); }

}  // namespace telvo::windows_host
