#include "client_cli/host/session.h"

#include "client_cli/host/blocking.h"
#include "client_cli/host/capture_worker.h"
#include "client_cli/host/commands.h"
#include "client_cli/host/handshake.h"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <spdlog/spdlog.h>

#include <system_error>

namespace telvo::lib {
namespace {

constexpr std::size_t kOutgoingCapacity = 64;
constexpr std::size_t kWriteBufferCapacity = 65536;
// How often a writer waiting for its socket to send a frame looks again.
constexpr auto kDrainRecheck = std::chrono::milliseconds(20);

// Sets `running` false whenever the session's state goes, also when the
// session is abandoned at a waiting point.
struct RunningGuard {
  std::shared_ptr<SessionShared> shared;
  ~RunningGuard() {
    if (shared) shared->running = false;
  }
};

// Releases the host service (sign-in agent, lock after a console move) when
// the session's state goes, however it ends.
struct ReleaseGuard {
  std::shared_ptr<HostServicePort> service;
  ~ReleaseGuard() {
    if (service) service->release_and_lock();
  }
};

bool names_synthetic(const std::string& name) { return name.find("Synthetic") != std::string::npos; }

}  // namespace

asio::awaitable<void> write_session_messages(HostStream& stream, std::vector<std::uint8_t>& buffer,
                                             common::Receiver<SessionMessage> receiver,
                                             std::shared_ptr<SessionShared> shared) {
  using namespace asio::experimental::awaitable_operators;
  try {
    auto executor = co_await asio::this_coro::executor;
    // Senders live on other threads: each accepted message wakes this task
    // by cancelling its idle wait on the connection's loop, at once when the
    // sender already runs there (a file acknowledgement answered while its
    // chunk was read, on the loop's one thread), else through a post.
    auto wake = std::make_shared<asio::steady_timer>(executor);
    receiver.set_waker([executor, weak = std::weak_ptr(wake)] {
      asio::dispatch(executor, [weak] {
        if (auto timer = weak.lock()) timer->cancel();
      });
    });
    // A frame waits while other messages are queued: input answers, file
    // chunks and acknowledgements never wait behind video (their own order
    // is kept; frames keep theirs).
    std::optional<SessionMessage> frame;
    // A written frame keeps the video gate shut until the socket has sent
    // the frames before it and begun on it (not merely queued it), and while
    // the link carries nothing at all, so over a slow or cut link the
    // capture worker waits instead of frames piling up in the kernel; other
    // messages still go out meanwhile.
    int draining = 0;  // bytes of the frame last written while the gate is shut
    auto drained = [&] {
      if (draining == 0 || stream.unsent() >= draining || stream.stalled()) return false;
      draining = 0;
      stream.hold_until_sent(0);
      shared->video_gate.leave();
      return true;
    };
    for (;;) {
      auto message = receiver.try_recv();
      if (message && message->has_video_packet()) {
        if (!frame) {
          frame = std::move(message);
          continue;
        }
        std::swap(*frame, *message);  // the older frame goes now
      }
      if (!message && frame) {
        message = std::move(frame);
        frame.reset();
      }
      if (!message) {
        if (receiver.is_closed()) break;
        if (drained()) continue;
        if (draining != 0) {
          // Woken by a new message, by the socket having sent everything,
          // or after a short while to look again (a readiness change that
          // came before the wait started is not signalled twice).
          wake->expires_after(kDrainRecheck);
          co_await (wake->async_wait(asio::as_tuple(asio::use_awaitable)) ||
                    stream.socket().async_wait(TcpSocket::wait_write, asio::as_tuple(asio::use_awaitable)));
        } else {
          wake->expires_at(asio::steady_timer::time_point::max());
          co_await wake->async_wait(asio::as_tuple(asio::use_awaitable));
        }
        auto state = co_await asio::this_coro::cancellation_state;
        if (state.cancelled() != asio::cancellation_type::none) break;
        continue;
      }
      if (!shared->running) break;
      if (auto written = co_await stream.write(*message, buffer); !written) {
        spdlog::error("Failed to send message: {}", written.error().display());
        break;
      }
      if (message->has_video_packet()) {
        (void)shared->spare_packets.try_push(std::move(*message->mutable_video_packet()));
        draining = std::max(1, static_cast<int>(buffer.size()));
        stream.hold_until_sent(draining);
        drained();
      }
    }
    receiver.set_waker({});
  } catch (...) {
    // Cancelled by the session's end.
  }
  shared->video_gate.close();
  // Whatever ended the writer ends the connection, so the command task's
  // pending read returns as well.
  stream.close();
}

asio::awaitable<common::Result<void>> run_host_session(HostSessionArgs args) {
  using namespace asio::experimental::awaitable_operators;
  auto env = args.environment;
  auto& stream = *args.stream;
  std::vector<std::uint8_t> buffer;
  buffer.reserve(kWriteBufferCapacity);

  if (args.password_hash) {
    if (auto proved = co_await password_handshake(args, buffer); !proved) co_return proved;
  }

  // Permissions and the host service.
  const auto granted = granted_permissions(args.policy, args.file_transfer.transfers_enabled);
  args.file_transfer.transfers_enabled = granted.allow_file_transfer();
  const bool enabled =
      host_service_enabled(args.synthetic, args.password_hash.has_value(), args.encrypted, granted);
  // Jobs are named variables: GCC 12 mishandles lambda temporaries inside
  // co_await.
  auto spawn = [env, enabled] { return env->host_service(enabled); };
  auto spawned = co_await run_blocking("host-service", std::move(spawn));
  if (!spawned) co_return std::unexpected(spawned.error());
  if (!*spawned) co_return std::unexpected(spawned->error());
  auto service = std::move(**spawned);
  ReleaseGuard release{service};

  // Verdict.
  bool secure_attention = false;
  if (!args.synthetic) {
    secure_attention = env->sas_policy().has_value() || (service->enrolled() && service->sas_allowed());
  }
  auto acceptance =
      auth_acceptance_message(new_session_id(), granted, secure_attention, service->enrolled());
  if (auto written = co_await stream.write(acceptance, buffer); !written) {
    co_return std::unexpected(written.error().to_error());
  }
  spdlog::info("Client {} authenticated successfully", args.client_ip);
  args.pending_slot.reset();

  // Preparing the Host.
  std::optional<DisplayWakeGuard> wake;
  if (auto woken = env->wake_display(args.synthetic)) {
    wake = std::move(*woken);
  } else {
    spdlog::warn("Cannot wake host display: {}", woken.error().message());
  }
  if (!args.synthetic && !granted.view_only() && (granted.allow_keyboard() || granted.allow_mouse())) {
    auto show = [env] { return env->show_desktop(); };
    auto shown = co_await run_blocking("host-show-desktop", std::move(show));
    // The job itself failing ends the session; the desktop not showing
    // does not.
    if (!shown) co_return std::unexpected(shown.error());
    if (!*shown) spdlog::warn("Cannot show host desktop: {}", shown->error().chain_text());
  }
  auto source = env->picture_source(args.synthetic, args.width, args.height);
  if (!source) co_return std::unexpected(source.error());
  const auto info = (*source)->display_info();
  const auto& source_name = info.name;
  const auto display_width = info.width;
  const auto display_height = info.height;
  spdlog::info("Active capture display: {} ({}x{})", source_name, display_width, display_height);

  auto shared = std::make_shared<SessionShared>();
  shared->frame_size = {display_width, display_height};
  shared->desktop_available = args.synthetic;
  const bool recorded_input = args.synthetic || names_synthetic(source_name);
  auto input = env->input(recorded_input, display_width, display_height);

  // Workers.
  auto [sender, receiver] = common::make_channel<SessionMessage>(kOutgoingCapacity);
  shared->running = true;
  RunningGuard running_guard{shared};
  {
    std::lock_guard lock(shared->console_mutex);
    shared->console = std::make_unique<ConsoleResolution>(
        env->console_display(), [env](const std::string& line) { env->client_log(line); });
  }

  CaptureWorkerInputs capture_inputs;
  capture_inputs.service = service;
  capture_inputs.recording = std::move(args.recording);
  capture_inputs.shared = shared;
  capture_inputs.capturer = std::move(*source);
  capture_inputs.sender = sender;
  capture_inputs.display_width = display_width;
  capture_inputs.display_height = display_height;
  capture_inputs.environment = env;
  std::unique_ptr<ThreadJob> capture_job;
  try {
    capture_job = std::make_unique<ThreadJob>(
        "host-capture", [inputs = std::make_shared<CaptureWorkerInputs>(std::move(capture_inputs))]() mutable {
          run_capture_worker(std::move(*inputs));
        });
  } catch (const std::system_error& e) {
    co_return common::fail(std::string("Cannot start the capture worker: ") + e.what());
  }

  auto clipboard = env->clipboard(sender, recorded_input);
  if (!clipboard) co_return std::unexpected(clipboard.error());
  auto files = env->files(args.file_transfer, sender);
  if (!files) co_return std::unexpected(files.error());

  CommandTaskInputs command_inputs;
  command_inputs.files = std::move(*files);
  command_inputs.service = service;
  command_inputs.clipboard = std::move(*clipboard);
  command_inputs.input = std::move(input);
  command_inputs.shared = shared;
  command_inputs.stream = &stream;
  command_inputs.sender = sender;
  command_inputs.granted = granted;
  command_inputs.synthetic = args.synthetic;
  command_inputs.environment = env;
  // The session keeps no sender of its own beyond this point: once the
  // workers are gone the channel closes for the writer.
  sender.reset();

  // Waiting and ending: the first of the two tasks to end cancels the other.
  co_await (write_session_messages(stream, buffer, std::move(receiver), shared) ||
            handle_controller_messages(std::move(command_inputs)));
  shared->running = false;
  stream.close();
  co_await capture_job->wait();
  {
    std::lock_guard lock(shared->console_mutex);
    if (shared->console) shared->console->restore();
  }
  spdlog::info("Host session with {} concluded", args.client_ip);
  co_return common::Result<void>{};
}

}  // namespace telvo::lib
