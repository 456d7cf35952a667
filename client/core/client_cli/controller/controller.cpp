// lib::run_controller: connection, TLS, authentication, the front-end choice
// and the end of the session. The session runs on a private single-threaded
// event loop on its own thread, so that its tasks, the viewer's window calls
// and the channel wake-ups never race one another whatever runtime the
// caller uses.
#include "client_cli/controller/controller.h"

#include "client_cli/cli/steps.h"
#include "client_cli/controller/auth.h"
#include "client_cli/controller/connect.h"
#include "client_cli/controller/handshake.h"
#include "client_cli/controller/tasks.h"
#include "client_cli/controller/viewer_entry.h"
#include "terminal/client.h"
#include "transport/tls_stream.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <spdlog/spdlog.h>

namespace telvo::lib {

namespace {

constexpr std::chrono::seconds kConnectLimit{15};
constexpr std::chrono::seconds kTlsLimit{20};

template <typename Stream>
asio::awaitable<common::Result<void>> run_session(Stream& stream, ControllerOptions& options) {
  auto auth = co_await authenticate(stream, options.password);
  if (!auth) co_return std::unexpected(std::move(auth.error()));

  if (options.authenticated_hook) {
    auto hook = std::move(options.authenticated_hook);
    options.authenticated_hook = nullptr;
    auto hooked = co_await run_blocking<void>(std::move(hook));
    if (!hooked) co_return hooked;
  }
  const SessionGrant grant = session_grant(*auth, options.transfer_config.transfers_enabled);
  if (!auth->supports_hid_keyboard() && !auth->terminal_only()) {
    spdlog::info("Host does not advertise portable keyboard support; rebuild host to enable keyboard input");
  }
  auto front_end = choose_front_end(*auth, options.headless);
  if (!front_end) co_return std::unexpected(std::move(front_end.error()));
  if (*front_end == FrontEnd::Console) {
    auto outcome = co_await terminal::client::run(stream, stream, terminal::client::window_title(options.address));
    if (!outcome) co_return std::unexpected(std::move(outcome.error()));
    spdlog::info("Terminal session ended exit_code={} user_closed={}",
                 outcome->exit_code ? std::to_string(*outcome->exit_code) : std::string("none"),
                 outcome->user_closed);
    co_return common::Result<void>{};
  }

  auto executor = co_await asio::this_coro::executor;
  auto [sender, receiver] = common::make_channel<SessionMessage>(kOutgoingCapacity);
  SessionTask writer(executor,
                     send_controller_messages(
                         std::make_unique<AsyncReceiver<SessionMessage>>(executor, std::move(receiver)), stream));
  bool remote_closed = false;
  common::Result<void> result;
  if (*front_end == FrontEnd::Headless) {
    spdlog::info("Running in HEADLESS mode (benchmarking / testing)");
    auto bench = options.bench ? common::Result<HeadlessBench>(*options.bench) : headless_bench_from_environment();
    if (!bench) {
      result = std::unexpected(std::move(bench.error()));
    } else {
      HeadlessRun run{.max_frames = options.max_frames,
                      .bench = std::move(*bench),
                      .transfer_config = options.transfer_config,
                      .sender = sender};
      run.transfer_config.transfers_enabled = grant.permissions.allow_file_transfer;
      result = co_await run_headless(stream, run, remote_closed);
    }
  } else {
    spdlog::info("Initializing GUI window for remote desktop viewport");
    result = co_await run_viewer_front_end(stream, options, grant, sender, writer, remote_closed);
  }
  if (!result) {
    // Error path: nothing more is sent; what is still queued is lost.
    sender.reset();
    writer.cancel();
    close_stream(stream);
    co_await writer.wait();
    co_return result;
  }
  co_await finish_writer(sender, writer, stream);
  if (remote_closed) co_return common::fail(kRemoteClosedText);
  spdlog::info("Controller closed");
  co_return common::Result<void>{};
}

asio::awaitable<common::Result<asio::ip::tcp::socket>> tls_free_connect(const std::string& address) {
  return with_limit("Connecting to host", kConnectLimit, connect_tcp(address));
}

using TlsSocket = tls::TlsStream<asio::ip::tcp::socket>;

asio::awaitable<common::Result<TlsSocket>> handshake(const tls::ClientConfig& config, asio::ip::tcp::socket socket) {
  auto stream = co_await tls::connect(config, std::move(socket));
  if (!stream) co_return std::unexpected(tls::handshake_error(stream.error()));
  co_return std::move(*stream);
}

// Takes the options through a pointer: g++ 12 mishandles class-type
// coroutine parameters that the body moves from.
asio::awaitable<common::Result<void>> controller_main(std::shared_ptr<ControllerOptions> owned) {
  ControllerOptions& options = *owned;
  spdlog::info("Connecting to Host at {}", options.address);
  common::Result<void> allowed =
      check_password_transport(options.address, options.tls_config != nullptr, options.password);
  if (!allowed) co_return allowed;
  auto socket = co_await tls_free_connect(options.address);
  if (!socket) co_return std::unexpected(std::move(socket.error()));
  common::Result<void> result;
  if (!options.tls_config) {
    result = co_await run_session(*socket, options);
  } else {
    auto stream = co_await with_limit("Verifying encrypted host connection", kTlsLimit,
                                      handshake(*options.tls_config, std::move(*socket)));
    if (!stream) co_return std::unexpected(std::move(stream.error()));
    result = co_await run_session(*stream, options);
  }
  co_return result;
}

common::Result<void> run_on_private_loop(std::shared_ptr<ControllerOptions> options) {
  asio::io_context io(1);
  common::Result<void> result = common::fail("Controller session did not finish");
  asio::co_spawn(io, controller_main(std::move(options)),
                 [&result](std::exception_ptr error, common::Result<void> outcome) {
                   if (!error) {
                     result = std::move(outcome);
                     return;
                   }
                   try {
                     std::rethrow_exception(error);
                   } catch (const std::exception& e) {
                     result = common::fail(std::string("Controller session failed: ") + e.what());
                   }
                 });
  io.run();
  return result;
}

}  // namespace

asio::awaitable<common::Result<void>> run_controller(ControllerOptions options) {
  // Not a coroutine itself: the options move into shared ownership before
  // anything is suspended.
  auto owned = std::make_shared<ControllerOptions>(std::move(options));
  return run_blocking<void>([owned]() { return run_on_private_loop(owned); });
}

common::Result<std::shared_ptr<const tls::ClientConfig>> load_pinned_config(const std::filesystem::path& path) {
  auto der = tls::load_trusted_certificate(path);
  if (!der) return std::unexpected(std::move(der.error()));
  return tls::pinned_client_config(*der);
}

}  // namespace telvo::lib
