#include "service/hub_double/hub_double.h"

#include "service/hub_double/hub_endings.h"
#include "service/hub_double/hub_http.h"
#include "service/test_authority/test_authority.h"
#include "support/test_support.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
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
using Request = http::request<http::string_body>;

std::vector<HubCloseEnding> close_endings(bool every) {
  if (!every) return {HubCloseEnding::CloseNotify};
  return {HubCloseEnding::CloseNotify, HubCloseEnding::Fin, HubCloseEnding::Reset};
}

std::string close_ending_name(HubCloseEnding ending) {
  switch (ending) {
    case HubCloseEnding::CloseNotify: return "close_notify";
    case HubCloseEnding::Fin: return "FIN without close_notify";
    case HubCloseEnding::Reset: return "reset without close_notify";
  }
  return "?";
}

std::optional<std::string> HubHttpRecord::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (std::equal(n.begin(), n.end(), name.begin(), name.end(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        })) {
      return v;
    }
  }
  return std::nullopt;
}

namespace {

HubHttpRecord record_of(const Request& request) {
  HubHttpRecord r;
  r.method = std::string(request.method_string());
  r.target = std::string(request.target());
  for (const auto& field : request) r.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  r.body = request.body();
  return r;
}

// One hub connection's queue of messages to write; `abort` drops it.
struct Outlet {
  explicit Outlet(asio::any_io_executor ex) : wake(ex), stall(ex) {
    wake.expires_at(asio::steady_timer::time_point::max());
  }
  virtual ~Outlet() = default;
  virtual void abort() = 0;
  std::deque<HubOutgoing> outbox;
  asio::steady_timer wake;
  bool ended = false;
  std::string role;
  std::string attendee;
  // While set the connection is not read (stall_reading); `stall` wakes
  // the reader when the connection ends.
  bool stalled = false;
  asio::steady_timer stall;
  // A stalled connection that is over is read again, so that its end is
  // noticed and it leaves the table.
  void resume_reading() {
    stalled = false;
    stall.cancel();
  }
};

// Whether the connection is the attendee's, or the presenter's when
// `attendee` is empty.
bool belongs_to(const Outlet& outlet, const std::string& attendee) {
  return outlet.attendee == attendee && (!attendee.empty() || outlet.role == "presenter");
}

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

}  // namespace

struct HubDouble::Impl {
  Transport transport = Transport::Https;
  TempDir dir;
  std::filesystem::path ca_file;
  asio::ssl::context tls{asio::ssl::context::tls_server};
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::thread thread;

  mutable std::mutex mutex;  // guards everything below
  HubState state;
  HubRecords records;
  std::map<std::string, std::pair<std::string, HubUser>> users;  // token -> session, user
  std::function<std::optional<HubHttpReply>(const HubHttpRecord&)> hook;
  HubMisbehaviour misbehaviour = HubMisbehaviour::None;
  unsigned refusal_status = 403;
  std::string refusal_body;
  std::map<std::uint64_t, std::shared_ptr<Outlet>> outlets;  // io thread only
  std::atomic<HubCloseEnding> close_ending{HubCloseEnding::CloseNotify};

  // The caller, or nothing when its session does not match.
  std::optional<HubUser> caller(const HubHttpRecord& r) const {
    const std::string token = r.header("X-Device-Token").value_or("");
    const std::string authorization = r.header("Authorization").value_or("");
    auto it = users.find(token);
    if (it != users.end()) {
      if (authorization != "Bearer " + it->second.first) return std::nullopt;
      return it->second.second;
    }
    HubUser user;
    for (char c : token) {
      if (std::isalnum(static_cast<unsigned char>(c)) && user.id.size() < 16) user.id.push_back(c);
    }
    user.name = "User " + user.id;
    user.email = user.id + "@example.test";
    user.device_id = user.id;
    return user;
  }

  HubHttpReply answer(const HubHttpRecord& r) {
    std::lock_guard lock(mutex);
    if (hook) {
      if (auto scripted = hook(r)) return *scripted;
    }
    return answer_http(state, caller(r), r);
  }

