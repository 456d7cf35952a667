#include "client_cli/routes/acceptor.h"

#include "runtime/relay/loopback.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <array>
#include <deque>
#include <list>
#include <map>

namespace telvo::direct {

namespace {

using boost::system::error_code;
using namespace asio::experimental::awaitable_operators;

// Waits until cancelled: a branch of a race that has nothing more to give.
asio::awaitable<void> pending_forever() {
  asio::steady_timer never(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
  co_await never.async_wait(asio::use_awaitable);
}

// The TLS handshake of one candidate, within `limit`.
asio::awaitable<std::optional<ServerRoute>> tls_phase(tcp::socket socket, tls::ServerConfigPtr config,
                                                      std::chrono::steady_clock::duration limit) {
  boost::system::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  auto raced = co_await (tls::accept(*config, std::move(socket)) || timer.async_wait(asio::use_awaitable));
  if (raced.index() == 1) co_return std::nullopt;
  auto& accepted = std::get<0>(raced);
  if (!accepted) co_return std::nullopt;
  co_return ServerRoute{config, std::make_unique<tls::TlsStream<tcp::socket>>(std::move(*accepted))};
}

// The proof, the answer and the commit on a stream past its handshake.
asio::awaitable<bool> exchange_proof(ServerRoute& route, const std::string& proof) {
  std::array<char, kProofBytes> received{};
  auto [rec, got] = co_await asio::async_read(*route.stream, asio::buffer(received), asio::as_tuple(asio::use_awaitable));
  (void)got;
  if (rec) co_return false;
  if (!proof_matches(received, proof)) co_return false;  // closed without an answer
  const char answer = kProofAccepted;
  auto [wec, written] = co_await asio::async_write(*route.stream, asio::buffer(&answer, 1),
                                                   asio::as_tuple(asio::use_awaitable));
  (void)written;
  if (wec) co_return false;
  char commit = 0;
  auto [cec, read] = co_await asio::async_read(*route.stream, asio::buffer(&commit, 1),
                                               asio::as_tuple(asio::use_awaitable));
  (void)read;
  co_return !cec && commit == kCommit;
}

asio::awaitable<std::optional<ServerRoute>> proof_phase(ServerRoute route, std::string proof,
                                                        std::chrono::steady_clock::time_point deadline) {
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  auto raced = co_await (exchange_proof(route, proof) || timer.async_wait(asio::use_awaitable));
  if (raced.index() == 1 || !std::get<0>(raced)) co_return std::nullopt;
  co_return std::move(route);
}

// Branch A of the race: one connection on the first listener and its first
// byte. A failure leaves the race to the candidates.
asio::awaitable<FirstListenerRoute> first_listener_branch(tcp::acceptor& listener) {
  auto [aec, socket] =
      co_await listener.async_accept(co_await asio::this_coro::executor, asio::as_tuple(asio::use_awaitable));
  if (!aec) {
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    char byte = 0;
    auto [rec, n] = co_await asio::async_read(socket, asio::buffer(&byte, 1), asio::as_tuple(asio::use_awaitable));
    if (!rec && n == 1) co_return FirstListenerRoute{std::move(socket), byte};
  }
  co_await pending_forever();
  throw boost::system::system_error(asio::error::operation_aborted);
}

}  // namespace

bool proof_matches(std::span<const char, kProofBytes> received, std::string_view expected) {
  unsigned char difference = expected.size() == kProofBytes ? 0 : 1;
  for (std::size_t i = 0; i < kProofBytes; ++i) {
    const unsigned char want = i < expected.size() ? static_cast<unsigned char>(expected[i]) : 0;
    difference |= static_cast<unsigned char>(static_cast<unsigned char>(received[i]) ^ want);
  }
  return difference == 0;
}

asio::awaitable<std::optional<ServerRoute>> verify_candidate(tcp::socket socket, tls::ServerConfigPtr config,
                                                             std::string proof,
                                                             std::chrono::steady_clock::duration limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto route = co_await tls_phase(std::move(socket), std::move(config), limit);
  if (!route) co_return std::nullopt;
  co_return co_await proof_phase(std::move(*route), std::move(proof), deadline);
}

namespace {

// What the candidate loop waits for. Every operation it starts posts exactly
// one of these into one channel, and nothing is ever cancelled to make room
// for another, so no accepted connection and no finished verification is
// dropped when several complete in the same turn.
struct Accepted {
  error_code ec;
  tcp::socket socket;
};
struct Handshaken {
  asio::ip::address source;
  std::optional<ServerRoute> route;
  std::chrono::steady_clock::time_point deadline;  // the candidate's whole limit
};
struct Verified {
  std::optional<ServerRoute> route;
};
// (monostate: what a closed or cancelled channel hands out)
using Event = std::variant<std::monostate, Accepted, Handshaken, Verified>;
using Events = asio::experimental::channel<void(error_code, Event)>;

// The running phases; dropping the set aborts them all.
struct Running {
  struct Task {
    asio::cancellation_signal signal;
    bool done = false;
  };
  std::list<std::shared_ptr<Task>> tasks;
  ~Running() {
    for (auto& t : tasks) {
      if (!t->done) t->signal.emit(asio::cancellation_type::terminal);
    }
  }

