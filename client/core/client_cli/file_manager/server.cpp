// The HTTP side of the file manager's local API: the listener, one
// coroutine per connection, and the process-wide runtime they run on.
#include "client_cli/file_manager/actions.h"
#include "client_cli/file_manager/api.h"
#include "common/thread_name.h"
#include "runtime/files/files.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <openssl/rand.h>
#include <spdlog/spdlog.h>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <thread>

namespace telvo::file_browser {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr auto kIoLimit = std::chrono::seconds(30);
constexpr std::size_t kHeaderLimit = 16384;
// Calls that wait for the Host hold a thread each; the engine lets 32 of
// them wait at once, and status polls must still get through.
constexpr int kBlockingThreads = 40;
constexpr int kMaxConnections = 64;
constexpr auto kLingerLimit = std::chrono::seconds(2);
constexpr std::size_t kLingerBytes = 4 * kMaxRequestBytes;

// Lives as long as the process: a call that is still running when its
// session ends must find its executor and its pool.
struct ApiRuntime {
  asio::io_context io{1};
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
  asio::thread_pool blocking{kBlockingThreads};

  ApiRuntime() {
    std::thread([this] {
      common::set_current_thread_name("file-api");
      io.run();
    }).detach();
  }
};

ApiRuntime& api_runtime() {
  static ApiRuntime* runtime = new ApiRuntime();
  return *runtime;
}

// Sockets are not inherited by the programs this process starts (the file
// window above all): a child holding the listener would keep the port
// open after the session ended.
void keep_from_children(int fd) { ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC); }

using Reply = std::expected<nlohmann::json, std::string>;
using Response = http::response<http::string_body>;

std::string body_text(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Response plain_reply(http::status status, std::string text, unsigned version) {
  Response res{status, version};
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  res.body() = std::move(text);
  res.prepare_payload();
  return res;
}

Response json_reply(http::status status, const nlohmann::json& body, unsigned version, bool no_store) {
  Response res{status, version};
  res.set(http::field::content_type, "application/json");
  if (no_store) res.set(http::field::cache_control, "no-store");
  res.body() = body_text(body);
  res.prepare_payload();
  return res;
}

// The media type before its parameters, without the spaces and tabs that
// HTTP allows around it: its optional white space is exactly these two, so
// other bytes stay (unlike connections::trim_ascii) and the type does not match.
bool is_json_type(std::string_view value) {
  std::string_view type = value.substr(0, value.find(';'));
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
  while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) type.remove_prefix(1);
  return beast::iequals(type, "application/json");
}

std::optional<std::string_view> first_header(const http::fields& fields, http::field name) {
  auto it = fields.find(name);
  if (it == fields.end()) return std::nullopt;
  return std::string_view(it->value().data(), it->value().size());
}

asio::awaitable<Reply> blocking_action(std::shared_ptr<const FileApiState> state, Request request) {
  co_return run_action(*state, request);
}

asio::awaitable<Reply> run_on_pool(std::shared_ptr<const FileApiState> state, Request request) {
  auto [error, reply] = co_await asio::co_spawn(api_runtime().blocking, blocking_action(state, std::move(request)),
                                                asio::as_tuple(asio::use_awaitable));
  if (error) co_return std::unexpected(std::string(kRequestFailedText));
  co_return std::move(reply);
}

// Reads of a connection end by `deadline` until it has made an
// authorised call, by the ordinary limit afterwards.
void arm_read(beast::tcp_stream& stream, std::optional<std::chrono::steady_clock::time_point> deadline) {
  const auto ordinary = std::chrono::steady_clock::now() + kIoLimit;
  stream.expires_at(deadline ? std::min(*deadline, ordinary) : ordinary);
}

