// The reader and the end of a viewer session: the Host's file messages reach
// the file engine as they arrive, not at the next viewer step; a user who
// closes the window is never told the connection was interrupted, even when
// the Host stopped reading and the last messages have to be given up.
#include "client_cli/controller/viewer_entry.h"

#include "client_cli/controller/tests/support/test_host.h"
#include "client_cli/viewer/tests/support/fake_window.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>

#include <thread>

#include <gtest/gtest.h>

namespace telvo::lib {
namespace {

using boost::asio::ip::tcp;
using namespace controller_testing;

// A transfer moves one chunk per acknowledgement; one that waited in the
// viewer's message channel for the next step would move a chunk a step.
TEST(ViewerReaderTest, HandsFileMessagesToTheEngineAsTheyArrive) {
  boost::asio::io_context io;
  tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  tcp::socket ours(io), host(io);
  ours.connect(acceptor.local_endpoint());
  acceptor.accept(host);

  auto [engine_tx, engine_rx] = common::make_channel<SessionMessage>(16);
  auto engine = files::start_file_session(files::default_transfer_config(), std::move(engine_tx), false);
  ASSERT_TRUE(engine.has_value()) << engine.error().message();
  auto files = std::make_shared<files::FileSession>(std::move(*engine));

  auto [frame_tx, frame_rx] = common::make_channel<VideoPacket>(kFrameChannelCapacity);
  auto [message_tx, message_rx] = common::make_channel<SessionMessage>(kMessageChannelCapacity);
  auto flags = std::make_shared<ReaderFlags>();
  boost::asio::co_spawn(io, read_host_messages(ours, flags, std::move(frame_tx), std::move(message_tx), files),
                        boost::asio::detached);
  FileTransferMessage request;
  request.set_transfer_id("list-1");
  request.mutable_file_list_request();
  proto::Bytes buffer;
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        (void)co_await framed::write_message(host, proto::new_session_message(std::move(request)), buffer);
      },
      boost::asio::detached);
  std::thread runner([&] { io.run(); });
  // No viewer step runs here: the engine's answer can only come from the
  // reader handing the request over.
  auto answer = engine_rx.recv_for(std::chrono::seconds(20));
  boost::asio::post(io, [&] { host.close(); });
  runner.join();
  ASSERT_TRUE(answer.has_value()) << "the file engine never saw the Host's request";
  EXPECT_TRUE(answer->has_file_transfer_message());
  EXPECT_EQ(answer->file_transfer_message().transfer_id(), "list-1");
  EXPECT_TRUE(answer->file_transfer_message().has_file_list_response());
  EXPECT_TRUE(flags->remote_closed);
  EXPECT_EQ(message_rx.size(), 0u);
  files::close_session(*files);
}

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
