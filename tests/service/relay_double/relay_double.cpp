/*
 * Accepts TLS connections on a loopback port, upgrades them to WebSocket and relays binary
 * messages between the host and the controller that name the same session. A connection passes
 * through serve(), which may misbehave on request, then pair(), and from there runs a reader and a
 * writer coroutine; the reader puts messages in the peer's outbox and wakes the peer's writer. One
 * thread runs all coroutines, so pairing and outboxes need no lock. The mutex guards the
 * misbehaviour mode and the statistics, which tests reach from their own threads.
 */
#include "service/relay_double/relay_double.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <algorithm>
#include <cctype>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace telvo::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Ws = websocket::stream<asio::ssl::stream<tcp::socket>>;

// Names are compared without regard to case, as HTTP requires, and the first match wins. A missing
// header gives an empty string, the same as a header with no value.
std::string UpgradeRecord::header(std::string_view name) const {
  auto same = [&](const std::string& n) {
    return std::equal(n.begin(), n.end(), name.begin(), name.end(),
                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) ==
                                                  std::tolower(static_cast<unsigned char>(b)); });
  };
  for (const auto& [n, v] : headers) {
    if (same(n)) return v;
  }
  return {};
}

namespace {

// One upgraded client connection and its queue of messages to write.
struct Conn {
  explicit Conn(Ws ws_in, asio::any_io_executor ex) : ws(std::move(ws_in)), wake(ex) {
    // The timer serves as a wake-up signal: it is set so far ahead that a wait on it ends by
    // cancel().
    wake.expires_at(asio::steady_timer::time_point::max());
  }
  Ws ws;
  std::string session;
  std::string role;
  std::deque<std::string> outbox;
  bool closing = false;  // close the connection once the outbox is written
  // Set by the reader when its read fails; it tells the writer to stop and pair() not to match
  // this connection.
  bool ended = false;
  asio::steady_timer wake;
  // Weak, so that two paired connections don't keep each other alive after their coroutines have
  // ended.
  std::weak_ptr<Conn> peer;
};

}  // namespace

struct RelayDouble::Impl {
  // Declared before the io_context: coroutine frames still held by it
  // when it goes refer to this context.
  asio::ssl::context tls{asio::ssl::context::tls_server};
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::thread thread;

  // Set before the thread starts and not changed afterwards, so it is read without the mutex.
  HttpHandler other;
  mutable std::mutex mutex;
  Misbehaviour misbehaviour = Misbehaviour::None;
  RelayStats stats;

  // Sessions waiting for their second side, and messages kept for it.
  struct Waiting {
    std::weak_ptr<Conn> side;
    std::deque<std::string> kept;  // sent by `side` before the peer came
  };
  std::map<std::string, Waiting> waiting;  // by session id