// Answers one call; sets `close` when the connection cannot go on (the
// body was left unread).
asio::awaitable<Response> handle_api(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                     http::request_parser<http::string_body>& parser,
                                     std::shared_ptr<const FileApiState> state,
                                     std::optional<std::chrono::steady_clock::time_point> deadline, bool& close) {
  const auto& req = parser.get();
  const unsigned version = req.version();
  close = true;
  if (req.target() != "/api") co_return plain_reply(http::status::not_found, "Not found", version);
  if (req.method() != http::verb::post) {
    Response res = plain_reply(http::status::method_not_allowed, "Method not allowed", version);
    res.set(http::field::allow, "POST");
    co_return res;
  }
  auto type = first_header(req, http::field::content_type);
  if (!type || !is_json_type(*type)) {
    co_return plain_reply(http::status::unsupported_media_type, "Expected request with `Content-Type: application/json`",
                          version);
  }
  if (auto length = parser.content_length(); length && *length > kMaxRequestBytes) {
    co_return plain_reply(http::status::payload_too_large, "Request body is too large", version);
  }
  parser.body_limit(kMaxRequestBytes);
  arm_read(stream, deadline);
  auto [ec, n] = co_await http::async_read(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
  (void)n;
  if (ec == http::error::body_limit) {
    co_return plain_reply(http::status::payload_too_large, "Request body is too large", version);
  }
  if (ec) co_return plain_reply(http::status::bad_request, "Unreadable request", version);
  close = !parser.get().keep_alive();
  auto request = parse_request(parser.get().body());
  if (!request) {
    const bool malformed = request.error().fault == RequestFault::Malformed;
    co_return plain_reply(malformed ? http::status::bad_request : http::status::unprocessable_entity,
                          (malformed ? "Failed to parse the request body as JSON: "
                                     : "Failed to deserialize the JSON body into the target type: ") +
                              request.error().text,
                          version);
  }
  if (!check_request(first_header(req, http::field::authorization), first_header(req, http::field::origin),
                     first_header(req, http::field::host), *state)) {
    nlohmann::json body = nlohmann::json::object();
    body["error"] = kWrongSessionText;
    co_return json_reply(http::status::unauthorized, body, version, false);
  }
  Reply reply = co_await run_on_pool(state, std::move(*request));
  if (reply) co_return json_reply(http::status::ok, *reply, version, true);
  nlohmann::json body = nlohmann::json::object();
  body["error"] = reply.error();
  co_return json_reply(http::status::ok, body, version, true);
}

asio::awaitable<void> serve_connection(tcp::socket socket, std::shared_ptr<const FileApiState> state,
                                       std::shared_ptr<std::atomic<int>> open,
                                       std::chrono::milliseconds first_request_limit) {
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  // Until its first authorised call a connection has only this long: idle
  // or refused connections cannot hold the server's places.
  std::optional<std::chrono::steady_clock::time_point> deadline =
      std::chrono::steady_clock::now() + first_request_limit;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(kHeaderLimit);
    // The body limit is applied once the route is known (handle_api): a
    // limit set now would fail an oversized call before it gets its reply.
    parser.body_limit(boost::none);
    arm_read(stream, deadline);
    auto [ec, n] = co_await http::async_read_header(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
    (void)n;
    if (ec) break;  // the peer closed, timed out or sent no HTTP
    bool close = true;
    Response res = co_await handle_api(stream, buffer, parser, state, deadline, close);
    // Only a served call keeps the connection: after a refusal or a bad
    // request the caller starts again on a new one.
    if (res.result() == http::status::ok) {
      deadline.reset();
    } else {
      close = true;
    }
    res.keep_alive(!close);
    stream.expires_after(kIoLimit);
    auto [write_error, written] = co_await http::async_write(stream, res, asio::as_tuple(asio::use_awaitable));
    (void)written;
    if (write_error || close) break;
  }
  // A reply sent before the body was read: the client may still be
  // sending. Closing at once would reset the connection and could destroy
  // the reply on its way, so the rest is read and dropped (bounded).
  boost::system::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  std::size_t drained = 0;
  std::array<char, 16384> sink;
  stream.expires_after(deadline ? std::min<std::chrono::milliseconds>(kLingerLimit, first_request_limit) : kLingerLimit);
  while (drained < kLingerBytes) {
    auto [read_error, got] = co_await stream.async_read_some(asio::buffer(sink), asio::as_tuple(asio::use_awaitable));
    if (read_error) break;
    drained += got;
  }
  stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
  open->fetch_sub(1);
}

// True when the client end of `socket` belongs to the user running this
// process; false also when that cannot be told.
bool from_this_user(const tcp::socket& socket, const PeerOwnerLookup& peer_owner) {
  boost::system::error_code ec;
  const tcp::endpoint peer = socket.remote_endpoint(ec);
  if (ec || !peer.address().is_v4()) return false;
  const tcp::endpoint local = socket.local_endpoint(ec);
  if (ec || !local.address().is_v4()) return false;
  const LoopbackPair pair{peer.address().to_v4().to_uint(), peer.port(), local.address().to_v4().to_uint(),
                          local.port()};
  const auto owner = peer_owner(pair);
  return owner && *owner == ::geteuid();
}

asio::awaitable<void> run_server(std::shared_ptr<tcp::acceptor> acceptor, std::shared_ptr<const FileApiState> state,
                                 ApiOptions options) {
  auto open = std::make_shared<std::atomic<int>>(0);
  if (!options.peer_owner) options.peer_owner = loopback_peer_owner;
  for (;;) {
    auto [ec, socket] = co_await acceptor->async_accept(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;  // stopped, or serving failed: later calls cannot connect
    keep_from_children(socket.native_handle());
    if (!from_this_user(socket, options.peer_owner)) {
      spdlog::debug("File manager API: a connection of another user refused");
      continue;  // the socket closes here
    }
    if (open->load() >= kMaxConnections) continue;  // the socket closes here
    open->fetch_add(1);
    asio::co_spawn(acceptor->get_executor(),
                   serve_connection(std::move(socket), state, open, options.first_request_limit), asio::detached);
  }
}

std::optional<std::string> new_token() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return std::nullopt;
  static constexpr char digits[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    token.push_back(digits[b >> 4]);
    token.push_back(digits[b & 0xF]);
  }
  return token;
}

}  // namespace

