#include "client_cli/routes/acceptor.h"

#include "runtime/relay/loopback.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <list>

namespace telvo::direct {

namespace {

using boost::system::error_code;
using namespace asio::experimental::awaitable_operators;

// Waits until cancelled: a branch of a race that has nothing more to give.
asio::awaitable<void> pending_forever() {
  asio::steady_timer never(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
  co_await never.async_wait(asio::use_awaitable);
}

asio::awaitable<std::optional<ServerRoute>> handshake(tcp::socket socket, tls::ServerConfigPtr config,
                                                      std::string proof) {
  auto accepted = co_await tls::accept(*config, std::move(socket));
  if (!accepted) co_return std::nullopt;
  ServerRoute route{config, std::make_unique<tls::TlsStream<tcp::socket>>(std::move(*accepted))};
  std::array<char, kProofBytes> received{};
  auto [rec, got] = co_await asio::async_read(*route.stream, asio::buffer(received), asio::as_tuple(asio::use_awaitable));
  (void)got;
  if (rec) co_return std::nullopt;
  if (!proof_matches(received, proof)) co_return std::nullopt;  // closed without an answer
  const char answer = kProofAccepted;
  auto [wec, written] = co_await asio::async_write(*route.stream, asio::buffer(&answer, 1),
                                                   asio::as_tuple(asio::use_awaitable));
  (void)written;
  if (wec) co_return std::nullopt;
  char commit = 0;
  auto [cec, read] = co_await asio::async_read(*route.stream, asio::buffer(&commit, 1),
                                               asio::as_tuple(asio::use_awaitable));
  (void)read;
  if (cec || commit != kCommit) co_return std::nullopt;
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
  boost::system::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  auto raced = co_await (handshake(std::move(socket), std::move(config), std::move(proof)) ||
                         timer.async_wait(asio::use_awaitable));
  if (raced.index() == 1) co_return std::nullopt;
  co_return std::move(std::get<0>(raced));
}

asio::awaitable<std::expected<ServerRoute, error_code>> accept_candidates(tcp::acceptor& listener,
                                                                          tls::ServerConfigPtr config,
                                                                          std::string proof, AcceptorLimits limits) {
  auto executor = co_await asio::this_coro::executor;
  using Finished = asio::experimental::channel<void(error_code, std::optional<ServerRoute>)>;
  // Shared with the verification tasks, which may still finish after this
  // loop has returned.
  auto finished = std::make_shared<Finished>(executor, static_cast<std::size_t>(limits.verifying) + 1);
  struct Task {
    asio::cancellation_signal signal;
    bool done = false;
  };
  // The running verifications; dropping the set aborts them all.
  struct Running {
    std::list<std::shared_ptr<Task>> tasks;
    ~Running() {
      for (auto& t : tasks) {
        if (!t->done) t->signal.emit(asio::cancellation_type::terminal);
      }
    }
  } running;
  int active = 0;
  int accepted = 0;

  for (;;) {
    const bool may_accept = accepted < limits.accepts && active < limits.verifying;
    std::optional<tcp::socket> socket;
    std::optional<std::optional<ServerRoute>> done;
    if (may_accept && active > 0) {
      auto raced = co_await (listener.async_accept(executor, asio::as_tuple(asio::use_awaitable)) ||
                             finished->async_receive(asio::as_tuple(asio::use_awaitable)));
      if (raced.index() == 0) {
        auto [ec, s] = std::move(std::get<0>(raced));
        if (ec) co_return std::unexpected(ec);
        socket.emplace(std::move(s));
      } else {
        done.emplace(std::move(std::get<1>(std::get<1>(raced))));
      }
    } else if (may_accept) {
      auto [ec, s] = co_await listener.async_accept(executor, asio::as_tuple(asio::use_awaitable));
      if (ec) co_return std::unexpected(ec);
      socket.emplace(std::move(s));
    } else if (active > 0) {
      auto [ec, r] = co_await finished->async_receive(asio::as_tuple(asio::use_awaitable));
      (void)ec;
      done.emplace(std::move(r));
    } else {
      // Every accept used up and nothing running: only the deadline ends this.
      co_await pending_forever();
    }

    if (socket) {
      ++accepted;
      ++active;
      auto task = running.tasks.emplace_back(std::make_shared<Task>());
      asio::co_spawn(executor, verify_candidate(std::move(*socket), config, proof, limits.candidate),
                     asio::bind_cancellation_slot(
                         task->signal.slot(),
                         [task, finished](std::exception_ptr error, std::optional<ServerRoute> route) {
                           task->done = true;
                           // A verification that failed, or was aborted, gives nothing.
                           if (error) route.reset();
                           finished->try_send(error_code{}, std::move(route));
                         }));
    }
    if (done) {
      --active;
      if (*done) co_return std::move(**done);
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
