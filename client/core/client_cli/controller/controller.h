// The Controller's side of one remote session: connect to a Host endpoint,
// verify its pinned certificate, answer the password challenge, then run the
// viewer window, the remote console or the headless loop until the session
// ends.
//
//   lib::ControllerOptions options{.address = "127.0.0.1:9000", .headless = true};
//   common::Result<void> r = co_await lib::run_controller(std::move(options));
//
// run_controller runs on the process's Asio runtime (one thread); it returns
// success when the Controller ended the session (window closed, Disconnect,
// console closed, frame limit reached) and the error that ended it otherwise.
#pragma once

#include "client_cli/controller/bench.h"
#include "client_cli/viewer/window.h"
#include "common/error.h"
#include "auxiliary/files/config.h"
#include "connections/identity/device_id.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace telvo::tls {
class ClientConfig;
}

namespace telvo::lib {

struct ControllerOptions {
  // Host endpoint "host:port"; also the default label of the windows.
  std::string address;
  // Absent means an empty answer to the challenge.
  std::optional<std::string> password;
  // Present: TLS that trusts exactly this one certificate. Absent: plain TCP
  // (refused before connecting when a password would travel in the clear to
  // a non-loopback address).
  std::shared_ptr<const tls::ClientConfig> tls_config;
  files::FileTransferConfig transfer_config;
  bool headless = false;
  // Headless only: stop after this many frames.
  std::optional<std::uint64_t> max_frames;
  // Headless only: the measuring hooks (bench.h); absent: read from the
  // environment.
  std::optional<HeadlessBench> bench;
  // Run once on a blocking thread after the Host has accepted the
  // Controller; its error ends the session.
  std::move_only_function<common::Result<void>()> authenticated_hook;
  // Test seam: makes the viewer's window in place of the toolkit window
  // (title, client size of the first frame).
  std::function<common::Result<std::unique_ptr<viewer_window::ViewerWindow>>(const std::string&, viewer_window::Size)>
      window_factory;
};

boost::asio::awaitable<common::Result<void>> run_controller(ControllerOptions options);

// Blocking pieces of the `controller` command (run them on a blocking
// thread).
//
// The Host endpoint of a normalised Device ID: looked up in `resolver_path`
// when given; a nine-digit Remote ID otherwise goes to the online service;
// any other ID is looked up in data_dir/config/resolver.json. Returns the
// endpoint as "address:port" text.
common::Result<std::string> resolve_device_endpoint(
    const connections::DeviceId& device_id, const std::filesystem::path& data_dir,
    const std::optional<std::filesystem::path>& resolver_path);

// The pinned client configuration of a trusted-certificate file.
common::Result<std::shared_ptr<const tls::ClientConfig>> load_pinned_config(
    const std::filesystem::path& path);

}  // namespace telvo::lib
