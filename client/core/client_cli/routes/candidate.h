// One direct candidate as the Controller tries it: TCP, TLS pinned to the
// Host's certificate, the 64 proof bytes, and the Host's answer "m".
#pragma once

#include "common/error.h"
#include "transport/tls.h"
#include "transport/tls_stream.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <memory>
#include <string_view>
#include <variant>

namespace telvo::direct {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

inline constexpr std::size_t kProofBytes = 64;
inline constexpr char kProofAccepted = 'm';
inline constexpr char kCommit = 'c';

inline constexpr std::string_view kProofFailedText = "Direct route proof failed";
inline constexpr std::string_view kProofRejectedText = "Direct route proof rejected";
inline constexpr std::string_view kCommitFailedText = "Direct route commit failed";

// A TLS stream of a direct route with the configuration whose context it
// uses (kept alive with it).
template <typename Config>
struct TlsRoute {
  std::shared_ptr<const Config> config;
  std::unique_ptr<tls::TlsStream<tcp::socket>> stream;
};
using ClientRoute = TlsRoute<tls::ClientConfig>;
using ServerRoute = TlsRoute<tls::ServerConfig>;

// The candidate gave nothing usable: try the next one.
struct NoRoute {};

// stream: the Host answered the proof (the commit is still to be written);
// NoRoute: a soft failure; Error: a hard failure that ends the route choice.
using CandidateResult = std::variant<ClientRoute, NoRoute, common::Error>;

// Tries one candidate. A connection that cannot be made, and a peer whose
// TLS handshake fails (it does not speak TLS, shows another certificate
// than the pinned one, or goes away), give NoRoute: such a peer is some
// other device, and the session's own pinned TLS still guards every route.
// A failed proof exchange with the Host is an Error. No step has a limit of
// its own: the caller bounds the whole attempt. The socket is made on the
// caller's executor; pass a strand when the runtime has several threads.
asio::awaitable<CandidateResult> connect_candidate(tcp::endpoint address, tls::ClientConfigPtr config,
                                                   std::string_view proof);

}  // namespace telvo::direct
