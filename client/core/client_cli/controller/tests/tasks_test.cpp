// The session's writer task: it writes every queued message in order, and
// the end of a session never waits for it without limit.
#include "client_cli/controller/tasks.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <gtest/gtest.h>

#include <chrono>

namespace telvo::lib {
namespace {

using boost::asio::ip::tcp;

struct SocketPair {
  boost::asio::io_context& io;
  tcp::socket ours{io};
  tcp::socket peer{io};
  explicit SocketPair(boost::asio::io_context& context) : io(context) {
    tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    ours.connect(acceptor.local_endpoint());
    acceptor.accept(peer);
  }
};

SessionMessage clipboard_of(std::size_t bytes) {
  ClipboardMessage c;
  c.set_content(std::string(bytes, 'x'));
  return proto::new_session_message(std::move(c));
}

TEST(SessionWriterTest, WritesEveryQueuedMessageInOrderBeforeItEnds) {
  boost::asio::io_context io;
  SocketPair sockets(io);
  auto [sender, receiver] = common::make_channel<SessionMessage>(kOutgoingCapacity);
  for (int i = 1; i <= 3; ++i) {
    SessionMessage m = clipboard_of(10);
    m.set_sequence(static_cast<std::uint64_t>(i));
    ASSERT_EQ(sender.try_send(std::move(m)), common::TrySend::Ok);
  }
  std::vector<std::uint64_t> read;
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        auto executor = co_await boost::asio::this_coro::executor;
        SessionTask writer(executor, send_controller_messages(
                                         std::make_unique<AsyncReceiver<SessionMessage>>(executor, std::move(receiver)),
                                         sockets.ours));
        co_await finish_writer(sender, writer, sockets.ours);
        EXPECT_TRUE(writer.finished());
        sockets.ours.close();
        while (auto m = co_await framed::read_message(sockets.peer)) read.push_back(m->sequence());
      },
      boost::asio::detached);
  io.run();
  EXPECT_EQ(read, (std::vector<std::uint64_t>{1, 2, 3}));
}

TEST(SessionWriterTest, HostThatStopsReadingCannotHangTheEnd) {
  boost::asio::io_context io;
  SocketPair sockets(io);  // the peer never reads
  auto [sender, receiver] = common::make_channel<SessionMessage>(kOutgoingCapacity);
  // Far more than the socket buffers hold.
  ASSERT_EQ(sender.try_send(clipboard_of(32u << 20)), common::TrySend::Ok);
  std::chrono::steady_clock::duration took{};
  bool finished = false;
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        auto executor = co_await boost::asio::this_coro::executor;
        SessionTask writer(executor, send_controller_messages(
                                         std::make_unique<AsyncReceiver<SessionMessage>>(executor, std::move(receiver)),
                                         sockets.ours));
        const auto start = std::chrono::steady_clock::now();
        co_await finish_writer(sender, writer, sockets.ours);
        took = std::chrono::steady_clock::now() - start;
        finished = writer.finished();
      },
      boost::asio::detached);
  io.run();
  EXPECT_TRUE(finished);
  EXPECT_GE(took, kWriterDrainLimit);
  EXPECT_LT(took, kWriterDrainLimit + std::chrono::seconds(2));
}

TEST(StepLimitTest, AStepThatRunsOutFailsWithItsLabel) {
  boost::asio::io_context io;
  common::Result<int> slow = 0, quick = 0;
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        auto never = []() -> boost::asio::awaitable<common::Result<int>> {
          boost::asio::steady_timer t(co_await boost::asio::this_coro::executor, std::chrono::seconds(30));
          co_await t.async_wait(boost::asio::use_awaitable);
          co_return 1;
        };
        auto at_once = []() -> boost::asio::awaitable<common::Result<int>> { co_return 7; };
        slow = co_await with_limit("Waiting for host authentication", std::chrono::milliseconds(30), never());
        quick = co_await with_limit("Connecting to host", std::chrono::seconds(5), at_once());
      },
      boost::asio::detached);
  const auto start = std::chrono::steady_clock::now();
  io.run();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  ASSERT_FALSE(slow.has_value());
  EXPECT_EQ(slow.error().message(), "Waiting for host authentication timed out");
  ASSERT_TRUE(quick.has_value());
  EXPECT_EQ(*quick, 7);
}

TEST(RunBlockingTest, ResultsAndExceptionsComeBackAsValues) {
  boost::asio::io_context io;
  common::Result<int> value = 0, thrown = 0;
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        value = co_await run_blocking<int>([]() -> common::Result<int> { return 42; });
        thrown = co_await run_blocking<int>([]() -> common::Result<int> { throw std::runtime_error("boom"); });
      },
      boost::asio::detached);
  io.run();
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(*value, 42);
  ASSERT_FALSE(thrown.has_value());
  EXPECT_EQ(thrown.error().message(), "Blocking task failed: boom");
}

}  // namespace
}  // namespace telvo::lib
