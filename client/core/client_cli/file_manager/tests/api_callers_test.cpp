// Who gets served by the file manager's API: connections of another local
// user are refused at accept, refusals close the connection, and a
// connection without an authorised call is closed after its first-call
// limit, so no caller can hold the server's places.
#include "client_cli/file_manager/api.h"
#include "client_cli/file_manager/peer_owner.h"
#include "client_cli/file_manager/tests/support/joined_engines.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

namespace telvo::file_browser {
namespace {

using namespace telvo::file_browser::testing;
using telvo::testing::TempDir;

// Host byte order, like the peer_address it is compared with; RawClient's constructor applies
// htonl.
constexpr std::uint32_t kOtherUsersAddress = 0x7F000002;  // 127.0.0.2

// A raw TCP client of the API, from a chosen loopback address.
class RawClient {
public:
  RawClient(std::uint16_t port, std::uint32_t from = INADDR_LOOPBACK) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(from);
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) return;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
  }
  ~RawClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  // Needed because a growing vector moves its elements. The source gives up its descriptor, or its
  // destructor would close the socket the new object uses.
  RawClient(RawClient&& other) noexcept : fd_(other.fd_), connected_(other.connected_), received_(other.received_) {
    other.fd_ = -1;
  }
  bool connected() const { return connected_; }
  int fd() const { return fd_; }
  // True only if a single send took the whole text. MSG_NOSIGNAL matters here because the server
  // may already have closed its end.
  bool send_text(const std::string& text) {
    return ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
  }
  // Reads what is there; true once the server has closed its end (the
  // bytes before it are in received()).
  bool closed_by_server(std::chrono::milliseconds limit) {
    return wait_until(
        [&] {
          pollfd p{fd_, POLLIN, 0};
          if (::poll(&p, 1, 0) <= 0) return false;
          char buffer[4096];
          const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
          // Data is stored and the check runs again, so the close is reported only after the bytes
          // before it have been drained.
          if (n > 0) {
            received_.append(buffer, static_cast<std::size_t>(n));
            return false;
          }
          // 0 is an orderly close. Errors such as ECONNRESET count as closed too, since a server
          // that closes with unread input can cause a reset; EAGAIN and EINTR just mean trying
          // again.
          return n == 0 || (errno != EAGAIN && errno != EINTR);
        },
        limit, std::chrono::milliseconds(5));
  }
  // Waits until a whole reply (headers and Content-Length bytes) is in.
  bool reply_in(std::chrono::milliseconds limit) {
    return wait_until(
        [&] {
          char buffer[4096];
          const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
          if (n > 0) received_.append(buffer, static_cast<std::size_t>(n));
          const auto end = received_.find("\r\n\r\n");
          if (end == std::string::npos) return false;
          const auto at = received_.find("Content-Length: ");
          // 16 is the length of "Content-Length: ", and stoul stops at the "\r" after the digits.
          // With the blank line found at 100 and a length of 20, the reply is complete at 124
          // bytes. Without the header the length counts as 0.
          const std::size_t length = at == std::string::npos ? 0 : std::stoul(received_.substr(at + 16));
          return received_.size() >= end + 4 + length;
        },
        limit, std::chrono::milliseconds(5));
  }
  const std::string& received() const { return received_; }
  // Call this between two requests on one connection; otherwise reply_in finds the earlier reply
  // still stored and returns at once.
  void forget_received() { received_.clear(); }

private:
  int fd_ = -1;
  bool connected_ = false;
  std::string received_;
};

