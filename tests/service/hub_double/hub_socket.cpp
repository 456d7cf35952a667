// The hub double's WebSocket: the upgrade checked against the state (or
// refused as scripted), then one reader and one writer per connection. The
// reader records each message and hands it to the state; the writer sends
// what the state queued for the connection, closing when told to.
#include "service/hub_double/hub_http.h"
#include "service/hub_double/hub_impl.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <string_view>
#include <vector>

namespace telvo::testing {

using namespace hub_io;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

namespace {

// Whether `key` is the canonical padded base64 text of 32 bytes, as an
// attendee's public key must be.
bool canonical_key(std::string_view key) {
  constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  if (key.size() != 44 || key[43] != '=') return false;
  for (std::size_t i = 0; i < 43; ++i) {
    const auto at = kAlphabet.find(key[i]);
    if (at == std::string_view::npos) return false;
    // 43 characters carry 258 bits: the last two must be zero.
    if (i == 42 && at % 4 != 0) return false;
  }
  return true;
}

template <typename Ws>
struct WsOutlet : Outlet {
  WsOutlet(Ws ws_in, asio::any_io_executor ex) : Outlet(ex), ws(std::move(ws_in)) {}
  void abort() override {
    boost::system::error_code ignored;
    beast::get_lowest_layer(ws).close(ignored);
    resume_reading();
  }
  Ws ws;
};

template <typename Ws>
asio::awaitable<void> write_messages(std::shared_ptr<WsOutlet<Ws>> conn) {
  for (;;) {
    while (!conn->outbox.empty() && !conn->ended) {
      HubOutgoing o = std::move(conn->outbox.front());
      conn->outbox.pop_front();
      if (!o.data.empty() || !o.close) {
        conn->ws.text(o.text);
        auto [ec, n] = co_await conn->ws.async_write(asio::buffer(o.data), asio::as_tuple(asio::use_awaitable));
        (void)n;
        if (ec) co_return;
      }
      if (o.close) {
        websocket::close_reason reason(o.close_code);
        reason.reason = o.close_reason;
        co_await conn->ws.async_close(reason, asio::as_tuple(asio::use_awaitable));
        co_return;
      }
    }
    if (conn->ended) co_return;
    conn->wake.expires_at(asio::steady_timer::time_point::max());
    co_await conn->wake.async_wait(asio::as_tuple(asio::use_awaitable));
  }
}

template <typename Ws>
asio::awaitable<void> write_loop(std::shared_ptr<WsOutlet<Ws>> conn) {
  co_await write_messages(conn);
  conn->resume_reading();
}

}  // namespace

bool belongs_to(const Outlet& outlet, const std::string& attendee) {
  return outlet.attendee == attendee && (!attendee.empty() || outlet.role == "presenter");
}

void HubDouble::Impl::flush() {
  std::vector<HubOutgoing> out;
  {
    std::lock_guard lock(ledger.mutex);
    out = ledger.state.drain();
  }
  for (auto& o : out) {
    auto it = outlets.find(o.to);
    if (it == outlets.end()) continue;
    it->second->outbox.push_back(std::move(o));
    it->second->wake.cancel();
  }
}

template <typename Stream>
asio::awaitable<void> serve_hub(HubDouble::Impl& impl, Stream stream, Request request, const HubHttpRecord& record,
                                HubMisbehaviour mode) {
  auto& ledger = impl.ledger;
  std::optional<HubUser> user;
  std::optional<HubRefusal> refusal;
  const std::string id = record.header("X-Presentation-ID").value_or("");
  const std::string role = record.header("X-Presentation-Role").value_or("");
  {
    std::lock_guard lock(ledger.mutex);
    user = ledger.caller(record);
    if (!user) {
      refusal = HubRefusal{401, "Sign in to use presentations"};
    } else {
      refusal = ledger.state.check_upgrade(*user, record.header("X-Device-Token").value_or(""), id, role);
      if (!refusal && role == "attendee" && !canonical_key(record.header("X-Presentation-Key").value_or(""))) {
        refusal = HubRefusal{400, "Invalid attendee key"};
      }
    }
  }
  if (mode == HubMisbehaviour::RefuseUpgrade || refusal) {
    HubHttpReply reply;
    if (mode == HubMisbehaviour::RefuseUpgrade) {
      std::lock_guard lock(ledger.mutex);
      reply.status = ledger.refusal_status;
      reply.body = ledger.refusal_body;
    } else {
      reply.status = refusal->status;
      reply.body = error_body(refusal->error);
    }
    co_await write_reply(stream, reply);
    co_return;
  }
  using Ws = websocket::stream<Stream>;
  auto conn = std::make_shared<WsOutlet<Ws>>(Ws(std::move(stream)), impl.io.get_executor());
  conn->ws.read_message_max(64 << 20);
  conn->ws.auto_fragment(false);
  auto [aec] = co_await conn->ws.async_accept(request, asio::as_tuple(asio::use_awaitable));
  if (aec) co_return;
  std::uint64_t id_of_conn = 0;
  {
    std::lock_guard lock(ledger.mutex);
    ++ledger.records.connections;
    id_of_conn = ledger.state.connect(*user, id, role, record.header("X-Presentation-Key").value_or(""));
  }
  conn->role = role;
  conn->attendee = role == "attendee" ? user->id : "";
  impl.outlets[id_of_conn] = conn;
  asio::co_spawn(impl.io, write_loop(conn), asio::detached);
  impl.flush();

  beast::flat_buffer buffer;
  for (;;) {
    while (conn->stalled && !conn->ended) {
      conn->stall.expires_at(asio::steady_timer::time_point::max());
      co_await conn->stall.async_wait(asio::as_tuple(asio::use_awaitable));
    }
    auto [ec, n] = co_await conn->ws.async_read(buffer, asio::as_tuple(asio::use_awaitable));
    if (ec) break;
    std::string data(static_cast<const char*>(buffer.data().data()), n);
    buffer.consume(n);
    const bool text = conn->ws.got_text();
    {
      std::lock_guard lock(ledger.mutex);
      ledger.records.received.push_back({conn->role, conn->attendee, text, data});
      if (text) {
        ledger.state.on_text(id_of_conn, data);
      } else {
        ledger.state.on_binary(id_of_conn, data);
      }
    }
    impl.flush();
  }
  conn->ended = true;
  conn->wake.cancel();
  impl.outlets.erase(id_of_conn);
  {
    std::lock_guard lock(ledger.mutex);
    ++ledger.records.connections_ended;
    ledger.state.on_close(id_of_conn);
  }
  impl.flush();
}

template asio::awaitable<void> serve_hub<tcp::socket>(HubDouble::Impl&, tcp::socket, Request, const HubHttpRecord&,
                                                      HubMisbehaviour);
template asio::awaitable<void> serve_hub<EndingTls>(HubDouble::Impl&, EndingTls, Request, const HubHttpRecord&,
                                                    HubMisbehaviour);

}  // namespace telvo::testing
