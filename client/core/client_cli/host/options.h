// The Host's listener runs: `run_host` serves a bound listener until an
// error or until its caller drops it; `accept_approved_controller` is the
// Host side of a launcher route (one approved Controller with attended-once,
// else like run_host).
//
//   lib::HostOptions options{.listener = std::move(acceptor), .password = "pw", ...};
//   common::Error why = co_await lib::run_host(std::move(options));
//
// Includes Asio's TCP layer; only the `host` command and the Host's own
// sources include it.
#pragma once

#include "auxiliary/files/config.h"
#include "client_cli/host/messages.h"
#include "client_cli/host/recording.h"
#include "common/error.h"
#include "transport/tls.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace telvo::lib {

struct HostEnvironment;

struct HostOptions {
  boost::asio::ip::tcp::acceptor listener;  // already bound by the caller
  files::FileTransferConfig file_transfer;
  std::optional<std::string> password;  // none: every Controller is accepted
  std::uint64_t width = 1280;           // of the synthetic screen
  std::uint64_t height = 720;
  tls::ServerConfigPtr tls;             // null: plain TCP
  bool synthetic = false;
  HostPolicy policy;
  // The machine and the neighbours the sessions use; null: the real ones.
  std::shared_ptr<const HostEnvironment> environment;
};

// Returns only with an error: the failed operation's. Without a password
// only a loopback listener is served.
boost::asio::awaitable<common::Error> run_host(HostOptions options);

// `password` is never empty here (the launcher refuses an empty one).
boost::asio::awaitable<common::Result<void>> accept_approved_controller(
    boost::asio::ip::tcp::acceptor listener, std::string password, HostPolicy policy,
    bool attended_once, tls::ServerConfigPtr tls,
    std::optional<recording::RecordingConfig> recording,
    std::shared_ptr<const HostEnvironment> environment = nullptr);

}  // namespace telvo::lib
