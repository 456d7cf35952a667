// The hub WebSocket of one presentation, opened as "presenter" or as
// "attendee". The address comes from the credentials' base address
// ("https://" gives "wss://", "http://" gives "ws://", then the rest and
// "/api/presentations/ws"); the opening request carries the device token,
// the session, the presentation id, the role, the program's version and
// platform and, for an attendee only, its public key. The whole opening is
// bounded (15 s); incoming messages and frames are limited to 4 MiB; a
// message that cannot be sent within its time limit ends the connection.
//
//   auto socket = co_await hub_client::connect_socket(credentials, id, "attendee", public_key);
//   if (!socket) co_return show(socket.error().message());
//   co_await socket->send_text(hub_client::hand_message(true));
//   auto message = co_await socket->read();
//   if (!message && message.error().kind == hub_client::ConnectionEnd::Kind::Closed) ...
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
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace telvo::presentation::hub_client {

inline constexpr std::chrono::seconds kOpenLimit{15};
// A message that has not gone out after this long will not go out: the
// link is dead even though no reset came.
inline constexpr std::chrono::seconds kSendLimit{10};
inline constexpr std::size_t kMaxIncomingMessage = 4194304;
inline constexpr std::string_view kHubPath = "/api/presentations/ws";

struct SocketOptions {
  // Test seam: the time limit of the whole opening.
  std::chrono::steady_clock::duration open_limit = kOpenLimit;
  // Test seam: the time limit of each send.
  std::chrono::steady_clock::duration send_limit = kSendLimit;
};

// How a hub connection ended. Callers decide on `kind`; `error` says it in
// words for people.
struct ConnectionEnd {
  enum class Kind {
    Closed,  // the service sent a close frame: `code` and `reason` are its
    Lost,    // the stream ended without a close frame
    Failed,  // reading failed (a reset, a size limit, a send that timed out)
  };
  Kind kind = Kind::Failed;
  std::uint16_t code = 0;  // of a close frame; 0 when it carried none
  std::string reason;
  common::Error error;
};

template <typename T>
using HubResult = std::expected<T, ConnectionEnd>;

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

  // The next message, or how the connection ended. A close frame from the
  // service is the end whatever the transport does after it (a server may
  // end TCP without a TLS close_notify once the closing handshake is done).
  boost::asio::awaitable<HubResult<IncomingMessage>> read();
  // A send that does not complete within the send limit drops the
  // connection; the read in progress then ends as Failed.
  boost::asio::awaitable<common::Result<void>> send_text(std::string_view text);
  boost::asio::awaitable<common::Result<void>> send_binary(std::span<const std::uint8_t> bytes);
  // The closing handshake, then the connection is gone; errors are dropped.
  boost::asio::awaitable<void> close();
  // Drops the connection at once, without a closing handshake.
  void abort();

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