  // Sends what the state queued to each connection (io thread).
  void flush() {
    std::vector<HubOutgoing> out;
    {
      std::lock_guard lock(mutex);
      out = state.drain();
    }
    for (auto& o : out) {
      auto it = outlets.find(o.to);
      if (it == outlets.end()) continue;
      it->second->outbox.push_back(std::move(o));
      it->second->wake.cancel();
    }
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      if (transport == Transport::Https) {
        asio::co_spawn(io, serve_tls(std::move(socket)), asio::detached);
      } else {
        asio::co_spawn(io, serve(tcp::socket(std::move(socket))), asio::detached);
      }
    }
  }

  asio::awaitable<void> serve_tls(tcp::socket socket) {
    EndingTls stream(std::move(socket), tls, &close_ending);
    auto [hec] = co_await stream.async_handshake(asio::ssl::stream_base::server, asio::as_tuple(asio::use_awaitable));
    if (hec) co_return;
    co_await serve(std::move(stream));
  }

  template <typename Stream>
  asio::awaitable<void> serve(Stream stream) {
    beast::flat_buffer buffer;
    Request request;
    auto [rec, n] = co_await http::async_read(stream, buffer, request, asio::as_tuple(asio::use_awaitable));
    (void)n;
    if (rec) co_return;
    HubHttpRecord record = record_of(request);
    const std::string path = record.target.substr(0, record.target.find('?'));
    const bool upgrade = path == "/api/presentations/ws" && websocket::is_upgrade(request);
    HubMisbehaviour mode;
    {
      std::lock_guard lock(mutex);
      (upgrade ? records.upgrades : records.http).push_back(record);
      mode = misbehaviour;
    }
    if (mode == HubMisbehaviour::NeverAnswer) {
      char byte;
      co_await beast::get_lowest_layer(stream).async_read_some(asio::buffer(&byte, 1),
                                                               asio::as_tuple(asio::use_awaitable));
      co_return;
    }
    if (!upgrade) {
      HubHttpReply reply = answer(record);
      co_await write_reply(stream, reply);
      co_return;
    }
    co_await hub(std::move(stream), std::move(request), record, mode);
  }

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
    error_code_ignore(stream);
  }

  // The head announces more than the body holds; then the connection ends.
  template <typename Stream>
  asio::awaitable<void> write_cut_reply(Stream& stream, const HubHttpReply& reply) {
    const std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " Reply\r\nConnection: close\r\n" +
                             "Content-Type: " + reply.content_type + "\r\nContent-Length: " +
                             std::to_string(*reply.announced_length) + "\r\n\r\n";
    const std::string bytes = head + reply.body;
    co_await asio::async_write(stream, asio::buffer(bytes), asio::as_tuple(asio::use_awaitable));
    error_code_ignore(stream);
  }

  template <typename Stream>
  static void error_code_ignore(Stream& stream) {
    boost::system::error_code ignored;
    beast::get_lowest_layer(stream).shutdown(tcp::socket::shutdown_send, ignored);
  }

  template <typename Stream>
  asio::awaitable<void> hub(Stream stream, Request request, const HubHttpRecord& record, HubMisbehaviour mode);
};

namespace {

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

template <typename Stream>
asio::awaitable<void> HubDouble::Impl::hub(Stream stream, Request request, const HubHttpRecord& record,
                                           HubMisbehaviour mode) {
  std::optional<HubUser> user;
  std::optional<HubRefusal> refusal;
  const std::string id = record.header("X-Presentation-ID").value_or("");
  const std::string role = record.header("X-Presentation-Role").value_or("");
  {
    std::lock_guard lock(mutex);
    user = caller(record);
    if (!user) {
      refusal = HubRefusal{401, "Sign in to use presentations"};
    } else {
      refusal = state.check_upgrade(*user, record.header("X-Device-Token").value_or(""), id, role);
      if (!refusal && role == "attendee" && !canonical_key(record.header("X-Presentation-Key").value_or(""))) {
        refusal = HubRefusal{400, "Invalid attendee key"};
      }
    }
  }
  if (mode == HubMisbehaviour::RefuseUpgrade || refusal) {
    HubHttpReply reply;
    if (mode == HubMisbehaviour::RefuseUpgrade) {
      std::lock_guard lock(mutex);
      reply.status = refusal_status;
      reply.body = refusal_body;
    } else {
      reply.status = refusal->status;
      reply.body = error_body(refusal->error);
    }
    co_await write_reply(stream, reply);
    co_return;
  }
  using Ws = websocket::stream<Stream>;
  auto conn = std::make_shared<WsOutlet<Ws>>(Ws(std::move(stream)), io.get_executor());
  conn->ws.read_message_max(64 << 20);
  conn->ws.auto_fragment(false);
  auto [aec] = co_await conn->ws.async_accept(request, asio::as_tuple(asio::use_awaitable));
  if (aec) co_return;
  std::uint64_t id_of_conn = 0;
  {
    std::lock_guard lock(mutex);
    ++records.connections;
    id_of_conn = state.connect(*user, id, role, record.header("X-Presentation-Key").value_or(""));
  }
  conn->role = role;
  conn->attendee = role == "attendee" ? user->id : "";
  outlets[id_of_conn] = conn;
  asio::co_spawn(io, write_loop(conn), asio::detached);
  flush();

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
      std::lock_guard lock(mutex);
      records.received.push_back({conn->role, conn->attendee, text, data});
      if (text) {
        state.on_text(id_of_conn, data);
      } else {
        state.on_binary(id_of_conn, data);
      }
    }
    flush();
  }
  conn->ended = true;
  conn->wake.cancel();
  outlets.erase(id_of_conn);
  {
    std::lock_guard lock(mutex);
    ++records.connections_ended;
    state.on_close(id_of_conn);
  }
  flush();
}