  // Runs `phase` on `executor`; its result, wrapped by `wrap`, goes into
  // `events` (an aborted or failed phase gives an empty route).
  template <typename Wrap>
  void start(asio::any_io_executor executor, asio::awaitable<std::optional<ServerRoute>> phase,
             std::shared_ptr<Events> events, Wrap wrap) {
    std::erase_if(tasks, [](const auto& t) { return t->done; });
    auto task = tasks.emplace_back(std::make_shared<Task>());
    asio::co_spawn(executor, std::move(phase),
                   asio::bind_cancellation_slot(
                       task->signal.slot(),
                       [task, events, wrap](std::exception_ptr error, std::optional<ServerRoute> route) {
                         task->done = true;
                         if (error) route.reset();
                         events->try_send(error_code{}, wrap(std::move(route)));
                       }));
  }
};

}  // namespace

asio::awaitable<std::expected<ServerRoute, error_code>> accept_candidates(tcp::acceptor& listener,
                                                                          tls::ServerConfigPtr config,
                                                                          std::string proof, AcceptorLimits limits) {
  auto executor = co_await asio::this_coro::executor;
  // Room for one event of every operation that can be running at once.
  const auto room = static_cast<std::size_t>(limits.handshaking + limits.verifying + 2);
  // Shared with the operations, which may still finish after this loop has
  // returned.
  auto events = std::make_shared<Events>(executor, room);
  Running running;
  std::map<asio::ip::address, int> per_source;
  std::deque<Handshaken> waiting;  // past the handshake, no slot free yet
  int handshaking = 0;
  int verifying = 0;
  int accepted = 0;
  bool accept_pending = false;

  for (;;) {
    // Free slots go to the streams that wait, oldest first, while they
    // still have time.
    while (verifying < limits.verifying && !waiting.empty()) {
      Handshaken next = std::move(waiting.front());
      waiting.pop_front();
      if (std::chrono::steady_clock::now() >= next.deadline) continue;
      ++verifying;
      running.start(executor, proof_phase(std::move(*next.route), proof, next.deadline), events,
                    [](std::optional<ServerRoute> route) { return Event(Verified{std::move(route)}); });
    }
    const bool may_accept =
        accepted < limits.accepts && handshaking + static_cast<int>(waiting.size()) < limits.handshaking;
    if (may_accept && !accept_pending) {
      accept_pending = true;
      listener.async_accept(executor, asio::bind_executor(executor, [events](error_code ec, tcp::socket socket) {
                              events->try_send(error_code{}, Event(Accepted{ec, std::move(socket)}));
                            }));
    }
    if (!accept_pending && handshaking == 0 && verifying == 0 && waiting.empty()) {
      // Every accept used up and nothing running: only the deadline ends this.
      co_await pending_forever();
    }

    auto [ec, event] = co_await events->async_receive(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return std::unexpected(ec);
    if (auto* a = std::get_if<Accepted>(&event)) {
      accept_pending = false;
      if (a->ec) co_return std::unexpected(a->ec);
      error_code peer_ec;
      const auto peer = a->socket.remote_endpoint(peer_ec);
      if (peer_ec) continue;  // gone already
      int& from_source = per_source[peer.address()];
      if (from_source >= limits.handshaking_per_source) continue;  // closed, not counted
      ++from_source;
      ++handshaking;
      ++accepted;
      const auto deadline = std::chrono::steady_clock::now() + limits.candidate;
      running.start(executor, tls_phase(std::move(a->socket), config, std::min(limits.handshake, limits.candidate)),
                    events, [source = peer.address(), deadline](std::optional<ServerRoute> route) {
                      return Event(Handshaken{source, std::move(route), deadline});
                    });
    } else if (auto* h = std::get_if<Handshaken>(&event)) {
      --handshaking;
      if (--per_source[h->source] <= 0) per_source.erase(h->source);
      if (h->route) waiting.push_back(std::move(*h));
    } else if (auto* v = std::get_if<Verified>(&event)) {
      --verifying;
      if (v->route) co_return std::move(*v->route);
    }
  }
}

asio::awaitable<std::expected<WinningRoute, error_code>> first_route(DirectAcceptorInputs& inputs) {
  auto raced = co_await (first_listener_branch(inputs.first_listener) ||
                         accept_candidates(inputs.direct_listener, inputs.server_config, inputs.proof, inputs.limits));
  if (raced.index() == 0) co_return WinningRoute(std::move(std::get<0>(raced)));
  auto& candidates = std::get<1>(raced);
  if (!candidates) co_return std::unexpected(candidates.error());
  co_return WinningRoute(std::move(*candidates));
}

asio::awaitable<void> serve_direct(DirectAcceptorInputs inputs) {
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer deadline(executor, inputs.limits.route);
  auto own = inputs.session_socket ? common::Result<relay::OwnSocket>(std::move(*inputs.session_socket))
                                   : relay::bind_loopback_socket(executor);
  if (!own) co_return;
  auto routed = [&]() -> asio::awaitable<std::optional<WinningRoute>> {
    auto winner = co_await first_route(inputs);
    if (!winner) co_return std::nullopt;
    auto [ec] = co_await own->socket.async_connect(inputs.session_address, asio::as_tuple(asio::use_awaitable));
    if (ec) co_return std::nullopt;
    co_return std::move(*winner);
  };
  auto raced = co_await (routed() || deadline.async_wait(asio::use_awaitable));
  if (raced.index() == 1) co_return;
  auto& winner = std::get<0>(raced);
  if (!winner) co_return;
  // From here on no candidate and no first-listener connection is taken.
  boost::system::error_code ignored;
  inputs.direct_listener.close(ignored);
  inputs.first_listener.close(ignored);

  if (auto* first = std::get_if<FirstListenerRoute>(&*winner)) {
    auto [wec, n] = co_await asio::async_write(own->socket, asio::buffer(&first->first_byte, 1),
                                               asio::as_tuple(asio::use_awaitable));
    if (wec || n != 1) co_return;
    co_await relay::copy_both_ways(own->socket, first->socket);
    co_return;
  }
  auto& candidate = std::get<ServerRoute>(*winner);
  co_await relay::copy_both_ways(own->socket, *candidate.stream);
}

relay::AbortHandle spawn_direct_acceptor(asio::any_io_executor executor, DirectAcceptorInputs inputs) {
  return relay::spawn_abortable(std::move(executor), serve_direct(std::move(inputs)));
}

}  // namespace telvo::direct