// An empty token leaves the Authorization header out altogether. No "Connection: close" is sent,
// so whether the connection stays open is the server's choice, which the tests below observe.
std::string post(const std::string& host, const std::string& token, const std::string& body) {
  std::string text = "POST /api HTTP/1.1\r\nHost: " + host + "\r\nContent-Type: application/json\r\n";
  if (!token.empty()) text += "Authorization: Bearer " + token + "\r\n";
  return text + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::uint16_t port_of(const std::string& origin) {
  return static_cast<std::uint16_t>(std::stoi(origin.substr(origin.rfind(':') + 1)));
}

// Connections from 127.0.0.2 count as another user's (the test cannot
// switch users); the rest are looked up in the system's table.
ApiOptions other_user_from_second_address(std::chrono::milliseconds first_request_limit = std::chrono::seconds(5)) {
  ApiOptions options;
  options.peer_owner = [](const LoopbackPair& pair) -> std::optional<uid_t> {
    // Any uid other than the test's own will do; adding one gives such a value without a second
    // account.
    if (pair.peer_address == kOtherUsersAddress) return ::geteuid() + 1;
    return loopback_peer_owner(pair);
  };
  options.first_request_limit = first_request_limit;
  return options;
}

TEST(FileApiPeerOwner, TheSystemTableNamesThisUserAsOwnerOfAClientSocket) {
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&at), sizeof at), 0);
  // The kernel completes connections into the listen backlog, so the client below connects
  // although nothing calls accept.
  ASSERT_EQ(::listen(listener, 4), 0);
  socklen_t size = sizeof at;
  // The bind used port 0, so the port actually chosen has to be read back before the client can
  // connect.
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &size), 0);
  RawClient client(ntohs(at.sin_port));
  ASSERT_TRUE(client.connected());
  sockaddr_in mine{};
  size = sizeof mine;
  ASSERT_EQ(::getsockname(client.fd(), reinterpret_cast<sockaddr*>(&mine), &size), 0);
  // The pair is written from the server's side: the client's socket is the peer and the listener's
  // address is the local end. getsockname gives network byte order, hence ntohl and ntohs.
  const LoopbackPair pair{ntohl(mine.sin_addr.s_addr), ntohs(mine.sin_port), INADDR_LOOPBACK, ntohs(at.sin_port)};
  EXPECT_EQ(loopback_peer_owner(pair), ::geteuid());
  // Swaps the two ends and shifts one port by one, so that the pair matches no connection and no
  // owner is found.
  LoopbackPair reversed{pair.local_address, pair.local_port, pair.peer_address, static_cast<std::uint16_t>(pair.peer_port + 1)};
  EXPECT_EQ(loopback_peer_owner(reversed), std::nullopt);
  ::close(listener);
}

TEST(FileApiCallers, AFloodFromAnotherUserLeavesTheOwnersCallsAnswered) {
  TempDir host;
  TempDir local;
  JoinedEngines engines(host.path(), local.path(), other_user_from_second_address());
  const std::uint16_t port = port_of(engines.origin());
  const std::string listened = "127.0.0.1:" + std::to_string(port);
  std::vector<RawClient> flood;
  for (int i = 0; i < 70; ++i) {
    flood.emplace_back(port, kOtherUsersAddress);
    // Connecting succeeds even for a refused user, since the kernel finishes the handshake before
    // the server can look at the owner.
    ASSERT_TRUE(flood.back().connected());
    // The result is ignored on purpose: the server may have closed the connection before the
    // request is sent.
    flood.back().send_text(post(listened, "", R"({"action":"status"})"));
  }
  // Each of the other user's connections is closed without a byte of reply.
  for (auto& c : flood) {
    // This wait also collects what arrived, so received() can be judged right after it.
    ASSERT_TRUE(c.closed_by_server(std::chrono::seconds(10))) << c.received();
    EXPECT_EQ(c.received(), "");
  }
  // The owner's calls run while the 70 client sockets are still open on this side.
  for (int i = 0; i < 10; ++i) {
    HttpReply r = curl_post(engines.origin() + "/api", R"({"action":"status"})",
                            {"Authorization: Bearer " + engines.token(), "Content-Type: application/json"});
    EXPECT_EQ(r.status, 200) << i;
  }
}

