// The Host's writer on the connection's executor: file messages leave in their own
// order and never wait behind a frame that was queued before them; frames
// keep their order among themselves.
#include "client_cli/host/session.h"
#include "proto/session.h"
#include "transport/framed.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_future.hpp>

#include <array>
#include <string>
#include <thread>
#include <vector>

namespace telvo::lib {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

SessionMessage ack(std::uint32_t index) {
  FileTransferMessage message;
  message.set_transfer_id("file-0123456789abcdef0123456789abcdef");
  message.mutable_file_ack()->set_chunk_index(index);
  message.mutable_file_ack()->set_success(true);
  return proto::new_session_message(std::move(message));
}

SessionMessage frame(const std::string& data) {
  VideoPacket packet;
  packet.set_data(data);
  return proto::new_session_message(std::move(packet));
}

// "ack N" or "frame DATA" for each frame read until the writer closes the
// connection.
std::vector<std::string> read_all(tcp::socket& socket) {
  std::vector<std::string> seen;
  for (;;) {
    std::array<std::uint8_t, 4> header{};
    boost::system::error_code ec;
    asio::read(socket, asio::buffer(header), ec);
    if (ec) return seen;
    proto::Bytes body(framed::detail::parse_header(header));
    asio::read(socket, asio::buffer(body), ec);
    if (ec) return seen;
    auto message = framed::detail::decode_body(body);
    if (!message) {
      seen.push_back("undecodable");
    } else if (message->has_video_packet()) {
      seen.push_back("frame " + message->video_packet().data());
    } else if (message->file_transfer_message().has_file_ack()) {
      seen.push_back("ack " + std::to_string(message->file_transfer_message().file_ack().chunk_index()));
    } else {
      seen.push_back("other");
    }
  }
}

TEST(HostWriter, FileMessagesLeaveInOrderAndBeforeAFrameQueuedEarlier) {
  asio::io_context test_io;
  tcp::acceptor acceptor(test_io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  asio::io_context writer_io;
  auto socket = std::make_shared<TcpSocket>(writer_io);
  socket->connect(acceptor.local_endpoint());
  tcp::socket peer = acceptor.accept();
  HostStream stream(socket);

  // Everything is queued before the writer starts, a frame first: what it
  // finds waiting decides the order, not the timing of the senders.
  auto [sender, receiver] = common::make_channel<SessionMessage>(16);
  for (auto message : {frame("one"), ack(0), ack(1), ack(2), frame("two"), ack(3)}) {
    ASSERT_EQ(sender.try_send(std::move(message)), common::TrySend::Ok);
  }
  sender.reset();

  auto shared = std::make_shared<SessionShared>();
  std::vector<std::uint8_t> buffer;
  auto written = asio::co_spawn(writer_io,
                                write_session_messages(stream, buffer, std::move(receiver), shared), asio::use_future);
  std::thread writer_thread([&writer_io] { writer_io.run(); });
  const auto seen = read_all(peer);
  writer_thread.join();
  written.get();
  EXPECT_EQ(seen, (std::vector<std::string>{"ack 0", "ack 1", "ack 2", "frame one", "ack 3", "frame two"}));
}

}  // namespace
}  // namespace telvo::lib
