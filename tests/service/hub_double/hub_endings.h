// How the hub double's side of a TLS connection ends, for tests of clients
// that must judge a connection by its close frame alone. Real servers often
// end TCP without a TLS close_notify once the closing handshake is done
// (proxies and load balancers do), with a FIN or with a reset; the double
// does the same when told to.
//
// The double's TLS streams are `EndingTls`: the WebSocket layer ends them
// through the teardown below, which does a polite TLS shutdown or, by the
// stream's setting, only ends TCP. Used by the double's own sources alone.
#pragma once

#include "service/hub_double/hub_double.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <atomic>
#include <utility>

namespace telvo::testing {

class EndingTls : public boost::asio::ssl::stream<boost::asio::ip::tcp::socket> {
public:
  using Base = boost::asio::ssl::stream<boost::asio::ip::tcp::socket>;
  EndingTls(boost::asio::ip::tcp::socket socket, boost::asio::ssl::context& context,
            const std::atomic<HubCloseEnding>* ending)
      : Base(std::move(socket), context), ending_(ending) {}
  EndingTls(EndingTls&&) = default;

  HubCloseEnding ending() const { return ending_ ? ending_->load() : HubCloseEnding::CloseNotify; }

  // Ends TCP the way ending() says, without a close_notify.
  void end_tcp() {
    boost::system::error_code ignored;
    auto& socket = next_layer();
    if (ending() == HubCloseEnding::Reset) {
      socket.set_option(boost::asio::socket_base::linger(true, 0), ignored);
    } else {
      socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
    }
    socket.close(ignored);
  }

private:
  const std::atomic<HubCloseEnding>* ending_ = nullptr;
};

// Found by the WebSocket layer for EndingTls (a better match than its own
// overloads for any TLS stream).
inline void teardown(boost::beast::role_type role, EndingTls& stream, boost::system::error_code& ec) {
  if (stream.ending() == HubCloseEnding::CloseNotify) {
    boost::beast::teardown(role, static_cast<EndingTls::Base&>(stream), ec);
    return;
  }
  stream.end_tcp();
  ec = {};
}

template <typename Handler>
void async_teardown(boost::beast::role_type role, EndingTls& stream, Handler&& handler) {
  if (stream.ending() == HubCloseEnding::CloseNotify) {
    boost::beast::async_teardown(role, static_cast<EndingTls::Base&>(stream),
                                            std::forward<Handler>(handler));
    return;
  }
  stream.end_tcp();
  boost::asio::post(stream.get_executor(),
                    boost::beast::bind_front_handler(std::forward<Handler>(handler), boost::system::error_code{}));
}

}  // namespace telvo::testing
