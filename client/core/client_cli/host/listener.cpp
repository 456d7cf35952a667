#include "client_cli/host/options.h"

#include "client_cli/host/blocking.h"
#include "client_cli/host/deadline.h"
#include "client_cli/host/session.h"
#include "client_cli/host/session_loops.h"
#include "transport/tls_stream.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <spdlog/spdlog.h>

#include <malloc.h>
#include <sys/resource.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <list>
#include <mutex>
#include <system_error>

namespace telvo::lib {
namespace {

using tcp = asio::ip::tcp;
constexpr auto kTlsHandshakeLimit = std::chrono::seconds(20);
constexpr auto kApprovedControllerLimit = std::chrono::seconds(60);
// Connections that have not been accepted yet (TLS handshake, challenge,
// answer, password check): further ones are closed as they arrive.
constexpr int kMaxPendingConnections = 64;
// How long accepting pauses after a failed accept (no descriptors left,
// no memory for the socket, an aborted connection).
constexpr auto kAcceptPause = std::chrono::milliseconds(100);

// Counts the connections of a run that wait for their verdict.
struct PendingCount {
  std::atomic<int> count{0};
};

class PendingSlot {
public:
  explicit PendingSlot(std::shared_ptr<PendingCount> pending) : pending_(std::move(pending)) {}
  PendingSlot(const PendingSlot&) = delete;
  PendingSlot& operator=(const PendingSlot&) = delete;
  ~PendingSlot() { pending_->count.fetch_sub(1); }

private:
  std::shared_ptr<PendingCount> pending_;
};

// A slot for one more waiting connection, or null when all are taken.
std::shared_ptr<void> take_pending_slot(const std::shared_ptr<PendingCount>& pending) {
  if (pending->count.fetch_add(1) >= kMaxPendingConnections) {
    pending->count.fetch_sub(1);
    return nullptr;
  }
  return std::make_shared<PendingSlot>(pending);
}

// Sessions come and go with threads of their own (capture, clipboard, file
// engine, display wake): each thread that allocates would otherwise get a
// malloc arena of its own, which keeps its memory after the thread ends.
// A few arenas serve them all, and what sessions free is given back.
constexpr int kMallocArenas = 2;
// Blocks this large (password checks take 19 MiB, frame bodies and screen
// buffers megabytes) are mapped on their own and unmapped when freed, instead
// of raising malloc's threshold and staying in an arena afterwards.
constexpr int kMapThreshold = 1024 * 1024;
constexpr auto kTrimSpacing = std::chrono::seconds(1);

void bound_malloc_arenas() {
  mallopt(M_ARENA_MAX, kMallocArenas);
  mallopt(M_MMAP_THRESHOLD, kMapThreshold);
}

// Gives freed memory back to the system once a connection has ended: after
// every session, and after refused connections at most once per
// kTrimSpacing so that a wave of them costs little.
void trim_after_connection(bool had_session) {
  static std::mutex mutex;
  static std::chrono::steady_clock::time_point last{};
  {
    std::lock_guard lock(mutex);
    const auto now = std::chrono::steady_clock::now();
    if (!had_session && now - last < kTrimSpacing) return;
    last = now;
  }
  malloc_trim(0);
}

// Descriptors run out long before memory does: every connection takes one.
void raise_descriptor_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
    spdlog::debug("Cannot raise the descriptor limit: {}", std::strerror(errno));
  }
}

// Frames go out as a header write and a body write; without no-delay every
// small message after them (acknowledgements, replies) waits for the peer's
// delayed ACK.
template <typename Socket>
void set_no_delay(Socket& socket) {
  boost::system::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
}

std::string endpoint_text(const tcp::endpoint& endpoint) {
  const auto address = endpoint.address();
  const auto text = address.to_string();
  return (address.is_v6() ? "[" + text + "]" : text) + ":" + std::to_string(endpoint.port());
}

// The connection tasks of one run. Ending the run closes every connection
// still in it, which ends their sessions.
struct TaskSet {
  std::mutex mutex;
  std::list<std::weak_ptr<tcp::socket>> sockets;

