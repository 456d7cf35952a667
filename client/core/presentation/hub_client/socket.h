// The hub WebSocket of one presentation, opened as "presenter" or as
// "attendee". The address comes from the credentials' base address
// ("https://" gives "wss://", "http://" gives "ws://", then the rest and
// "/api/presentations/ws"); the opening request carries the device token,
// the session, the presentation id, the role, the program's version and
// platform and, for an attendee only, its public key. The whole opening is
// bounded (15 s); incoming messages and frames are limited to 4 MiB.
//
//   auto socket = co_await hub_client::connect_socket(credentials, id, "attendee", public_key);
//   if (!socket) co_return show(socket.error().message());
//   co_await socket->send_text(hub_client::hand_message(true));
//   auto message = co_await socket->read();
//
// A socket belongs to the caller's executor (one thread): at most one read
// and one send may be outstanding at a time. Include only in session
// sources (pulls in Asio).
#pragma once

#include "common/error.h"
#include "connections/identity/credentials.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace telvo::presentation::hub_client {

inline constexpr std::chrono::seconds kOpenLimit{15};
inline constexpr std::size_t kMaxIncomingMessage = 4194304;
inline constexpr std::string_view kHubPath = "/api/presentations/ws";

struct SocketOptions {
  // Test seam: the time limit of the whole opening.
  std::chrono::steady_clock::duration open_limit = kOpenLimit;
};

struct IncomingMessage {
  bool text = false;
  std::string data;
};

class HubSocket {
public:
  struct Impl;
  explicit HubSocket(std::unique_ptr<Impl> impl);
  HubSocket(HubSocket&&) noexcept;
  HubSocket& operator=(HubSocket&&) noexcept;
  ~HubSocket();

  // The next message. A close from the service, a message over the limit
  // or a broken connection are errors; after a close, close_reason() holds
  // the service's reason text.
  boost::asio::awaitable<common::Result<IncomingMessage>> read();
  boost::asio::awaitable<common::Result<void>> send_text(std::string_view text);
  boost::asio::awaitable<common::Result<void>> send_binary(std::span<const std::uint8_t> bytes);
  // The closing handshake, then the connection is gone; errors are dropped.
  boost::asio::awaitable<void> close();
  // Drops the connection at once, without a closing handshake.
  void abort();
  const std::string& close_reason() const;

private:
  std::unique_ptr<Impl> impl_;
};

// The hub's address for a base address; fails with "Invalid presentation
// service address" unless it begins with "https://" or "http://" exactly.
common::Result<std::string> hub_url(std::string_view base_url);

// One attempt; never retries. `attendee_key` is left out for the presenter.
boost::asio::awaitable<common::Result<HubSocket>> connect_socket(signaling::PresentationCredentials credentials,
                                                                 std::string presentation_id, std::string role,
                                                                 std::optional<std::string> attendee_key,
                                                                 SocketOptions options = {});

}  // namespace telvo::presentation::hub_client
