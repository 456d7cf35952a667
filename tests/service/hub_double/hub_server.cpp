// The hub double's server: the listener on 127.0.0.1, the TLS handshake
// (with the double's chosen ending), and each connection's one request:
// recorded, then answered as an HTTP call or handed to the hub WebSocket.
#include "service/hub_double/hub_impl.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

namespace telvo::testing {

using namespace hub_io;
namespace beast = boost::beast;
namespace http = beast::http;

namespace {

HubHttpRecord record_of(const Request& request) {
  HubHttpRecord r;
  r.method = std::string(request.method_string());
  r.target = std::string(request.target());
  for (const auto& field : request) r.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  r.body = request.body();
  return r;
}

template <typename Stream>
void end_sending(Stream& stream) {
  boost::system::error_code ignored;
  beast::get_lowest_layer(stream).shutdown(tcp::socket::shutdown_send, ignored);
}

// The head announces more than the body holds; then the connection ends.
template <typename Stream>
asio::awaitable<void> write_cut_reply(Stream& stream, const HubHttpReply& reply) {
  const std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " Reply\r\nConnection: close\r\n" +
                           "Content-Type: " + reply.content_type + "\r\nContent-Length: " +
                           std::to_string(*reply.announced_length) + "\r\n\r\n";
  const std::string bytes = head + reply.body;
  co_await asio::async_write(stream, asio::buffer(bytes), asio::as_tuple(asio::use_awaitable));
  end_sending(stream);
}

template <typename Stream>
asio::awaitable<void> serve(HubDouble::Impl& impl, Stream stream) {
  beast::flat_buffer buffer;
  Request request;
  auto [rec, n] = co_await http::async_read(stream, buffer, request, asio::as_tuple(asio::use_awaitable));
  (void)n;
  if (rec) co_return;
  HubHttpRecord record = record_of(request);
  const std::string path = record.target.substr(0, record.target.find('?'));
  const bool upgrade = path == "/api/presentations/ws" && beast::websocket::is_upgrade(request);
  HubMisbehaviour mode;
  {
    std::lock_guard lock(impl.ledger.mutex);
    (upgrade ? impl.ledger.records.upgrades : impl.ledger.records.http).push_back(record);
    mode = impl.ledger.misbehaviour;
  }
  if (mode == HubMisbehaviour::NeverAnswer) {
    char byte;
    co_await beast::get_lowest_layer(stream).async_read_some(asio::buffer(&byte, 1),
                                                             asio::as_tuple(asio::use_awaitable));
    co_return;
  }
  if (!upgrade) {
    HubHttpReply reply = impl.ledger.answer(record);
    co_await write_reply(stream, reply);
    co_return;
  }
  co_await serve_hub(impl, std::move(stream), std::move(request), record, mode);
}

asio::awaitable<void> serve_tls(HubDouble::Impl& impl, tcp::socket socket) {
  EndingTls stream(std::move(socket), impl.tls, &impl.close_ending);
  auto [hec] = co_await stream.async_handshake(asio::ssl::stream_base::server, asio::as_tuple(asio::use_awaitable));
  if (hec) co_return;
  co_await serve(impl, std::move(stream));
}

}  // namespace

template <typename Stream>
asio::awaitable<void> write_reply(Stream& stream, const HubHttpReply& reply) {
  if (reply.announced_length) {
    co_await write_cut_reply(stream, reply);
    co_return;
  }
  http::response<http::string_body> response{static_cast<http::status>(reply.status), 11};
  response.set(http::field::connection, "close");
  if (!reply.content_type.empty()) response.set(http::field::content_type, reply.content_type);
  if (!reply.location.empty()) response.set(http::field::location, reply.location);
  response.body() = reply.body;
  response.prepare_payload();
  co_await http::async_write(stream, response, asio::as_tuple(asio::use_awaitable));
  end_sending(stream);
}

template asio::awaitable<void> write_reply<tcp::socket>(tcp::socket&, const HubHttpReply&);
template asio::awaitable<void> write_reply<EndingTls>(EndingTls&, const HubHttpReply&);

asio::awaitable<void> accept_loop(HubDouble::Impl& impl) {
  for (;;) {
    auto [ec, socket] = co_await impl.acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    if (impl.transport == HubDouble::Transport::Https) {
      asio::co_spawn(impl.io, serve_tls(impl, std::move(socket)), asio::detached);
    } else {
      asio::co_spawn(impl.io, serve(impl, tcp::socket(std::move(socket))), asio::detached);
    }
  }
}

}  // namespace telvo::testing