TEST(FileApiCallers, EveryReplyButASuccessClosesTheConnection) {
  TempDir host;
  TempDir local;
  JoinedEngines engines(host.path(), local.path(), other_user_from_second_address());
  const std::uint16_t port = port_of(engines.origin());
  const std::string listened = "127.0.0.1:" + std::to_string(port);
  struct Case {
    std::string request;
    const char* status;
  };
  const Case cases[] = {
      {post(listened, "", R"({"action":"status"})"), "401"},
      {post(listened, std::string(64, '0'), R"({"action":"status"})"), "401"},
      {post("localhost:" + std::to_string(port), engines.token(), R"({"action":"status"})"), "401"},
      {post(listened, engines.token(), "{"), "400"},
      {post(listened, engines.token(), R"({"path":"x"})"), "422"},
  };
  for (const auto& c : cases) {
    RawClient client(port);
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.send_text(c.request));
    ASSERT_TRUE(client.closed_by_server(std::chrono::seconds(10))) << c.request;
    EXPECT_TRUE(client.received().starts_with(std::string("HTTP/1.1 ") + c.status)) << client.received();
  }
  // A served call keeps the connection for the next one.
  RawClient served(port);
  ASSERT_TRUE(served.send_text(post(listened, engines.token(), R"({"action":"status"})")));
  ASSERT_TRUE(served.reply_in(std::chrono::seconds(10)));
  EXPECT_TRUE(served.received().starts_with("HTTP/1.1 200")) << served.received();
  served.forget_received();
  // The second request goes over the same socket, so a 200 here shows that the first reply did not
  // end the connection.
  ASSERT_TRUE(served.send_text(post(listened, engines.token(), R"({"action":"status"})")));
  ASSERT_TRUE(served.reply_in(std::chrono::seconds(10)));
  EXPECT_TRUE(served.received().starts_with("HTTP/1.1 200")) << served.received();
}

TEST(FileApiCallers, AConnectionWithoutAnAuthorisedCallIsClosedAfterItsLimit) {
  TempDir host;
  TempDir local;
  // A limit of 300 ms keeps the test short, while the 10 s waits leave room for a slow machine.
  JoinedEngines engines(host.path(), local.path(), other_user_from_second_address(std::chrono::milliseconds(300)));
  const std::uint16_t port = port_of(engines.origin());
  const std::string listened = "127.0.0.1:" + std::to_string(port);
  RawClient authorised(port);
  RawClient silent(port);
  RawClient half(port);
  ASSERT_TRUE(authorised.connected() && silent.connected() && half.connected());
  // The authorised call is made first, so that it arrives before the limit can close this
  // connection.
  ASSERT_TRUE(authorised.send_text(post(listened, engines.token(), R"({"action":"status"})")));
  ASSERT_TRUE(authorised.reply_in(std::chrono::seconds(10)));
  EXPECT_TRUE(authorised.received().starts_with("HTTP/1.1 200")) << authorised.received();
  authorised.forget_received();
  // Half a request header never completes a call either.
  ASSERT_TRUE(half.send_text("POST /api HTTP/1.1\r\nHost: " + listened + "\r\n"));
  // The closing of the two idle connections serves as the clock: once both are gone the limit has
  // passed, and no sleep is needed before the last call.
  ASSERT_TRUE(silent.closed_by_server(std::chrono::seconds(10)));
  ASSERT_TRUE(half.closed_by_server(std::chrono::seconds(10)));
  EXPECT_EQ(silent.received(), "");
  // Past the limit, the connection that made an authorised call is served.
  ASSERT_TRUE(authorised.send_text(post(listened, engines.token(), R"({"action":"status"})")));
  ASSERT_TRUE(authorised.reply_in(std::chrono::seconds(10)));
  EXPECT_TRUE(authorised.received().starts_with("HTTP/1.1 200")) << authorised.received();
}

}  // namespace
}  // namespace telvo::file_browser
