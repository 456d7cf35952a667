// Whole Host–Controller sessions over each route: the real Host session
// (synthetic screen, file engine) and the real Controller session with a
// scripted viewer window, joined through the relay double or over a direct
// route between two network namespaces. Authentication, 60 frames and a
// file each way must get through, and the viewer's Control menu names the
// route.
#include "client_cli/controller/controller.h"
#include "client_cli/host/options.h"
#include "client_cli/routes/routes.h"
#include "client_cli/routes/tests/support/netns.h"
#include "client_cli/routes/tests/support/route_peers.h"
#include "client_cli/viewer/menus.h"
#include "client_cli/viewer/tests/support/fake_window.h"
#include "runtime/relay/loopback.h"
#include "runtime/relay/tunnel.h"
#include "support/test_support.h"

#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fstream>
#include <future>

namespace telvo::direct {
namespace {

// The last line of a log, without its line feed.
std::string last_line(const std::string& log) {
  const std::string body = log.ends_with('\n') ? log.substr(0, log.size() - 1) : log;
  return body.substr(body.rfind('\n') + 1);
}

using telvo::testing::wait_until;

using lib::controller_testing::FakeViewerWindow;
using lib::controller_testing::FakeWindowState;
using relay::testing::TrustedAuthority;
using telvo::testing::read_file;
using telvo::testing::RelayDouble;
using telvo::testing::RelayStats;
using telvo::testing::write_file;
using testing::HostIdentity;
using testing::IoThread;
using testing::kProof;
using testing::NetSide;
using testing::VethNamespaces;

constexpr const char* kPassword = "correct horse";
constexpr const char* kSession = "s-e2e";

std::string pattern(std::size_t size, unsigned seed) {
  std::string out(size, '\0');
  std::uint32_t x = 0x9E3779B9u * (seed + 1);
  for (auto& c : out) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return out;
}

// The session endpoint of a session worker: one listener on 127.0.0.1 for
// the Controller session, joined to the route's stream.
asio::awaitable<void> join_route(tcp::acceptor endpoint, RouteTunnel route) {
  auto [ec, session] = co_await endpoint.async_accept(asio::as_tuple(asio::use_awaitable));
  if (ec) co_return;
  auto stream = co_await accept_route(route);
  if (!stream) co_return;
  co_await relay::copy_both_ways(session, *stream);
  abort_route(route);
}

struct Folders {
  explicit Folders(const std::filesystem::path& root) {
    host = files::default_transfer_config();
    host.receive_dir = root / "host-received";
    host.share_dir = root / "host-shared";
    std::filesystem::create_directories(*host.share_dir);
    controller = files::default_transfer_config();
    controller.receive_dir = root / "controller-received";
    upload_source = root / "notes.bin";
    write_file(upload_source, upload);
    write_file(*host.share_dir / "manual.bin", download);
  }
  files::FileTransferConfig host;
  files::FileTransferConfig controller;
  std::filesystem::path upload_source;
  const std::string upload = pattern(700000, 1);
  const std::string download = pattern(300000, 2);
};

// Runs the Host session on `listener` (on `host_io`) and the Controller
// session against `endpoint` (on `controller_io`), then checks the session
// from the viewer: picture, files both ways, the route's menu item, and a
// clean disconnect.
void run_and_check_session(IoThread& host_io, IoThread& controller_io, tcp::acceptor listener,
                           const HostIdentity& host, const std::string& endpoint, Folders& folders,
                           const std::string& expected_label) {
  lib::HostOptions options{.listener = std::move(listener),
                           .file_transfer = folders.host,
                           .password = kPassword,
                           .width = 640,
                           .height = 360,
                           .tls = host.server,
                           .synthetic = true,
                           .policy = {},
                           .environment = nullptr};
  asio::cancellation_signal stop_host;
  std::promise<void> host_ended;
  asio::post(host_io.io(), [&] {
    asio::co_spawn(host_io.io(), lib::run_host(std::move(options)),
                   asio::bind_cancellation_slot(stop_host.slot(),
                                                [&](std::exception_ptr, common::Error) { host_ended.set_value(); }));
  });
  struct StopHost {
    IoThread& io;
    asio::cancellation_signal& signal;
    std::promise<void>& ended;
    ~StopHost() {
      asio::post(io.io(), [this] { signal.emit(asio::cancellation_type::terminal); });
      ended.get_future().wait_for(std::chrono::seconds(10));
    }
  } stop{host_io, stop_host, host_ended};

  auto window = std::make_shared<FakeWindowState>();
  lib::ControllerOptions controller;
  controller.address = endpoint;
  controller.password = kPassword;
  controller.tls_config = host.client;
  controller.transfer_config = folders.controller;
  controller.window_factory = FakeViewerWindow::factory(window);
  std::promise<common::Result<void>> ended;
  asio::co_spawn(controller_io.io(), lib::run_controller(std::move(controller)),
                 [&](std::exception_ptr e, common::Result<void> r) {
                   ended.set_value(e ? common::Result<void>(common::fail("run_controller threw")) : std::move(r));
                 });
  auto result = ended.get_future();
  auto choose = [&](std::uint32_t id) {
    std::lock_guard lock(window->mutex);
    window->choices.push_back(id);
  };
  auto state = [&](auto f) {
    std::lock_guard lock(window->mutex);
    return f(*window);
  };

  // Authenticated and 60 frames on the screen.
  ASSERT_TRUE(wait_until([&] { return state([](auto& w) { return w.presents >= 60; }); }))
      << "frames: " << state([](auto& w) { return w.presents; });

  // The Control menu names the route.
  const auto label = route_label();
  ASSERT_TRUE(label.has_value());
  EXPECT_EQ(*label, expected_label);
  const bool shown = state([&](auto& w) {
    for (const auto& menu : w.control_menus) {
      for (const auto& item : menu) {
        if (item.id == lib::menu_id::kConnection && item.caption == "Connection: " + *label) return true;
      }
    }
    return false;
  });
  EXPECT_TRUE(shown) << "no Connection item in the Control menu";

  // A file to the Host.
  state([&](auto& w) { return w.file_choice = folders.upload_source, 0; });
  choose(lib::menu_id::kSendFile);
  const auto uploaded = folders.host.receive_dir / "notes.bin";
  ASSERT_TRUE(wait_until([&] {
    return std::filesystem::exists(uploaded) && std::filesystem::file_size(uploaded) == folders.upload.size();
  }));
  EXPECT_EQ(read_file(uploaded), folders.upload);

  // A file from the Host.
  const auto menus_before = state([](auto& w) { return w.files_menus.size(); });
  choose(lib::menu_id::kRefreshShared);
  ASSERT_TRUE(wait_until([&] { return state([](auto& w) { return w.files_menus.size(); }) > menus_before; }));
  choose(lib::menu_id::kDownloadBase);
  const auto downloaded = folders.controller.receive_dir / "manual.bin";
  ASSERT_TRUE(wait_until([&] {
    return std::filesystem::exists(downloaded) && std::filesystem::file_size(downloaded) == folders.download.size();
  }));
  EXPECT_EQ(read_file(downloaded), folders.download);

  choose(lib::menu_id::kDisconnect);
  ASSERT_EQ(result.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  auto outcome = result.get();
  EXPECT_TRUE(outcome.has_value()) << outcome.error().chain_text();
}

std::string client_log(const std::filesystem::path& root) {
  std::ifstream in(root / "logs" / "client.log");
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(RoutesEndToEnd, WholeSessionThroughTheRelay) {
  testing::reset_route_label();
  TrustedAuthority trust;
  RelayDouble relay_double(trust.authority);
  IoThread host_io(2);
  IoThread controller_io;
  HostIdentity host;
  Folders folders(trust.dir.path());

  // Host side: the tunnel's listener is the Host session's listener.
  auto host_tunnel = host_io.run(relay::open_tunnel({relay_double.url(), "host-token", kSession, "host"}));
  ASSERT_TRUE(host_tunnel) << host_tunnel.error().chain_text();

  // Controller side: no direct offer, so the relay.
  RouteRequest request;
  request.relay = {relay_double.url(), "controller-token", kSession, "controller"};
  request.root = trust.dir / "data";
  request.session_id = kSession;
  auto route = controller_io.run(select_route(std::move(request)));
  ASSERT_TRUE(route) << route.error().chain_text();
  ASSERT_TRUE(std::holds_alternative<relay::RelayTunnel>(*route));
  tcp::acceptor endpoint(controller_io.io(), tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const auto endpoint_text = "127.0.0.1:" + std::to_string(endpoint.local_endpoint().port());
  asio::co_spawn(controller_io.io(), join_route(std::move(endpoint), std::move(*route)), asio::detached);

  run_and_check_session(host_io, controller_io, std::move(host_tunnel->listener), host, endpoint_text, folders,
                        std::string(kRelayLabel));
  host_tunnel->bridge.abort();

  EXPECT_EQ(last_line(client_log(trust.dir / "data")), "session s-e2e: selected AWS relay");
  const RelayStats stats = relay_double.stats();
  EXPECT_GE(stats.from_host.size(), 60u);
  for (auto sizes : {stats.from_host, stats.from_controller}) {
    for (auto size : sizes) EXPECT_LE(size, relay::kOutgoingMessageBytes);
  }
}

TEST(RoutesEndToEnd, WholeSessionOverTheDirectRouteBetweenTwoNetworkNamespaces) {
  std::string why;
  auto net = VethNamespaces::create(why);
  if (!net) TELVO_SKIP_OR_FAIL(why);
  testing::reset_route_label();
  TrustedAuthority trust;
  HostIdentity host;
  Folders folders(trust.dir.path());
  const std::filesystem::path certificate = trust.dir / "host.der";
  std::ofstream(certificate, std::ios::binary)
      .write(reinterpret_cast<const char*>(host.identity.cert_der.data()),
             static_cast<std::streamsize>(host.identity.cert_der.size()));

  // Host side, in its namespace: the Host session's loopback listener, the
  // direct listener on every address, the first listener (unused here), and
  // the acceptor between them.
  std::optional<IoThread> host_io;
  std::optional<tcp::acceptor> session_listener;
  signaling::DirectOffer offer;
  relay::AbortHandle acceptor;
  {
    auto in_host = net->enter(NetSide::Host);
    host_io.emplace(2);
    session_listener.emplace(host_io->io(), tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    tcp::acceptor direct_listener(host_io->io(), tcp::endpoint(asio::ip::address_v4::any(), 0));
    tcp::acceptor first_listener(host_io->io(), tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    const auto candidate = local_ipv4(direct_listener.local_endpoint().port());
    ASSERT_TRUE(candidate.has_value());
    EXPECT_EQ(candidate->address().to_string(), VethNamespaces::kHostAddress);
    offer = {{candidate->address().to_string() + ":" + std::to_string(candidate->port())}, kProof};
    DirectAcceptorInputs inputs{std::move(direct_listener), std::move(first_listener), kProof, host.server,
                                session_listener->local_endpoint(), {}, std::nullopt};
    acceptor = spawn_direct_acceptor(asio::make_strand(host_io->io()), std::move(inputs));
  }

  // Controller side, in the other namespace.
  auto in_controller = net->enter(NetSide::Controller);
  RelayDouble relay_double(trust.authority);
  IoThread controller_io;
  RouteRequest request;
  request.relay = {relay_double.url(), "controller-token", kSession, "controller"};
  request.direct = offer;
  request.certificate_file = certificate;
  request.root = trust.dir / "data";
  request.session_id = kSession;
  auto route = controller_io.run(select_route(std::move(request)));
  ASSERT_TRUE(route) << route.error().chain_text();
  ASSERT_TRUE(std::holds_alternative<DirectTunnel>(*route));
  tcp::acceptor endpoint(controller_io.io(), tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const auto endpoint_text = "127.0.0.1:" + std::to_string(endpoint.local_endpoint().port());
  asio::co_spawn(controller_io.io(), join_route(std::move(endpoint), std::move(*route)), asio::detached);

  run_and_check_session(*host_io, controller_io, std::move(*session_listener), host, endpoint_text, folders,
                        std::string(kDirectLabel));
  acceptor.abort();
  EXPECT_EQ(last_line(client_log(trust.dir / "data")), "session s-e2e: selected direct TLS");
  EXPECT_TRUE(relay_double.stats().upgrades.empty());
  host_io.reset();
}

}  // namespace
}  // namespace telvo::direct