  template <typename F>
  void update(F&& f) {
    // `f` runs with the mutex held and must not call update() itself, as the mutex is not
    // recursive.
    std::lock_guard lock(mutex);
    f(stats);
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      asio::co_spawn(io, serve(std::move(socket)), asio::detached);
    }
  }

  static asio::awaitable<void> write_raw(Ws& ws, std::string bytes) {
    // Writes below the WebSocket layer, which would not build a malformed frame. `bytes` is taken
    // by value so that it lives in the coroutine frame until the write is done.
    co_await asio::async_write(ws.next_layer(), asio::buffer(bytes), asio::as_tuple(asio::use_awaitable));
  }

  asio::awaitable<void> serve(tcp::socket socket) {
    Ws ws(std::move(socket), tls);
    auto [hec] = co_await ws.next_layer().async_handshake(asio::ssl::stream_base::server,
                                                         asio::as_tuple(asio::use_awaitable));
    if (hec) co_return;
    update([](RelayStats& s) { ++s.tls_connections; });
    Misbehaviour mode;
    {
      std::lock_guard lock(mutex);
      // Read once per connection; a later set_misbehaviour() affects connections that have not
      // come this far.
      mode = misbehaviour;
    }
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    // The request is read here rather than by the WebSocket accept, so that its path and headers
    // can decide what happens; async_accept() below is then given the parsed request.
    auto [rec, n] = co_await http::async_read(ws.next_layer(), buffer, request, asio::as_tuple(asio::use_awaitable));
    (void)n;
    if (rec) co_return;
    if (other) {
      const std::string target(request.target());
      // The query is cut off before comparing, so "/api/connections/tunnel?a=1" still counts as
      // the tunnel. Without a handler, any path is treated as the tunnel.
      if (target.substr(0, target.find('?')) != "/api/connections/tunnel") {
        co_await answer_other(ws.next_layer(), request);
        co_return;
      }
    }
    UpgradeRecord record;
    record.target = std::string(request.target());
    for (const auto& field : request) {
      record.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    // Recorded before any refusal, so tests also see the upgrades that are turned down or left
    // unanswered.
    update([&](RelayStats& s) { s.upgrades.push_back(record); });
    if (mode == Misbehaviour::NeverAnswer) {
      // Hold the connection until the client gives up.
      char byte;
      co_await ws.next_layer().async_read_some(asio::buffer(&byte, 1), asio::as_tuple(asio::use_awaitable));
      co_return;
    }
    const std::string session = record.header("X-Session-ID");
    const std::string role = record.header("X-Session-Role");
    const bool known_role = role == "host" || role == "controller";
    // A requested refusal answers 403, while a missing session or unknown role answers 400.
    if (mode == Misbehaviour::RefuseUpgrade || session.empty() || !known_role) {
      http::response<http::string_body> refusal{
          mode == Misbehaviour::RefuseUpgrade ? http::status::forbidden : http::status::bad_request, 11};
      refusal.body() = "refused";
      refusal.prepare_payload();
      co_await http::async_write(ws.next_layer(), refusal, asio::as_tuple(asio::use_awaitable));
      co_return;
    }
    ws.binary(true);
    // Keeps each message in a single frame, which the oversized case depends on.
    ws.auto_fragment(false);
    ws.read_message_max(1 << 20);
    auto [aec] = co_await ws.async_accept(request, asio::as_tuple(asio::use_awaitable));
    if (aec) co_return;

    // Cases that end in `break` go on to pairing and relaying after their odd message; the ping
    // cases return instead.
    switch (mode) {
      case Misbehaviour::Text: {
        ws.text(true);
        co_await ws.async_write(asio::buffer(std::string("not a session stream")), asio::as_tuple(asio::use_awaitable));
        ws.binary(true);
        break;
      }
      case Misbehaviour::Oversized: {
        // One byte more than 64 KiB (65536).
        std::string big(65537, 'x');
        co_await ws.async_write(asio::buffer(big), asio::as_tuple(asio::use_awaitable));
        break;
      }
      case Misbehaviour::Close:
        co_await ws.async_close(websocket::close_code::normal, asio::as_tuple(asio::use_awaitable));
        break;
      case Misbehaviour::Masked: {
        // FIN + binary, mask bit + length 3, a mask key, "abc" masked.
        std::string frame = {'\x82', '\x83', '\x01', '\x02', '\x03', '\x04'};
        const char payload[] = {'a', 'b', 'c'};
        // The key starts at index 2 of the frame. 'a' (0x61) with 0x01, 'b' (0x62) with 0x02 and
        // 'c' (0x63) with 0x03 each give 0x60.
        for (int i = 0; i < 3; ++i) frame.push_back(static_cast<char>(payload[i] ^ frame[2 + i % 4]));
        co_await write_raw(ws, std::move(frame));
        break;
      }
      case Misbehaviour::Empty:
        co_await ws.async_write(asio::buffer(std::string()), asio::as_tuple(asio::use_awaitable));
        break;
      case Misbehaviour::PingFlood:
      case Misbehaviour::PingTrickle: {
        // The reads take the client's pongs; the pings go on until the
        // client is gone.
        auto shared = std::make_shared<Ws>(std::move(ws));
        // Reading and pinging run as two coroutines on one stream, so both share its ownership and
        // it lasts until the later one ends.
        asio::co_spawn(io, [shared]() -> asio::awaitable<void> {
          beast::flat_buffer sink;
          for (;;) {
            auto [rec, n] = co_await shared->async_read(sink, asio::as_tuple(asio::use_awaitable));
            (void)n;
            if (rec) co_return;
            sink.consume(sink.size());
          }
        }, asio::detached);
        asio::steady_timer gap(io);
        for (;;) {
          auto [pec] = co_await shared->async_ping({}, asio::as_tuple(asio::use_awaitable));
          if (pec) break;
          if (mode == Misbehaviour::PingTrickle) {
            gap.expires_after(std::chrono::milliseconds(200));
            co_await gap.async_wait(asio::as_tuple(asio::use_awaitable));
          }
        }
        // Counted here because no reader() runs for this connection.
        update([](RelayStats& s) { ++s.connections_ended; });
        co_return;
      }
      default:
        break;
    }

    auto conn = std::make_shared<Conn>(std::move(ws), io.get_executor());
    conn->session = session;
    conn->role = role;
    // Pairing comes before the writer starts, so messages kept from the other side are already in
    // the outbox at its first pass and need no wake-up.
    pair(conn);
    asio::co_spawn(io, writer(conn), asio::detached);
    co_await reader(conn);
  }

  asio::awaitable<void> answer_other(asio::ssl::stream<tcp::socket>& stream,
                                     const http::request<http::string_body>& request) {
    HttpCall call;
    call.method = std::string(request.method_string());
    call.target = std::string(request.target());
    for (const auto& field : request) call.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    call.body = request.body();
    // The handler runs on the relay's only thread, so other connections stand still until it
    // returns.
    const HttpReply reply = other(call);
    http::response<http::string_body> response{static_cast<http::status>(reply.status), 11};
    response.set(http::field::connection, "close");
    response.set(http::field::content_type, "application/json");
    response.body() = reply.body;
    response.prepare_payload();
    auto [wec, written] = co_await http::async_write(stream, response, asio::as_tuple(asio::use_awaitable));
    (void)written;
    if (wec) co_return;
    co_await stream.async_shutdown(asio::as_tuple(asio::use_awaitable));
  }

  void pair(const std::shared_ptr<Conn>& conn) {
    auto it = waiting.find(conn->session);
    if (it != waiting.end()) {
      auto other = it->second.side.lock();
      // Two sides pair only with different roles. If the waiting side is gone, has ended or has
      // the same role, its entry is replaced by this connection and its kept messages are lost.
      if (other && !other->ended && other->role != conn->role) {
        conn->peer = other;
        other->peer = conn;
        for (auto& m : it->second.kept) conn->outbox.push_back(std::move(m));
        waiting.erase(it);
        return;
      }
      waiting.erase(it);
    }
    waiting[conn->session] = Waiting{conn, {}};
  }

  void deliver(const std::shared_ptr<Conn>& from, std::string message) {
    if (auto peer = from->peer.lock()) {
      peer->outbox.push_back(std::move(message));
      // Wakes the writer if it is waiting. If it is in the middle of a write, the cancel does
      // nothing, but the writer checks its outbox again before it waits.
      peer->wake.cancel();
      return;
    }
    auto it = waiting.find(from->session);
    // Messages are kept only while the sender is the waiting side of its session. After its peer
    // has gone they are dropped.
    if (it != waiting.end() && it->second.side.lock() == from) it->second.kept.push_back(std::move(message));
  }

  asio::awaitable<void> reader(std::shared_ptr<Conn> conn) {
    beast::flat_buffer buffer;
    for (;;) {
      auto [ec, n] = co_await conn->ws.async_read(buffer, asio::as_tuple(asio::use_awaitable));
      if (ec) {
        update([&](RelayStats& s) {
          // Tells a proper close handshake from a connection that just broke off; both count as
          // ended.
          if (ec == websocket::error::closed) ++s.close_messages_received;
          ++s.connections_ended;
        });
        break;
      }
      std::string message(static_cast<const char*>(buffer.data().data()), n);
      buffer.consume(n);
      // Text messages are neither recorded nor relayed.
      if (!conn->ws.got_binary()) continue;
      update([&](RelayStats& s) {
        if (conn->role == "host") {
          s.from_host.push_back(message.size());
          s.host_bytes += message;
        } else {
          s.from_controller.push_back(message.size());
          s.controller_bytes += message;
        }
      });
      deliver(conn, std::move(message));
    }
    conn->ended = true;
    conn->wake.cancel();
    if (auto peer = conn->peer.lock()) {
      // The peer's writer first sends what is left in its outbox and then closes, so the last
      // messages before a disconnect still arrive.
      peer->closing = true;
      peer->wake.cancel();
    }
  }

  asio::awaitable<void> writer(std::shared_ptr<Conn> conn) {
    for (;;) {
      while (!conn->outbox.empty() && !conn->ended) {
        // Moved out of the queue before the write, because the buffer must stay valid while
        // deliver() may add to the outbox.
        std::string message = std::move(conn->outbox.front());
        conn->outbox.pop_front();
        auto [ec, n] = co_await conn->ws.async_write(asio::buffer(message), asio::as_tuple(asio::use_awaitable));
        (void)n;
        if (ec) co_return;
      }
      if (conn->ended) co_return;
      if (conn->closing) {
        co_await conn->ws.async_close(websocket::close_code::normal, asio::as_tuple(asio::use_awaitable));
        co_return;
      }
      conn->wake.expires_at(asio::steady_timer::time_point::max());
      co_await conn->wake.async_wait(asio::as_tuple(asio::use_awaitable));
    }
  }
};