  std::list<std::weak_ptr<tcp::socket>>::iterator add(std::weak_ptr<tcp::socket> socket) {
    std::lock_guard lock(mutex);
    return sockets.insert(sockets.end(), std::move(socket));
  }
  void remove(std::list<std::weak_ptr<tcp::socket>>::iterator it) {
    std::lock_guard lock(mutex);
    sockets.erase(it);
  }
  bool empty() {
    std::lock_guard lock(mutex);
    return sockets.empty();
  }
  void close_all() {
    std::lock_guard lock(mutex);
    for (auto& weak : sockets) {
      if (auto socket = weak.lock()) {
        asio::post(socket->get_executor(), [socket] {
          boost::system::error_code ignored;
          socket->shutdown(tcp::socket::shutdown_both, ignored);
          socket->close(ignored);
        });
      }
    }
  }
};

struct RunState {
  std::shared_ptr<const PasswordHasher> hasher;
  std::optional<std::string> phc;
  std::shared_ptr<AttemptLimiter> limiter;
  files::FileTransferConfig file_transfer;
  tls::ServerConfigPtr tls;
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  bool synthetic = false;
  HostPolicy policy;
  std::shared_ptr<const HostEnvironment> environment;
};

// Wraps the accepted socket, running the TLS handshake within its limit.
// On failure the error says why; `timed_out` tells whether the limit ended it.
asio::awaitable<common::Result<std::unique_ptr<HostStream>>> open_stream(
    std::shared_ptr<tcp::socket> socket, const tls::ServerConfigPtr& tls, bool& timed_out) {
  timed_out = false;
  if (!tls) co_return std::make_unique<HostStream>(std::move(socket));
  // The TLS layer refers to the shared socket (see HostStream).
  TlsSocket stream(*socket, tls::native_context(*tls));
  std::function<void()> close = [socket] {
    boost::system::error_code ignored;
    socket->close(ignored);
  };
  auto handshake = co_await with_deadline(
      std::chrono::duration_cast<std::chrono::milliseconds>(kTlsHandshakeLimit), std::move(close),
      stream.async_handshake(asio::ssl::stream_base::server, asio::as_tuple(asio::use_awaitable)));
  timed_out = handshake.timed_out;
  if (auto [ec] = handshake.value; ec) co_return std::unexpected(tls::handshake_error(ec));
  co_return std::make_unique<HostStream>(std::move(socket), std::move(stream));
}

HostSessionArgs session_args(const RunState& run, std::string client_ip, std::unique_ptr<HostStream> stream) {
  HostSessionArgs args;
  args.client_ip = std::move(client_ip);
  args.file_transfer = run.file_transfer;
  args.password_hash = run.phc;
  args.stream = std::move(stream);
  args.hasher = run.hasher;
  args.limiter = run.limiter;
  args.width = run.width;
  args.height = run.height;
  args.synthetic = run.synthetic;
  args.policy = run.policy;
  args.encrypted = run.tls != nullptr;
  args.environment = run.environment;
  return args;
}

asio::awaitable<void> serve_host_connection(std::shared_ptr<tcp::socket> socket, tcp::endpoint peer,
                                            std::shared_ptr<const RunState> run,
                                            std::shared_ptr<void> pending_slot) {
  const auto peer_text = endpoint_text(peer);
  bool timed_out = false;
  auto stream = co_await open_stream(std::move(socket), run->tls, timed_out);
  if (!stream) {
    spdlog::warn("TLS handshake rejected or timed out for {}", peer_text);
    co_return;
  }
  auto args = session_args(*run, peer.address().to_string(), std::move(*stream));
  args.pending_slot = std::move(pending_slot);
  auto ended = co_await run_host_session(std::move(args));
  if (!ended) spdlog::warn("Session with {} terminated: {}", peer_text, ended.error().message());
  trim_after_connection(ended.has_value());
}

// A loop for the next connection; fails only when no loop thread could be
// started at all.
common::Result<SessionLoop> session_loop() {
  try {
    return take_session_loop();
  } catch (const std::system_error& e) {
    return common::fail(std::string("Cannot start the session loops: ") + e.what());
  }
}

