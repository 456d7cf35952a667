#include "runtime/relay/wss_url.h"

#include <gtest/gtest.h>

namespace telvo::relay {
namespace {

TEST(WebSocketUrl, BothSchemesWithTheirDefaultPorts) {
  struct Case {
    const char* url;
    bool ok;
    bool secure = false;
    const char* host = "";
    std::uint16_t port = 0;
    const char* authority = "";
    const char* target = "";
  } cases[] = {
      {"wss://hub.example/api/presentations/ws", true, true, "hub.example", 443, "hub.example", "/api/presentations/ws"},
      {"ws://127.0.0.1:9000/p/api/presentations/ws", true, false, "127.0.0.1", 9000, "127.0.0.1:9000",
       "/p/api/presentations/ws"},
      {"ws://localhost", true, false, "localhost", 80, "localhost", "/"},
      {"ws://[::1]:81/x", true, false, "::1", 81, "[::1]:81", "/x"},
      {"WS://localhost/x", false},
      {"http://localhost/x", false},
      {"ws://user@localhost/x", false},
      {"ws://localhost:0/x", false},
      {"ws://local host/x", false},
  };
  for (const auto& c : cases) {
    auto url = parse_websocket_url(c.url);
    ASSERT_EQ(url.has_value(), c.ok) << c.url;
    if (!c.ok) {
      EXPECT_EQ(url.error().message(), "Invalid WebSocket URL") << c.url;
      continue;
    }
    EXPECT_EQ(url->secure, c.secure) << c.url;
    EXPECT_EQ(url->host, c.host) << c.url;
    EXPECT_EQ(url->port, c.port) << c.url;
    EXPECT_EQ(url->authority, c.authority) << c.url;
    EXPECT_EQ(url->target, c.target) << c.url;
  }
  // The relay's own parser still takes wss only.
  EXPECT_FALSE(parse_wss_url("ws://localhost/x"));
  EXPECT_EQ(parse_wss_url("wss://localhost/x")->port, 443);
}

}  // namespace
}  // namespace telvo::relay