HubDouble::HubDouble(Transport transport) : impl_(std::make_shared<Impl>()) {
  impl_->transport = transport;
  TestAuthority authority;
  impl_->ca_file = impl_->dir / "hub-ca.pem";
  authority.write_ca(impl_->ca_file);
  auto issued = authority.issue({"localhost", "127.0.0.1"});
  impl_->tls.use_certificate_chain(asio::buffer(issued.cert_pem));
  impl_->tls.use_private_key(asio::buffer(issued.key_pem), asio::ssl::context::pem);
  impl_->acceptor.open(tcp::v4());
  impl_->acceptor.bind(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
  impl_->acceptor.listen();
  asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
  impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
}

HubDouble::~HubDouble() {
  impl_->io.stop();
  impl_->thread.join();
}

std::string HubDouble::base_url() const {
  return std::string(impl_->transport == Transport::Https ? "https" : "http") + "://127.0.0.1:" +
         std::to_string(impl_->acceptor.local_endpoint().port());
}

const std::filesystem::path& HubDouble::ca_file() const { return impl_->ca_file; }

void HubDouble::add_user(const std::string& token, const std::string& session, HubUser user) {
  std::lock_guard lock(impl_->mutex);
  impl_->users[token] = {session, std::move(user)};
}

HubPresentation HubDouble::create_presentation(const std::string& token, const std::string& title) {
  std::lock_guard lock(impl_->mutex);
  HubHttpRecord as_caller;
  as_caller.headers.emplace_back("X-Device-Token", token);
  auto it = impl_->users.find(token);
  if (it != impl_->users.end()) as_caller.headers.emplace_back("Authorization", "Bearer " + it->second.first);
  return impl_->state.create(*impl_->caller(as_caller), token, title);
}

void HubDouble::set_http_hook(std::function<std::optional<HubHttpReply>(const HubHttpRecord&)> hook) {
  std::lock_guard lock(impl_->mutex);
  impl_->hook = std::move(hook);
}

void HubDouble::set_misbehaviour(HubMisbehaviour m) {
  std::lock_guard lock(impl_->mutex);
  impl_->misbehaviour = m;
}

void HubDouble::set_refusal(unsigned status, std::string body) {
  std::lock_guard lock(impl_->mutex);
  impl_->refusal_status = status;
  impl_->refusal_body = std::move(body);
}

void HubDouble::send_to(const std::string& attendee, bool text, std::string data) {
  asio::post(impl_->io, [impl = impl_.get(), attendee, text, data = std::move(data)]() mutable {
    for (auto& [id, outlet] : impl->outlets) {
      if (!belongs_to(*outlet, attendee)) continue;
      outlet->outbox.push_back({id, text, std::move(data)});
      outlet->wake.cancel();
      return;
    }
  });
}

void HubDouble::drop(const std::string& attendee) {
  asio::post(impl_->io, [impl = impl_.get(), attendee] {
    for (auto& [id, outlet] : impl->outlets) {
      if (belongs_to(*outlet, attendee)) outlet->abort();
    }
  });
}

void HubDouble::close_with(const std::string& attendee, std::string reason) {
  asio::post(impl_->io, [impl = impl_.get(), attendee, reason = std::move(reason)]() mutable {
    for (auto& [id, outlet] : impl->outlets) {
      if (!belongs_to(*outlet, attendee)) continue;
      outlet->outbox.push_back({id, false, "", true, std::move(reason)});
      outlet->wake.cancel();
      return;
    }
  });
}

void HubDouble::set_close_ending(HubCloseEnding ending) { impl_->close_ending = ending; }

void HubDouble::close_with_code(const std::string& attendee, std::uint16_t code, std::string reason) {
  asio::post(impl_->io, [impl = impl_.get(), attendee, code, reason = std::move(reason)]() mutable {
    for (auto& [id, outlet] : impl->outlets) {
      if (!belongs_to(*outlet, attendee)) continue;
      HubOutgoing close{id, false, "", true, std::move(reason)};
      close.close_code = code;
      outlet->outbox.push_back(std::move(close));
      outlet->wake.cancel();
      return;
    }
  });
}

void HubDouble::stall_reading(const std::string& attendee) {
  asio::post(impl_->io, [impl = impl_.get(), attendee] {
    for (auto& [id, outlet] : impl->outlets) {
      if (belongs_to(*outlet, attendee)) outlet->stalled = true;
    }
  });
}

void HubDouble::resume_reading(const std::string& attendee) {
  asio::post(impl_->io, [impl = impl_.get(), attendee] {
    for (auto& [id, outlet] : impl->outlets) {
      if (belongs_to(*outlet, attendee)) outlet->resume_reading();
    }
  });
}

void HubDouble::drop_key_deliveries(int count) {
  std::lock_guard lock(impl_->mutex);
  impl_->state.drop_key_deliveries(count);
}

HubRecords HubDouble::records() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->records;
}

bool HubDouble::wait_for(const std::function<bool(const HubRecords&)>& done, std::chrono::milliseconds limit) const {
  return wait_until([&] { return done(records()); }, limit);
}

}  // namespace telvo::testing
