// The end of a viewer session: a user who closes the window is never told
// the connection was interrupted, even when the Host stopped reading and the
// last messages have to be given up.
#include "client_cli/controller/viewer_entry.h"

#include "client_cli/controller/tests/support/test_host.h"
#include "client_cli/viewer/tests/support/fake_window.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <gtest/gtest.h>

namespace telvo::lib {
namespace {

using boost::asio::ip::tcp;
using namespace controller_testing;

TEST(ViewerEndTest, ClosingWhileTheHostStopsReadingIsTheUsersCloseNotAnInterruption) {
  boost::asio::io_context io;
  tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  tcp::socket ours(io), host(io);
  ours.connect(acceptor.local_endpoint());
  acceptor.accept(host);

  auto window = std::make_shared<FakeWindowState>();
  ControllerOptions options;
  options.address = "127.0.0.1:1";
  options.window_factory = FakeViewerWindow::factory(window);
  options.transfer_config.receive_dir = std::filesystem::temp_directory_path();
  const SessionGrant grant{};

  common::Result<void> result = common::fail("not finished");
  bool remote_closed = true;
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        proto::Bytes buffer;
        // The Host sends its first picture and then never reads again.
        (void)co_await framed::write_message(host, proto::new_session_message(key_frame(64, 32, 10)), buffer);
        auto executor = co_await boost::asio::this_coro::executor;
        auto [sender, receiver] = common::make_channel<SessionMessage>(kOutgoingCapacity);
        SessionTask writer(executor, send_controller_messages(
                                         std::make_unique<AsyncReceiver<SessionMessage>>(executor, std::move(receiver)),
                                         ours));
        // Far more than the socket buffers hold is queued, and the user
        // closes the window.
        ClipboardMessage big;
        big.set_content(std::string(32u << 20, 'x'));
        EXPECT_EQ(sender.try_send(proto::new_session_message(std::move(big))), common::TrySend::Ok);
        {
          std::lock_guard l(window->mutex);
          window->open = false;
        }
        result = co_await run_viewer_front_end(ours, options, grant, sender, writer, remote_closed);
      },
      boost::asio::detached);
  io.run();
  EXPECT_TRUE(result.has_value()) << result.error().message();
  EXPECT_FALSE(remote_closed);
}

}  // namespace
}  // namespace telvo::lib