// The end of a run: closes its connections and waits until every session
// has wound down on its loop, so that nothing of the run outlives it.
// The caller has turned off throwing on cancellation: a cancelled run would
// otherwise throw at this very wait and leave its sessions running.
asio::awaitable<void> end_connections(const std::shared_ptr<TaskSet>& tasks) {
  tasks->close_all();
  asio::steady_timer look(co_await asio::this_coro::executor);
  while (!tasks->empty()) {
    look.expires_after(kLoopTaskPoll);
    co_await look.async_wait(asio::as_tuple(asio::use_awaitable));
  }
}

std::shared_ptr<const HostEnvironment> environment_or_default(std::shared_ptr<const HostEnvironment> env) {
  if (env) return env;
  return std::make_shared<const HostEnvironment>(default_host_environment());
}

// The one session of the attended-once path, on the connection's loop.
asio::awaitable<common::Result<void>> serve_approved(std::shared_ptr<tcp::socket> socket, tcp::endpoint peer,
                                                     std::string password, HostPolicy policy,
                                                     tls::ServerConfigPtr tls,
                                                     std::optional<recording::RecordingConfig> recording,
                                                     std::shared_ptr<const HostEnvironment> environment) {
  bool timed_out = false;
  auto stream = co_await open_stream(socket, tls, timed_out);
  if (timed_out) co_return common::fail("Verifying encrypted controller connection timed out");
  if (!stream) co_return std::unexpected(stream.error());
  auto hasher = std::make_shared<const PasswordHasher>();
  auto hash = [hasher, password] { return hash_password(*hasher, password); };
  auto job = co_await run_blocking("host-hash", std::move(hash), verification_pool());
  if (!job) co_return std::unexpected(job.error());
  auto phc = std::move(*job);
  if (!phc) co_return std::unexpected(phc.error());
  RunState run;
  run.hasher = hasher;
  run.phc = std::move(*phc);
  run.limiter = new_attempt_limiter();
  run.file_transfer = files::default_transfer_config();
  run.tls = std::move(tls);
  run.width = 1280;
  run.height = 720;
  run.synthetic = false;
  run.policy = policy;
  run.environment = std::move(environment);
  auto args = session_args(run, peer.address().to_string(), std::move(*stream));
  args.recording = std::move(recording);
  co_return co_await run_host_session(std::move(args));
}

}  // namespace

