#include "presentation/hub_client/socket.h"

#include "connections/signaling/http_exchange.h"
#include "presentation/hub_client/service.h"
#include "runtime/relay/tls_client.h"
#include "runtime/relay/wss_url.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/error.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <array>
#include <utility>
#include <variant>
#include <vector>

namespace telvo::presentation::hub_client {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using boost::system::error_code;
using tcp = asio::ip::tcp;

using PlainSocket = websocket::stream<beast::tcp_stream>;
using TlsSocket = websocket::stream<asio::ssl::stream<beast::tcp_stream>>;

struct HubSocket::Impl {
  explicit Impl(asio::any_io_executor executor) : send_deadline(executor) {}
  std::shared_ptr<asio::ssl::context> context;  // outlives `tls`
  std::unique_ptr<PlainSocket> plain;
  std::unique_ptr<TlsSocket> tls;
  beast::flat_buffer buffer;
  // Set when a close frame arrived; the read that carried it ends with
  // Closed even when the transport fails afterwards.
  bool close_received = false;
  std::chrono::steady_clock::duration send_limit = kSendLimit;
  asio::steady_timer send_deadline;
  bool send_timed_out = false;

  template <typename Visit>
  auto visit(Visit&& v) {
    return plain ? v(*plain) : v(*tls);
  }
  void drop() {
    visit([](auto& ws) {
      error_code ignored;
      beast::get_lowest_layer(ws).socket().close(ignored);
      return 0;
    });
  }
};

namespace {

constexpr std::string_view kNoAnswer = "The presentation service did not answer";
constexpr std::string_view kCannotConnect = "Cannot connect to the presentation service";
constexpr std::string_view kReadFailed = "The presentation service connection failed";
constexpr std::string_view kCannotSend = "Cannot send to the presentation service";
constexpr std::string_view kSendTimedOut = "A message could not be sent within the time limit";

using Header = std::pair<std::string_view, std::string>;

struct Opening {
  relay::WssUrl url;
  std::vector<Header> headers;
};

enum class OpenFault { None, TimedOut, Refused, Other };

struct OpenOutcome {
  std::unique_ptr<HubSocket::Impl> impl;
  OpenFault fault = OpenFault::None;
  common::Error error;
};

OpenOutcome failed(OpenFault fault, common::Error error) { return {nullptr, fault, std::move(error)}; }

OpenOutcome from_code(const error_code& ec) {
  if (ec == beast::error::timeout) return failed(OpenFault::TimedOut, common::Error(std::string(kNoAnswer)));
  return failed(OpenFault::Other, common::Error(std::string(kCannotConnect), common::Error(ec.message())));
}

// The service answered the upgrade with an ordinary reply.
OpenOutcome refused(const websocket::response_type& response) {
  if (auto text = error_reply_text(response.body())) return failed(OpenFault::Refused, common::Error(std::move(*text)));
  const unsigned status = response.result_int();
  return failed(OpenFault::Refused,
                common::Error("The presentation service refused the connection (" + std::to_string(status) + " " +
                              reason_phrase(status) + ")"));
}

template <typename Ws>
void configure(Ws& ws, const std::vector<Header>& headers, bool& close_received) {
  ws.control_callback([&close_received](websocket::frame_type kind, beast::string_view) {
    if (kind == websocket::frame_type::close) close_received = true;
  });
  ws.read_message_max(kMaxIncomingMessage);
  ws.auto_fragment(false);
  ws.set_option(websocket::stream_base::decorator([headers](websocket::request_type& request) {
    for (const auto& [name, value] : headers) request.insert(name, value);
  }));
}

template <typename Ws>
asio::awaitable<OpenOutcome> upgrade(Ws& ws, const Opening& opening, bool& close_received) {
  configure(ws, opening.headers, close_received);
  websocket::response_type response;
  auto [ec] = co_await ws.async_handshake(response, opening.url.authority, opening.url.target,
                                          asio::as_tuple(asio::use_awaitable));
  if (ec == websocket::error::upgrade_declined) co_return refused(response);
  if (ec) co_return from_code(ec);
  beast::get_lowest_layer(ws).expires_never();
  co_return OpenOutcome{};
}

asio::awaitable<OpenOutcome> open(Opening opening, std::chrono::steady_clock::duration limit) {
  auto executor = co_await asio::this_coro::executor;
  tcp::resolver resolver(executor);
  auto [rec, results] = co_await resolver.async_resolve(opening.url.host, std::to_string(opening.url.port),
                                                        asio::as_tuple(asio::use_awaitable));
  if (rec) co_return from_code(rec);

  auto impl = std::make_unique<HubSocket::Impl>(executor);
  if (opening.url.secure) {
    auto context = relay::client_tls_context();
    if (!context) co_return failed(OpenFault::Other, common::Error(std::string(kCannotConnect), context.error()));
    impl->context = *context;
    impl->tls = std::make_unique<TlsSocket>(executor, *impl->context);
  } else {
    impl->plain = std::make_unique<PlainSocket>(executor);
  }
  auto outcome = co_await impl->visit([&](auto& ws) -> asio::awaitable<OpenOutcome> {
    auto& stream = beast::get_lowest_layer(ws);
    stream.expires_after(limit);
    auto [cec, peer] = co_await stream.async_connect(results, asio::as_tuple(asio::use_awaitable));
    (void)peer;
    if (cec) co_return from_code(cec);
    error_code ignored;
    stream.socket().set_option(tcp::no_delay(true), ignored);
    if constexpr (std::is_same_v<std::decay_t<decltype(ws)>, TlsSocket>) {
      if (auto prepared = relay::prepare_tls_connection(ws.next_layer().native_handle(), opening.url); !prepared) {
        co_return failed(OpenFault::Other, common::Error(std::string(kCannotConnect), prepared.error()));
      }
      auto [hec] = co_await ws.next_layer().async_handshake(asio::ssl::stream_base::client,
                                                            asio::as_tuple(asio::use_awaitable));
      if (hec) co_return from_code(hec);
    }
    co_return co_await upgrade(ws, opening, impl->close_received);
  });
  if (outcome.fault != OpenFault::None) co_return outcome;
  outcome.impl = std::move(impl);
  co_return outcome;
}

std::string message_of(const error_code& ec) { return ec.message(); }

// The stream ended without a close frame: an end of file, or TLS that ended
// without its close_notify.
bool is_end_of_stream(const error_code& ec) {
  return ec == asio::error::eof || ec == asio::ssl::error::stream_truncated || ec == beast::http::error::end_of_stream;
}

// One send, dropped with the connection when it has not completed within
// the send limit.
template <typename Ws>
asio::awaitable<error_code> write_within_limit(HubSocket::Impl& impl, Ws& ws, asio::const_buffer data) {
  impl.send_deadline.expires_after(impl.send_limit);
  impl.send_deadline.async_wait([&impl](const error_code& ec) {
    if (ec) return;  // the send completed (or the socket is gone)
    impl.send_timed_out = true;
    impl.drop();
  });
  auto [ec, n] = co_await ws.async_write(data, asio::as_tuple(asio::use_awaitable));
  (void)n;
  impl.send_deadline.cancel();
  co_return ec;
}

common::Result<void> sent(const HubSocket::Impl& impl, const error_code& ec) {
  if (!ec) return {};
  if (impl.send_timed_out) return common::fail(std::string(kCannotSend), common::Error(std::string(kSendTimedOut)));
  return common::fail(std::string(kCannotSend), common::Error(message_of(ec)));
}

}  // namespace

HubSocket::HubSocket(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HubSocket::HubSocket(HubSocket&&) noexcept = default;
HubSocket& HubSocket::operator=(HubSocket&&) noexcept = default;
HubSocket::~HubSocket() = default;

asio::awaitable<HubResult<IncomingMessage>> HubSocket::read() {
  Impl& impl = *impl_;
  impl.buffer.clear();
  ConnectionEnd end;
  auto [ec, got_text] = co_await impl.visit([&](auto& ws) -> asio::awaitable<std::pair<error_code, bool>> {
    auto [rec, n] = co_await ws.async_read(impl.buffer, asio::as_tuple(asio::use_awaitable));
    (void)n;
    if (rec && (impl.close_received || rec == websocket::error::closed)) {
      end.code = static_cast<std::uint16_t>(ws.reason().code);
      end.reason.assign(ws.reason().reason.data(), ws.reason().reason.size());
    }
    co_return std::pair{rec, ws.got_text()};
  });
  if (ec && (impl.close_received || ec == websocket::error::closed)) {
    end.kind = ConnectionEnd::Kind::Closed;
    end.error = common::Error("The presentation service closed the connection");
    co_return std::unexpected(std::move(end));
  }
  if (ec) {
    end.kind = is_end_of_stream(ec) && !impl.send_timed_out ? ConnectionEnd::Kind::Lost : ConnectionEnd::Kind::Failed;
    end.error = common::Error(std::string(kReadFailed),
                              common::Error(impl.send_timed_out ? std::string(kSendTimedOut) : message_of(ec)));
    co_return std::unexpected(std::move(end));
  }
  IncomingMessage message;
  message.text = got_text;
  const auto data = impl.buffer.cdata();
  message.data.assign(static_cast<const char*>(data.data()), data.size());
  co_return message;
}

asio::awaitable<common::Result<void>> HubSocket::send_text(std::string_view text) {
  auto ec = co_await impl_->visit([&](auto& ws) -> asio::awaitable<error_code> {
    ws.text(true);
    co_return co_await write_within_limit(*impl_, ws, asio::buffer(text.data(), text.size()));
  });
  co_return sent(*impl_, ec);
}

asio::awaitable<common::Result<void>> HubSocket::send_binary(std::span<const std::uint8_t> bytes) {
  auto ec = co_await impl_->visit([&](auto& ws) -> asio::awaitable<error_code> {
    ws.binary(true);
    co_return co_await write_within_limit(*impl_, ws, asio::buffer(bytes.data(), bytes.size()));
  });
  co_return sent(*impl_, ec);
}

asio::awaitable<void> HubSocket::close() {
  co_await impl_->visit([&](auto& ws) -> asio::awaitable<void> {
    beast::get_lowest_layer(ws).expires_after(std::chrono::seconds(2));
    auto [ec] = co_await ws.async_close(websocket::close_code::normal, asio::as_tuple(asio::use_awaitable));
    (void)ec;  // the connection is gone either way
    error_code ignored;
    beast::get_lowest_layer(ws).socket().close(ignored);
  });
}

void HubSocket::abort() { impl_->drop(); }

common::Result<std::string> hub_url(std::string_view base_url) {
  if (base_url.starts_with("https://")) return "wss://" + std::string(base_url.substr(8)) + std::string(kHubPath);
  if (base_url.starts_with("http://")) return "ws://" + std::string(base_url.substr(7)) + std::string(kHubPath);
  return common::fail("Invalid presentation service address");
}

asio::awaitable<common::Result<HubSocket>> connect_socket(signaling::PresentationCredentials credentials,
                                                          std::string presentation_id, std::string role,
                                                          std::optional<std::string> attendee_key,
                                                          SocketOptions options) {
  using namespace asio::experimental::awaitable_operators;
  auto address = hub_url(credentials.base_url);
  if (!address) co_return std::unexpected(address.error());
  if (!plain_http_allowed(credentials.base_url)) co_return common::fail("Invalid presentation service address");
  auto url = relay::parse_websocket_url(*address);
  if (!url) co_return std::unexpected(url.error());
  Opening opening{std::move(*url),
                  {{"X-Device-Token", credentials.token},
                   {"Authorization", "Bearer " + credentials.session},
                   {"X-Presentation-ID", std::move(presentation_id)},
                   {"X-Presentation-Role", std::move(role)},
                   {"X-OVRA-Client-Version", std::string(kClientVersion)},
                   {"X-OVRA-Platform", std::string(kPlatform)}}};
  if (attendee_key) opening.headers.emplace_back("X-Presentation-Key", std::move(*attendee_key));
  for (const auto& [name, value] : opening.headers) {
    if (!signaling::valid_header_value(value)) {
      co_return common::fail("Invalid value for the HTTP header " + std::string(name));
    }
  }

  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer limit(executor, options.open_limit);
  auto raced = co_await (asio::co_spawn(executor, open(std::move(opening), options.open_limit), asio::use_awaitable) ||
                         limit.async_wait(asio::use_awaitable));
  if (raced.index() == 1) co_return common::fail(std::string(kNoAnswer));
  auto outcome = std::move(std::get<0>(raced));
  if (outcome.fault != OpenFault::None) co_return std::unexpected(std::move(outcome.error));
  outcome.impl->send_limit = options.send_limit;
  co_return HubSocket(std::move(outcome.impl));
}

}  // namespace telvo::presentation::hub_client
