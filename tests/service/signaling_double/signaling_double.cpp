#include "service/signaling_double/signaling_double.h"

#include "service/test_authority/test_authority.h"
#include "support/test_support.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <sys/socket.h>

#include <fstream>
#include <map>
#include <stdexcept>

namespace telvo::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

struct SignalingDouble::Impl {
  Transport transport = Transport::Https;
  asio::io_context io;
  std::unique_ptr<asio::ssl::context> tls;
  std::unique_ptr<tcp::acceptor> acceptor;
  std::atomic<bool> stopping{false};

  mutable std::mutex mutex;
  std::vector<SignalingCase> cases;
  std::vector<bool> used;
  HttpHandler handler;
  std::vector<RecordedRequest> requests;
  std::vector<std::string> mismatches;
  std::vector<tcp::socket*> open_sockets;  // connections still being served
  std::vector<std::thread> connections;

  void mismatch(std::string text) {
    std::lock_guard lock(mutex);
    mismatches.push_back(std::move(text));
  }

  // The case for this request, marked used; nullopt when there is none.
  std::optional<SignalingCase> take(const std::string& method, const std::string& path) {
    std::lock_guard lock(mutex);
    for (std::size_t i = 0; i < cases.size(); ++i) {
      if (!used[i] && cases[i].method == method && cases[i].path == path) {
        used[i] = true;
        return cases[i];
      }
    }
    return std::nullopt;
  }

  void check_headers(const RecordedRequest& r, const SignalingCase& c) {
    const std::string where = r.method + " " + r.target + ": ";
    std::vector<std::pair<std::string, std::string>> ours;
    for (const auto& [name, value] : r.headers) {
      std::string lower = name;
      for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      if (lower == "x-device-token" || lower.starts_with("x-ovra-") || lower == "authorization" ||
          lower == "content-type") {
        ours.emplace_back(name, value);
      }
    }
    std::vector<std::pair<std::string, std::string>> expected;
    const auto value_of = [&ours](const std::string& name) -> std::optional<std::string> {
      for (const auto& [n, v] : ours) {
        if (n == name) return v;
      }
      return std::nullopt;
    };
    expected.emplace_back("X-Device-Token", c.token.value_or(value_of("X-Device-Token").value_or("<missing>")));
    expected.emplace_back("X-OVRA-Client-Version", "0.2.5");
    expected.emplace_back("X-OVRA-Platform", "windows");
    if (c.authorization) {
      if (!c.authorization->empty()) expected.emplace_back("Authorization", *c.authorization);
    } else if (auto auth = value_of("Authorization")) {
      expected.emplace_back("Authorization", *auth);
    }
    expected.emplace_back("Content-Type", "application/json");
    if (ours != expected) {
      std::string got;
      for (const auto& [n, v] : ours) got += n + "=" + v + "; ";
      std::string want;
      for (const auto& [n, v] : expected) want += n + "=" + v + "; ";
      mismatch(where + "headers [" + got + "] expected [" + want + "]");
    }
  }

  template <typename Stream>
  void serve_stream(Stream& stream, tcp::socket& socket) {
    beast::flat_buffer buffer;
    http::request_parser<http::string_body> parser;
    parser.body_limit(1 << 20);
    beast::error_code ec;
    http::read(stream, buffer, parser, ec);
    if (ec) return;
    const auto& request = parser.get();

    RecordedRequest r;
    r.method = std::string(request.method_string());
    r.target = std::string(request.target());
    for (const auto& field : request) r.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    r.body = request.body();
    {
      std::lock_guard lock(mutex);
      requests.push_back(r);
    }
    const std::size_t q = r.target.find('?');
    const std::string path = r.target.substr(0, q);
    const std::string query = q == std::string::npos ? std::string() : r.target.substr(q + 1);

    http::response<http::string_body> response;
    response.version(11);
    response.set(http::field::connection, "close");
    response.set(http::field::content_type, "application/json");
    HttpHandler own;
    {
      std::lock_guard lock(mutex);
      own = handler;
    }
    if (own) {
      const HttpReply reply = own(HttpCall{r.method, r.target, r.headers, r.body});
      response.result(static_cast<unsigned>(reply.status));
      response.body() = reply.body;
      response.prepare_payload();
      http::write(stream, response, ec);
      return;
    }
    auto c = take(r.method, path);
    if (!c) {
      mismatch("unexpected request " + r.method + " " + r.target);
      response.result(http::status::not_found);
      response.body() = "no such case";
    } else {
      check_headers(r, *c);
      if (c->query && *c->query != query) mismatch(r.method + " " + path + ": query \"" + query + "\" expected \"" + *c->query + "\"");
      if (c->body && *c->body != r.body) mismatch(r.method + " " + path + ": body " + r.body + " expected " + *c->body);
      if (c->never_answer) {
        // Hold the connection until the client gives up (or the double stops).
        char byte;
        boost::system::error_code ignored;
        socket.read_some(asio::buffer(&byte, 1), ignored);
        return;
      }
      response.result(static_cast<unsigned>(c->status));
      response.body() = c->reply;
    }
    response.prepare_payload();
    http::write(stream, response, ec);
  }

