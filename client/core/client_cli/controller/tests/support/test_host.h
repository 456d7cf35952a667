// An in-process Host for Controller tests: accepts one connection (plain or
// TLS) on 127.0.0.1 and runs a test's script on it while the Controller
// session runs against it.
#pragma once

#include "client_cli/controller/controller.h"
#include "proto/session.h"
#include "transport/framed.h"
#include "transport/tls.h"
#include "transport/tls_stream.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <zstd.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace telvo::lib::controller_testing {

namespace asio = boost::asio;
using asio::ip::tcp;

// One accepted connection as the Host script sees it, plain or TLS.
struct HostConn {
  std::function<asio::awaitable<bool>(const SessionMessage&)> send;
  std::function<asio::awaitable<std::optional<SessionMessage>>()> recv;
  std::function<asio::awaitable<void>(std::vector<std::uint8_t>)> send_raw;
  std::function<void()> close;
};
using Script = std::function<asio::awaitable<void>(HostConn&)>;

template <typename Stream>
HostConn connection_of(Stream& stream) {
  auto buffer = std::make_shared<proto::Bytes>();
  HostConn c;
  c.send = [&stream, buffer](const SessionMessage& m) -> asio::awaitable<bool> {
    auto written = co_await framed::write_message(stream, m, *buffer);
    co_return written.has_value();
  };
  c.recv = [&stream]() -> asio::awaitable<std::optional<SessionMessage>> {
    auto m = co_await framed::read_message(stream);
    if (!m) co_return std::nullopt;
    co_return std::move(*m);
  };
  c.send_raw = [&stream](std::vector<std::uint8_t> bytes) -> asio::awaitable<void> {
    co_await asio::async_write(stream, asio::buffer(bytes), asio::as_tuple(asio::use_awaitable));
  };
  c.close = [&stream] {
    boost::system::error_code ignored;
    stream.lowest_layer().close(ignored);
  };
  return c;
}

inline VideoPacket key_frame(std::uint32_t w, std::uint32_t h, std::uint8_t shade) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w) * h * 4, shade);
  std::string data(ZSTD_compressBound(pixels.size()), '\0');
  data.resize(ZSTD_compress(data.data(), data.size(), pixels.data(), pixels.size(), 1));
  VideoPacket p;
  p.set_codec(4);
  p.set_is_keyframe(true);
  p.set_screen_width(w);
  p.set_screen_height(h);
  auto* r = p.add_dirty_rects();
  r->set_width(w);
  r->set_height(h);
  p.set_data(std::move(data));
  p.set_uncompressed_size(static_cast<std::uint32_t>(pixels.size()));
  return p;
}

// A delta that changes nothing: valid only after a key frame.
inline VideoPacket empty_delta(std::uint32_t w, std::uint32_t h) {
  VideoPacket p;
  p.set_codec(4);
  p.set_screen_width(w);
  p.set_screen_height(h);
  return p;
}

inline SessionMessage challenge() { return proto::new_session_message(AuthChallenge{}); }

inline SessionMessage auth_result(bool ok, std::string error = {}) {
  AuthResult r;
  r.set_authenticated(ok);
  r.set_session_id("s-1");
  r.set_error_message(std::move(error));
  auto* g = r.mutable_granted_permissions();
  g->set_allow_keyboard(true);
  g->set_allow_mouse(true);
  r.set_supports_hid_keyboard(true);
  return proto::new_session_message(std::move(r));
}

// Runs one Controller session against one scripted Host connection and
// returns the session's result; the script runs to its end too.
class SessionRun {
public:
  explicit SessionRun(tls::ServerConfigPtr server = nullptr) : server_(std::move(server)) {
    acceptor_.open(tcp::v4());
    acceptor_.set_option(tcp::acceptor::reuse_address(true));
    acceptor_.bind({asio::ip::make_address("127.0.0.1"), 0});
    acceptor_.listen();
  }
  std::string address() const { return "127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()); }

  common::Result<void> run(ControllerOptions options, Script script) {
    asio::co_spawn(io_, serve(std::move(script)), asio::detached);
    common::Result<void> result = common::fail("not run");
    asio::co_spawn(io_, run_controller(std::move(options)),
                   [&](std::exception_ptr e, common::Result<void> r) {
                     result = e ? common::fail("exception") : std::move(r);
                     // A script that waits for more than the session sends
                     // must not keep the test alive.
                     acceptor_.close();
                     if (close_) close_();
                   });
    io_.run();
    return result;
  }

private:
  asio::awaitable<void> serve(Script script) {
    auto [ec, socket] = co_await acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    if (!server_) {
      HostConn c = connection_of(socket);
      close_ = c.close;
      co_await script(c);
      close_ = nullptr;
      co_return;
    }
    auto tls_stream = co_await tls::accept(*server_, std::move(socket));
    if (!tls_stream) co_return;
    HostConn c = connection_of(*tls_stream);
    close_ = c.close;
    co_await script(c);
    close_ = nullptr;
  }

  asio::io_context io_;
  tcp::acceptor acceptor_{io_};
  tls::ServerConfigPtr server_;
  std::function<void()> close_;
};

}  // namespace telvo::lib::controller_testing
