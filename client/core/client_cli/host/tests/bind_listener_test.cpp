// Binding the Host's listener on the --bind text.
#include "client_cli/host/bind_listener.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

namespace telvo::main {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// The bound port, or the error text (an acceptor cannot travel through
// co_spawn's completion, which needs a default-constructible result).
asio::awaitable<std::expected<unsigned short, std::string>> bound_port(std::string text) {
  auto listener = co_await bind_listener(text);
  if (!listener) co_return std::unexpected(listener.error().message());
  co_return listener->local_endpoint().port();
}

std::expected<unsigned short, std::string> bind_on(asio::io_context& io, std::string text) {
  auto future = asio::co_spawn(io, bound_port(text), asio::use_future);
  io.restart();
  io.run();
  return future.get();
}

TEST(CliBindListener, BindsLiteralAndNamedAddresses) {
  asio::io_context io;
  for (const char* text : {"127.0.0.1:0", "localhost:0", "[::1]:0", "0.0.0.0:0"}) {
    auto listener = bind_on(io, text);
    if (std::string(text) == "[::1]:0" && !listener) continue;  // no IPv6 loopback here
    ASSERT_TRUE(listener) << text << ": " << listener.error();
    EXPECT_NE(*listener, 0) << text;
  }
}

TEST(CliBindListener, RefusesMalformedTexts) {
  asio::io_context io;
  for (const char* text : {"127.0.0.1", "127.0.0.1:", ":9000", "127.0.0.1:65536", "127.0.0.1:x",
                           "::1:9000", "[]:9000", "127.0.0.1:-1"}) {
    auto listener = bind_on(io, text);
    ASSERT_FALSE(listener) << text;
    EXPECT_EQ(listener.error(), "invalid socket address") << text;
  }
}

TEST(CliBindListener, BusyPortGivesTheSystemError) {
  asio::io_context io;
  tcp::acceptor taken(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const auto port = taken.local_endpoint().port();
  auto listener = bind_on(io, "127.0.0.1:" + std::to_string(port));
  ASSERT_FALSE(listener);
  EXPECT_EQ(listener.error(), "Address already in use");
}

TEST(CliBindListener, UnresolvableHostFails) {
  asio::io_context io;
  auto listener = bind_on(io, "999.1.1.1:9000");
  ASSERT_FALSE(listener);
  EXPECT_FALSE(listener.error().empty());
}

}  // namespace
}  // namespace telvo::main
