// The Host's direct acceptor: waits for whichever route delivers first, a
// verified direct candidate or the first byte on the first session
// listener (the relay tunnel's, or the bind address's), then carries it to
// the Host session's loopback listener.
//
// A candidate is verified by its handshake: TLS with the Host's identity,
// the 64 proof bytes compared in constant time, the answer "m", the commit
// "c". Every failure is silent: the connection is closed and nothing is
// said on the wire.
#pragma once

#include "client_cli/routes/candidate.h"
#include "runtime/relay/abort_handle.h"
#include "runtime/relay/loopback.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace telvo::direct {

struct AcceptorLimits {
  // The whole wait for a route, from the acceptor's start.
  std::chrono::steady_clock::duration route = std::chrono::seconds(60);
  // One candidate, from its accept to the commit byte.
  std::chrono::steady_clock::duration candidate = std::chrono::seconds(5);
  // A candidate's TLS handshake, within the candidate's limit. Until it
  // completes the connection holds no verification slot.
  std::chrono::steady_clock::duration handshake = std::chrono::seconds(1);
  // Candidate connections accepted in the acceptor's life.
  int accepts = 32;
  // Verifications running at once: candidates past their TLS handshake.
  int verifying = 8;
  // Connections in their TLS handshake at once, in all and from one source
  // address; a connection past the second limit is closed when accepted.
  int handshaking = 16;
  int handshaking_per_source = 4;
};

struct DirectAcceptorInputs {
  tcp::acceptor direct_listener;
  tcp::acceptor first_listener;
  std::string proof;
  tls::ServerConfigPtr server_config;
  tcp::endpoint session_address;  // the Host session's loopback listener
  AcceptorLimits limits;
  // The socket the acceptor connects to the session listener from, bound
  // by the caller (relay::bind_loopback_socket) when it wants to know the
  // port and accept exactly that peer; absent, the acceptor binds its own.
  std::optional<relay::OwnSocket> session_socket;
};

// Whichever route came first: the first listener's connection with the one
// byte already read from it, or a committed candidate.
struct FirstListenerRoute {
  tcp::socket socket;
  char first_byte;
};
using WinningRoute = std::variant<FirstListenerRoute, ServerRoute>;

// Whether `received` is the expected proof: runs over all 64 bytes whatever
// they hold, without branching on them; equal only when `expected` is
// exactly 64 bytes long.
bool proof_matches(std::span<const char, kProofBytes> received, std::string_view expected);

// One candidate connection: the TLS stream after the commit, or nothing.
// Never says why.
asio::awaitable<std::optional<ServerRoute>> verify_candidate(tcp::socket socket, tls::ServerConfigPtr config,
                                                             std::string proof,
                                                             std::chrono::steady_clock::duration limit);

// The candidate loop: the first verified and committed stream, or the
// listener's accept error. Stays pending while it has nothing to return.
asio::awaitable<std::expected<ServerRoute, boost::system::error_code>> accept_candidates(
    tcp::acceptor& listener, tls::ServerConfigPtr config, std::string proof, AcceptorLimits limits);

// The race of the two listeners; an error when the direct listener's accept
// failed.
asio::awaitable<std::expected<WinningRoute, boost::system::error_code>> first_route(DirectAcceptorInputs& inputs);

// The acceptor task; reports nothing. Its end closes both listeners.
asio::awaitable<void> serve_direct(DirectAcceptorInputs inputs);

// Spawns serve_direct on `executor` (a strand on a runtime of several
// threads) and returns its abort handle.
relay::AbortHandle spawn_direct_acceptor(asio::any_io_executor executor, DirectAcceptorInputs inputs);

}  // namespace telvo::direct