class ShutdownSignal {
public:
  explicit ShutdownSignal(std::shared_ptr<tcp::acceptor> acceptor) : acceptor_(std::move(acceptor)) {}
  void fire() {
    if (fired_.exchange(true)) return;
    asio::post(acceptor_->get_executor(), [acceptor = acceptor_] {
      boost::system::error_code ignored;
      acceptor->close(ignored);
    });
  }

private:
  std::atomic<bool> fired_{false};
  std::shared_ptr<tcp::acceptor> acceptor_;
};


common::Result<std::unique_ptr<FileApiServer>> start_api(std::shared_ptr<files::FileSession> files,
                                                         std::filesystem::path local_home, ApiOptions options) {
  ignore_broken_pipes();
  ApiRuntime& runtime = api_runtime();
  auto acceptor = std::make_shared<tcp::acceptor>(runtime.io);
  boost::system::error_code ec;
  const tcp::endpoint loopback(asio::ip::address_v4::loopback(), 0);
  if (acceptor->open(loopback.protocol(), ec); ec) return common::fail(ec.message());
  keep_from_children(acceptor->native_handle());
  if (acceptor->bind(loopback, ec); ec) return common::fail(ec.message());
  if (acceptor->listen(asio::socket_base::max_listen_connections, ec); ec) return common::fail(ec.message());
  const tcp::endpoint bound = acceptor->local_endpoint(ec);
  if (ec) return common::fail(ec.message());
  auto token = new_token();
  if (!token) return common::fail("The system's random source failed");

  auto state = std::make_shared<FileApiState>();
  state->token = std::move(*token);
  state->origin = "http://127.0.0.1:" + std::to_string(bound.port());
  state->local_home = std::move(local_home);
  state->files = files;

  auto server = std::make_unique<FileApiServer>();
  server->url = state->origin + "/#" + state->token;
  server->files = std::move(files);
  server->shutdown = std::make_shared<ShutdownSignal>(acceptor);
  asio::co_spawn(runtime.io, run_server(std::move(acceptor), std::move(state), std::move(options)),
                 asio::detached);
  spdlog::info("File manager API listening on 127.0.0.1:{}", bound.port());
  return server;
}

void close_file_manager(FileApiServer& server) {
  kill_file_window(server);
  if (server.files) files::close_session(*server.files);
  if (server.shutdown) server.shutdown->fire();
}

FileApiServer::~FileApiServer() { close_file_manager(*this); }

}  // namespace telvo::file_browser