asio::awaitable<common::Error> run_host(HostOptions options) {
  auto run = std::make_shared<RunState>();
  run->hasher = std::make_shared<const PasswordHasher>();
  if (options.password) {
    auto hasher = run->hasher;
    auto password = *options.password;
    auto hash = [hasher, password] { return hash_password(*hasher, password); };
    auto job = co_await run_blocking("host-hash", std::move(hash), verification_pool());
    auto phc = job ? std::move(*job) : common::Result<std::string>(std::unexpected(job.error()));
    if (!phc) {
      // Only a failing random source gets here: the run cannot start.
      spdlog::critical("password hashing failed: {}", phc.error().message());
      std::abort();
    }
    run->phc = std::move(*phc);
  }

  boost::system::error_code ec;
  const auto local = options.listener.local_endpoint(ec);
  if (ec) co_return common::Error(ec.message());
  if (!options.password && !local.address().is_loopback()) {
    co_return common::Error("Refusing to serve " + endpoint_text(local) +
                            " without a password: set a password or bind to 127.0.0.1");
  }
  spdlog::info("Host listening on {}", endpoint_text(local));
  spdlog::info(options.password ? "Password authentication enabled (Argon2id)"
                                : "No password set; auto-accepting connections for testing");

  run->limiter = new_attempt_limiter();
  run->file_transfer = std::move(options.file_transfer);
  run->tls = std::move(options.tls);
  run->width = options.width;
  run->height = options.height;
  run->synthetic = options.synthetic;
  run->policy = options.policy;
  run->environment = environment_or_default(std::move(options.environment));

  raise_descriptor_limit();
  bound_malloc_arenas();
  auto pending = std::make_shared<PendingCount>();
  auto tasks = std::make_shared<TaskSet>();
  struct CloseOnExit {
    std::shared_ptr<TaskSet> tasks;
    ~CloseOnExit() { tasks->close_all(); }
  } close_on_exit{tasks};

  auto& listener = options.listener;
  // From here on cancelling the run ends its accepts, and the run still
  // waits for its sessions to wind down (end_connections) before it ends.
  co_await asio::this_coro::throw_if_cancelled(false);
  for (;;) {
    if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) {
      co_await end_connections(tasks);
      co_return common::Error(asio::error::make_error_code(asio::error::operation_aborted).message());
    }
    // Each connection lives on one session loop from its accept on.
    auto loop = session_loop();
    if (!loop) {
      co_await end_connections(tasks);
      co_return std::move(loop.error());
    }
    tcp::endpoint peer;
    auto [accept_ec, socket] = co_await listener.async_accept(loop->executor(), peer,
                                                              asio::as_tuple(asio::use_awaitable));
    if (accept_ec) {
      if (accept_ec == asio::error::operation_aborted || accept_ec == asio::error::bad_descriptor) {
        co_await end_connections(tasks);
        co_return common::Error(accept_ec.message());
      }
      // Out of descriptors or memory, or a connection that went before it
      // was taken: the sessions go on, and accepting resumes shortly.
      spdlog::warn("Cannot accept a connection: {}", accept_ec.message());
      asio::steady_timer pause(listener.get_executor(), kAcceptPause);
      co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
      continue;
    }
    auto slot = take_pending_slot(pending);
    if (!slot) {
      spdlog::warn("Refusing connection from {}: too many connections waiting for authentication",
                   endpoint_text(peer));
      boost::system::error_code ignored;
      socket.close(ignored);
      continue;
    }
    set_no_delay(socket);
    spdlog::info("Incoming connection from {}", endpoint_text(peer));
    // The task set keeps an eye on the socket so that the end of the run
    // can close it; the session owns it.
    auto holder = std::make_shared<tcp::socket>(std::move(socket));
    auto it = tasks->add(holder);
    auto served = serve_host_connection(holder, peer, run, std::move(slot));
    // The end is noted on the loop itself (see end_connections), never
    // handed back to the run's executor.
    auto& context = loop->context();
    asio::co_spawn(context, std::move(served),
                   [tasks, it, hold = std::move(*loop)](std::exception_ptr) { tasks->remove(it); });
  }
}

asio::awaitable<common::Result<void>> accept_approved_controller(
    tcp::acceptor listener, std::string password, HostPolicy policy, bool attended_once,
    tls::ServerConfigPtr tls, std::optional<recording::RecordingConfig> recording,
    std::shared_ptr<const HostEnvironment> environment) {
  auto config = files::default_transfer_config();
  if (!attended_once) {
    HostOptions options{.listener = std::move(listener),
                        .file_transfer = std::move(config),
                        .password = std::move(password),
                        .width = 1280,
                        .height = 720,
                        .tls = std::move(tls),
                        .synthetic = false,
                        .policy = policy,
                        .environment = std::move(environment)};
    co_return std::unexpected(co_await run_host(std::move(options)));
  }

  // Exactly one approved Controller; the listener closes when this returns.
  auto loop = session_loop();
  if (!loop) co_return std::unexpected(std::move(loop.error()));
  tcp::endpoint peer;
  std::function<void()> close = [&listener] {
    boost::system::error_code ignored;
    listener.close(ignored);
  };
  auto accepted = co_await with_deadline(
      std::chrono::duration_cast<std::chrono::milliseconds>(kApprovedControllerLimit), std::move(close),
      listener.async_accept(loop->executor(), peer, asio::as_tuple(asio::use_awaitable)));
  if (accepted.timed_out) co_return common::fail("Waiting for approved controller timed out");
  auto [accept_ec, socket] = std::move(accepted.value);
  if (accept_ec) co_return common::fail(accept_ec.message());
  set_no_delay(socket);

  auto shared_socket = std::make_shared<tcp::socket>(std::move(socket));
  // The session runs on the connection's loop, where its reader and writer
  // take turns on one thread.
  // A named coroutine, not a lambda: its arguments live in its own frame.
  auto served = serve_approved(shared_socket, peer, std::move(password), policy, std::move(tls),
                               std::move(recording), environment_or_default(std::move(environment)));
  co_return co_await run_on_loop(std::move(*loop), std::move(served));
}

}  // namespace telvo::lib
