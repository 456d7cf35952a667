// A stand-in for the online service's relay WebSocket
// ("wss://127.0.0.1:<port>/api/connections/tunnel"), on TLS with a
// certificate from a test authority. Each upgrade must carry X-Session-ID
// and X-Session-Role ("host" or "controller"); the two sides of a session
// are paired and every binary message of one goes to the other (messages
// that arrive before the peer are kept for it). When one side ends, the
// other is closed.
//
//   testing::TestAuthority ca;
//   ca.write_ca(dir / "ca.pem");  setenv("SSL_CERT_FILE", ...)
//   testing::RelayDouble relay(ca);
//   relay.set_misbehaviour(testing::Misbehaviour::Text);
//   ...open a tunnel to relay.url()...
//
// It runs on a thread of its own; every accessor is thread-safe.
//
// Another double can mount it: given a handler for other requests, every
// request whose path is not the tunnel's is answered by that handler (on
// the relay's thread, so it must not block), so that one origin serves
// both an HTTP API and the relay.
#pragma once

#include "service/test_authority/test_authority.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace telvo::testing {

// What the relay does to each connection upgraded while it is set.
enum class Misbehaviour {
  None,
  Text,           // a text message right after the upgrade
  Oversized,      // a binary message of 65537 bytes right after the upgrade
  Close,          // a close message right after the upgrade
  Masked,         // a masked binary frame (only clients may mask)
  Empty,          // an empty binary message, then the normal pairing
  NeverAnswer,    // TLS, but no answer to the upgrade request
  RefuseUpgrade,  // the upgrade answered with 403
  PingFlood,      // pings without end and nothing else, never paired
  PingTrickle,    // a ping every 200 ms and nothing else, never paired
};

struct UpgradeRecord {
  std::string target;
  // Header names as sent, in order, with their values.
  std::vector<std::pair<std::string, std::string>> headers;
  // The value of a header (case-insensitive name), empty when absent.
  std::string header(std::string_view name) const;
};

struct RelayStats {
  std::vector<UpgradeRecord> upgrades;
  // Sizes of the binary messages received from each role, in order.
  std::vector<std::size_t> from_host;
  std::vector<std::size_t> from_controller;
  // The bytes received from each role, joined.
  std::string host_bytes;
  std::string controller_bytes;
  int close_messages_received = 0;  // closing handshakes started by clients
  int connections_ended = 0;        // upgraded connections that are gone
  int tls_connections = 0;          // TLS handshakes completed
};

// A plain HTTP request on the relay's port that is not for the tunnel.
struct HttpCall {
  std::string method;
  std::string target;  // path and query as received
  std::vector<std::pair<std::string, std::string>> headers;  // in order
  std::string body;
};
struct HttpReply {
  int status = 200;
  std::string body;
};
using HttpHandler = std::function<HttpReply(const HttpCall&)>;

class RelayDouble {
public:
  // Serves on 127.0.0.1 with a certificate for `names`.
  explicit RelayDouble(const TestAuthority& authority,
                       std::vector<std::string> names = {"localhost", "127.0.0.1"});
  // The same, answering every request for another path with `other`.
  RelayDouble(const TestAuthority& authority, std::vector<std::string> names, HttpHandler other);
  ~RelayDouble();
  RelayDouble(const RelayDouble&) = delete;
  RelayDouble& operator=(const RelayDouble&) = delete;

  std::uint16_t port() const;
  // "wss://<host>:<port>/api/connections/tunnel".
  std::string url(std::string_view host = "127.0.0.1") const;

  void set_misbehaviour(Misbehaviour m);
  RelayStats stats() const;
  // Polls the statistics until `done` holds or `limit` passes.
  bool wait_for(const std::function<bool(const RelayStats&)>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace telvo::testing