RelayDouble::RelayDouble(const TestAuthority& authority, std::vector<std::string> names)
    : RelayDouble(authority, std::move(names), HttpHandler{}) {}

RelayDouble::RelayDouble(const TestAuthority& authority, std::vector<std::string> names, HttpHandler other)
    : impl_(std::make_unique<Impl>()) {
  impl_->other = std::move(other);
  auto issued = authority.issue(names);
  impl_->tls.use_certificate_chain(asio::buffer(issued.cert_pem));
  impl_->tls.use_private_key(asio::buffer(issued.key_pem), asio::ssl::context::pem);
  impl_->acceptor.open(tcp::v4());
  // Port 0 lets the system choose a free port, which port() then reads back.
  impl_->acceptor.bind(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
  impl_->acceptor.listen();
  // Started before the thread, since run() returns at once when there is no work. The socket
  // already listens, so url() can be used as soon as the constructor returns.
  asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
  impl_->thread = std::thread([this] { impl_->io.run(); });
}

RelayDouble::~RelayDouble() {
  impl_->io.stop();
  // The thread uses the Impl, so it must have ended before that is destroyed. Coroutines still
  // suspended are dropped with the io_context.
  impl_->thread.join();
}

std::uint16_t RelayDouble::port() const { return impl_->acceptor.local_endpoint().port(); }

std::string RelayDouble::url(std::string_view host) const {
  return "wss://" + std::string(host) + ":" + std::to_string(port()) + "/api/connections/tunnel";
}

void RelayDouble::set_misbehaviour(Misbehaviour m) {
  std::lock_guard lock(impl_->mutex);
  impl_->misbehaviour = m;
}

RelayStats RelayDouble::stats() const {
  // Returns a copy, so the caller can examine it without the lock while the relay goes on
  // counting.
  std::lock_guard lock(impl_->mutex);
  return impl_->stats;
}

bool RelayDouble::wait_for(const std::function<bool(const RelayStats&)>& done, std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // The condition is tested on a copy before the deadline is looked at, so it gets at least one
    // try even with a limit of zero.
    if (done(stats())) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace telvo::testing
