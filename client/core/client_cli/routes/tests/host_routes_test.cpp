// How the Host announces the address it listens on.
#include "client_cli/routes/host_routes.h"
#include "connections/signaling/direct_offer.h"

#include <gtest/gtest.h>

namespace telvo::launcher {
namespace {

using boost::asio::ip::make_address;
using tcp = boost::asio::ip::tcp;

TEST(HostingAddress, IPv6InBracketsIPv4AsItIsAndBothReadBack) {
  const std::vector<std::pair<tcp::endpoint, std::string>> cases = {
      {{make_address("127.0.0.1"), 9000}, "127.0.0.1:9000"},
      {{make_address("0.0.0.0"), 7070}, "0.0.0.0:7070"},
      {{make_address("::1"), 37189}, "[::1]:37189"},
      {{make_address("fe80::1"), 1}, "[fe80::1]:1"},
  };
  for (const auto& [endpoint, text] : cases) {
    EXPECT_EQ(socket_address_text(endpoint), text);
    auto parsed = signaling::parse_socket_address(text);
    ASSERT_TRUE(parsed) << text;
    EXPECT_EQ(parsed->port(), endpoint.port()) << text;
    EXPECT_EQ(parsed->text(), text);
  }
}

}  // namespace
}  // namespace telvo::launcher