  void serve_connection(tcp::socket socket) {
    {
      std::lock_guard lock(mutex);
      if (stopping) return;
      open_sockets.push_back(&socket);
    }
    serve_socket(socket);
    // Off the list before the socket closes, so that stopping never shuts
    // down a descriptor that has been reused.
    std::lock_guard lock(mutex);
    std::erase(open_sockets, &socket);
  }

  void serve_socket(tcp::socket& socket) {
    if (transport == Transport::Http) {
      serve_stream(socket, socket);
    } else {
      asio::ssl::stream<tcp::socket&> stream(socket, *tls);
      beast::error_code ec;
      stream.handshake(asio::ssl::stream_base::server, ec);
      if (ec) return;
      serve_stream(stream, socket);
      stream.shutdown(ec);
    }
    beast::error_code ec;
    socket.shutdown(tcp::socket::shutdown_both, ec);
  }
};

SignalingDouble::SignalingDouble(Transport transport) : impl_(std::make_shared<Impl>()) {
  impl_->transport = transport;
  const std::string base = (std::filesystem::temp_directory_path() / "telvo-signaling-double-XXXXXX").string();
  std::vector<char> name(base.begin(), base.end());
  name.push_back('\0');
  if (mkdtemp(name.data()) == nullptr) throw std::runtime_error("signaling double: mkdtemp failed");
  dir_ = name.data();

  const TestAuthority authority;
  const IssuedCertificate server = authority.issue({"127.0.0.1", "::1", "localhost"});
  ca_file_ = dir_ / "test-ca.pem";
  authority.write_ca(ca_file_);
  if (transport == Transport::Https) {
    impl_->tls = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
    impl_->tls->use_certificate_chain(asio::buffer(server.cert_pem));
    impl_->tls->use_private_key(asio::buffer(server.key_pem), asio::ssl::context::pem);
  }
  impl_->acceptor = std::make_unique<tcp::acceptor>(impl_->io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  port_ = impl_->acceptor->local_endpoint().port();
  thread_ = std::thread([this] { serve(); });
}

SignalingDouble::~SignalingDouble() {
  impl_->stopping = true;
  ::shutdown(impl_->acceptor->native_handle(), SHUT_RDWR);
  thread_.join();
  std::vector<std::thread> connections;
  {
    std::lock_guard lock(impl_->mutex);
    for (tcp::socket* socket : impl_->open_sockets) ::shutdown(socket->native_handle(), SHUT_RDWR);
    connections = std::move(impl_->connections);
  }
  for (auto& t : connections) t.join();
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

void SignalingDouble::serve() {
  while (!impl_->stopping) {
    boost::system::error_code ec;
    tcp::socket socket = impl_->acceptor->accept(ec);
    if (ec || impl_->stopping) break;
    std::lock_guard lock(impl_->mutex);
    impl_->connections.emplace_back([impl = impl_, s = std::move(socket)]() mutable { impl->serve_connection(std::move(s)); });
  }
}

std::string SignalingDouble::origin() const {
  return std::string(impl_->transport == Transport::Https ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

void SignalingDouble::set_cases(std::vector<SignalingCase> cases) {
  std::lock_guard lock(impl_->mutex);
  impl_->used.assign(cases.size(), false);
  impl_->cases = std::move(cases);
}

void SignalingDouble::set_handler(HttpHandler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->handler = std::move(handler);
}

std::vector<RecordedRequest> SignalingDouble::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

std::vector<std::string> SignalingDouble::mismatches() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->mismatches;
}

std::vector<std::string> SignalingDouble::unused_cases() const {
  std::lock_guard lock(impl_->mutex);
  std::vector<std::string> out;
  for (std::size_t i = 0; i < impl_->cases.size(); ++i) {
    if (!impl_->used[i]) out.push_back(impl_->cases[i].method + " " + impl_->cases[i].path);
  }
  return out;
}

}  // namespace telvo::testing
