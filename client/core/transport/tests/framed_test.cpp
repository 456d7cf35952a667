// Session frames: the exact bytes written, the size limit on both sides,
// truncation, bad bodies and the error texts.
#include "transport/framed.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/stream.hpp>

#include "transport/tests/support/run_awaitable.h"
#include "transport/tests/support/scripted_stream.h"

namespace telvo::framed {
namespace {

namespace asio = boost::asio;
using testing::run_awaitable;
using testing::ScriptedStream;
using Kind = TransportError::Kind;

// Every Asio stream type the program uses instantiates the operations.
[[maybe_unused]] auto* const tls_read = &read_message<asio::ssl::stream<asio::ip::tcp::socket>>;
[[maybe_unused]] auto* const tls_write = &write_message<asio::ssl::stream<asio::ip::tcp::socket>>;
[[maybe_unused]] auto* const tls_write_frame = &write_frame<asio::ssl::stream<asio::ip::tcp::socket>>;

// The smallest message with a payload used here. Its body is 7 bytes, so its frame is 11, which
// the tests below spell out byte by byte.
SessionMessage disconnect() {
  ControlMessage command;
  command.set_command(proto::to_wire(proto::ControlCommand::DisconnectSession));
  return proto::new_session_message(command);
}

// A message whose body is `length` bytes (at least 11): a VideoPacket whose
// data fills the rest.
SessionMessage body_of_length(std::size_t length) {
  VideoPacket packet;
  // The subtraction is unsigned, so a length under 11 would wrap to a huge size. The 11 bytes of
  // overhead are checked at the largest frame size by LargestFrameIsWrittenAndRead.
  packet.mutable_data()->assign(length - 11, 'v');
  SessionMessage message;
  *message.mutable_video_packet() = std::move(packet);
  return message;
}

proto::Bytes bytes(std::initializer_list<int> values) {
  proto::Bytes out;
  for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
  return out;
}

// Gives each test a fresh io_context and one encode buffer that its writes share. The helpers run
// the context until it has no work left and then restart it, so a test can call them repeatedly.
// Streams hold an executor of `context` and are locals of the test body, so they are gone before
// it is destroyed.
class Framed : public ::testing::Test {
protected:
  std::expected<void, TransportError> write(ScriptedStream& stream, const SessionMessage& message) {
    return run_awaitable(context, write_message(stream, message, buffer));
  }
  std::expected<SessionMessage, TransportError> read(ScriptedStream& stream) {
    return run_awaitable(context, read_message(stream));
  }

  asio::io_context context;
  proto::Bytes buffer;
};

TEST(TransportErrorText, DisplayAndDebugForms) {
  // One byte more than kMaxFrameLength, the first length that is refused.
  const TransportError too_large = TransportError::message_too_large(67108865);
  EXPECT_EQ(too_large.display(), "Message exceeded maximum length (67108865 bytes)");
  EXPECT_EQ(too_large.debug(), "MessageTooLarge(67108865)");
  EXPECT_EQ(TransportError::connection_closed().display(), "Connection closed");
  EXPECT_EQ(TransportError::connection_closed().debug(), "ConnectionClosed");
  const auto io = TransportError::io(std::make_error_code(std::errc::broken_pipe), "Broken pipe");
  EXPECT_EQ(io.display(), "I/O error: Broken pipe");
  EXPECT_EQ(io.debug(), "Io(Broken pipe)");
  const auto decode = TransportError::decode(proto::DecodeError("invalid varint"));
  EXPECT_EQ(decode.display(), "Protobuf decode error: failed to decode Protobuf message: invalid varint");
  EXPECT_EQ(TransportError::encode("no room").display(), "Protobuf encode error: no room");
  EXPECT_EQ(too_large.to_error().message(), too_large.display());
}

TEST_F(Framed, WritesHeaderAndBodyAsTwoWritesThenOneFlush) {
  ScriptedStream stream(context.get_executor());
  ASSERT_TRUE(write(stream, disconnect()).has_value());
  EXPECT_EQ(stream.written, bytes({0, 0, 0, 7, 0x08, 0x07, 0x82, 0x01, 0x02, 0x08, 0x07}));
  // The flush appears because ScriptedStream has an async_flush and so meets the Flushable
  // concept; on a stream without one that step is not compiled in.
  EXPECT_EQ(stream.operations, (std::vector<std::string>{"write 4", "write 7", "flush"}));
}

// The one-write form puts exactly the bytes of the two-write form on the
// stream, header and body in a single write, then the flush.
TEST_F(Framed, WriteFrameSendsTheSameBytesInOneWrite) {
  struct Case {
    const char* name;
    SessionMessage message;
  };
  // The cases cover a small body, no body at all, and a body too large for one 64 KiB write, where
  // even the one-write form needs a second operation.
  const Case cases[] = {
      {"command", disconnect()},
      {"empty", SessionMessage{}},
      {"chunk sized", body_of_length(65536 + 100)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Streams that take any write whole, so that each write shows as one.
    ScriptedStream two(context.get_executor());
    two.write_chunk = std::numeric_limits<std::size_t>::max();
    ASSERT_TRUE(write(two, c.message).has_value());
    ScriptedStream one(context.get_executor());
    one.write_chunk = std::numeric_limits<std::size_t>::max();
    ASSERT_TRUE(run_awaitable(context, write_frame(one, c.message, buffer)).has_value());
    EXPECT_EQ(one.written, two.written);
    // The header never goes alone: the first write carries as much of the
    // frame as a write takes (Asio hands a stream at most 64 KiB at once).
    const std::size_t first = std::min<std::size_t>(two.written.size(), 65536);
    // Fatal on purpose: front() and back() below need entries to look at.
    ASSERT_GE(one.operations.size(), 2u);
    EXPECT_EQ(one.operations.front(), "write " + std::to_string(first));
    EXPECT_EQ(one.operations.back(), "flush");
    // One write fewer than the two-write form wherever there is a body.
    EXPECT_EQ(one.operations.size() + (two.written.size() > 4 ? 1 : 0), two.operations.size());
  }
}

TEST_F(Framed, WriteFrameCompletesPartialWritesAndReportsFailures) {
  ScriptedStream partial(context.get_executor());
  // The 11-byte frame leaves as writes of 3, 3, 3 and 2 bytes; async_write repeats until all of it
  // is taken.
  partial.write_chunk = 3;
  ASSERT_TRUE(run_awaitable(context, write_frame(partial, disconnect(), buffer)).has_value());
  EXPECT_EQ(partial.written, bytes({0, 0, 0, 7, 0x08, 0x07, 0x82, 0x01, 0x02, 0x08, 0x07}));

  ScriptedStream broken(context.get_executor());
  broken.write_chunk = 3;
  broken.write_error = asio::error::broken_pipe;
  // Two writes of 3 bytes succeed, and the third finds 6 bytes written and fails. What reached the
  // stream is the header and the first two body bytes.
  broken.fail_writes_after = 6;
  auto failed = run_awaitable(context, write_frame(broken, disconnect(), buffer));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().display(), "I/O error: Broken pipe");
  EXPECT_EQ(broken.written, bytes({0, 0, 0, 7, 0x08, 0x07}));
  // write_frame returns on the write error before it gets to the flush.
  EXPECT_EQ(std::count(broken.operations.begin(), broken.operations.end(), "flush"), 0);

  ScriptedStream over(context.get_executor());
  auto refused = run_awaitable(context, write_frame(over, body_of_length(kMaxFrameLength + 1), buffer));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), Kind::MessageTooLarge);
  EXPECT_TRUE(over.operations.empty());
  // The length is checked before the buffer is resized, so a refused message must not leave a 64
  // MiB allocation with the caller.
  EXPECT_LT(buffer.capacity(), kMaxFrameLength);
}

TEST_F(Framed, ReusesTheCallersBuffer) {
  ScriptedStream stream(context.get_executor());
  ASSERT_TRUE(write(stream, body_of_length(1000)).has_value());
  const std::size_t capacity = buffer.capacity();
  // An equal capacity alone could hide a free followed by a new allocation of the same size; the
  // unchanged address shows that the storage was kept. The second message must be the smaller one
  // for this to hold.
  const auto* storage = buffer.data();
  ASSERT_TRUE(write(stream, disconnect()).has_value());
  EXPECT_EQ(buffer.capacity(), capacity);
  EXPECT_EQ(buffer.data(), storage);
  EXPECT_EQ(buffer.size(), 7u);
}

TEST_F(Framed, CompletesPartialWrites) {
  ScriptedStream stream(context.get_executor());
  // Header and body are separate complete writes, so the pieces are 3 and 1, then 3, 3 and 1.
  stream.write_chunk = 3;
  ASSERT_TRUE(write(stream, disconnect()).has_value());
  EXPECT_EQ(stream.written, bytes({0, 0, 0, 7, 0x08, 0x07, 0x82, 0x01, 0x02, 0x08, 0x07}));
  EXPECT_EQ(stream.operations.back(), "flush");
}

TEST_F(Framed, EmptyFrameBothWays) {
  ScriptedStream out(context.get_executor());
  ASSERT_TRUE(write(out, SessionMessage{}).has_value());
  EXPECT_EQ(out.written, bytes({0, 0, 0, 0}));
  // write_message skips the body write when the encoded body is empty, so there is no zero-length
  // operation in the log.
  EXPECT_EQ(out.operations, (std::vector<std::string>{"write 4", "flush"}));

  // With a length of 0 the read loop never runs, and decode_body gets an empty body, which is a
  // valid message with every field at its default.
  ScriptedStream in(context.get_executor(), bytes({0, 0, 0, 0}));
  auto message = read(in);
  ASSERT_TRUE(message.has_value());
  EXPECT_EQ(message->type(), 0);
  EXPECT_EQ(message->payload_case(), SessionMessage::PAYLOAD_NOT_SET);
  EXPECT_EQ(in.consumed, 4u);
}

TEST_F(Framed, LargestFrameIsWrittenAndRead) {
  const SessionMessage largest = body_of_length(kMaxFrameLength);
  // Confirms that body_of_length hits the limit exactly; otherwise the test would pass without
  // touching the boundary.
  ASSERT_EQ(proto::encoded_length(largest), kMaxFrameLength);
  ScriptedStream out(context.get_executor());
  ASSERT_TRUE(write(out, largest).has_value());
  ASSERT_EQ(out.written.size(), 4 + kMaxFrameLength);
  // 67108864 is 0x04000000, so only the top header byte is set. This also pins the big-endian
  // order.
  EXPECT_EQ(proto::Bytes(out.written.begin(), out.written.begin() + 4), bytes({4, 0, 0, 0}));

  // Moved rather than copied, since the frame is over 64 MiB.
  ScriptedStream in(context.get_executor(), std::move(out.written));
  auto message = read(in);
  ASSERT_TRUE(message.has_value()) << message.error().display();
  EXPECT_EQ(message->video_packet().data().size(), kMaxFrameLength - 11);
}

TEST_F(Framed, WriterRefusesOneByteOverTheLimitBeforeEncoding) {
  ScriptedStream out(context.get_executor());
  auto result = write(out, body_of_length(kMaxFrameLength + 1));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), Kind::MessageTooLarge);
  EXPECT_EQ(result.error().length(), 67108865u);
  EXPECT_TRUE(out.written.empty());
  EXPECT_TRUE(out.operations.empty());
  // An empty stream shows only that nothing was sent; the small capacity shows that the body was
  // never encoded either.
  EXPECT_LT(buffer.capacity(), kMaxFrameLength);
}

TEST_F(Framed, ReaderRefusesOneByteOverTheLimitWithoutReadingTheBody) {
  // The header announces 0x04000001, or 67108865 bytes. Two body bytes are on offer, so the count
  // of 4 consumed below proves that the reader stopped after the header.
  ScriptedStream in(context.get_executor(), bytes({4, 0, 0, 1, 0x08, 0x07}));
  auto result = read(in);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), Kind::MessageTooLarge);
  EXPECT_EQ(result.error().length(), 67108865u);
  EXPECT_EQ(in.consumed, 4u);

  // The largest length a header can carry. It must come back as an unsigned value, not as -1.
  ScriptedStream huge(context.get_executor(), bytes({0xFF, 0xFF, 0xFF, 0xFF}));
  auto refused = read(huge);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().display(), "Message exceeded maximum length (4294967295 bytes)");
}

TEST_F(Framed, CallersStricterLimitRefusesLongerFramesWithoutReadingTheBody) {
  struct Case {
    std::size_t limit;
    std::size_t requested;
  };
  // The first two bodies fit their limit and the last two exceed it, the final case with a limit
  // well below the 64 KiB first buffer step.
  for (const Case c : {Case{65536, 65000}, Case{65536, 65536}, Case{65536, 66000}, Case{1024, 2000}}) {
    const SessionMessage message = body_of_length(c.requested);
    // Measured, not taken from `requested`: protobuf length prefixes are varints, which take fewer
    // bytes in smaller messages, so the body can be a little shorter than asked for.
    const std::size_t body = proto::encoded_length(message);
    const bool accepted = body <= c.limit;
    ScriptedStream out(context.get_executor());
    // The writer knows only kMaxFrameLength, so it sends every case; the stricter limit belongs to
    // the reader alone.
    ASSERT_TRUE(write(out, message).has_value());
    ScriptedStream in(context.get_executor(), std::move(out.written));
    auto result = run_awaitable(context, read_message(in, c.limit));
    ASSERT_EQ(result.has_value(), accepted) << c.limit << " " << body;
    if (!accepted) {
      EXPECT_EQ(result.error().kind(), Kind::MessageTooLarge);
      EXPECT_EQ(result.error().length(), body);
      EXPECT_EQ(in.consumed, 4u);
    }
  }
}

TEST_F(Framed, BodyBufferGrowsWithTheBytesThatArrived) {
  // 60 MiB announced, a few bytes sent, then the peer goes away.
  struct Case {
    std::size_t sent;
    std::size_t largest_allowed;
  };
  // With 1000 bytes sent, the stream ends inside the first 65536-byte step. With 200000, the
  // buffer grows to 65536, 131072 and then 262144, and the stream ends while the last 131072 bytes
  // are being filled.
  for (const Case c : {Case{1000, 65536}, Case{200000, 200000}}) {
    // 0x03C00000 is 62914560, which is 60 MiB and under the limit, so the reader accepts the
    // header and starts on the body.
    proto::Bytes input = bytes({0x03, 0xC0, 0x00, 0x00});
    input.resize(4 + c.sent, 0x00);
    ScriptedStream in(context.get_executor(), std::move(input));
    // Small chunks make each growth step take many partial reads, and the buffer may grow only
    // once a step is full.
    in.read_chunk = 4096;
    auto result = read(in);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), Kind::ConnectionClosed);
    EXPECT_EQ(in.consumed, 4 + c.sent);
    EXPECT_LE(in.largest_read, c.largest_allowed) << c.sent;
  }
}

TEST_F(Framed, EndOfStreamAnywhereIsConnectionClosed) {
  struct Case {
    const char* what;
    proto::Bytes input;
    std::size_t chunk;
  };
  // A clean end between frames and a cut inside a header or body give the same kind, so callers
  // cannot tell them apart by it.
  const Case cases[] = {
      {"between frames", {}, SIZE_MAX},
      {"after 2 header bytes", bytes({0, 0}), SIZE_MAX},
      {"mid-body", bytes({0, 0, 0, 7, 0x08, 0x07, 0x82}), SIZE_MAX},
      {"mid-body, one byte at a time", bytes({0, 0, 0, 7, 0x08, 0x07, 0x82}), 1},
  };
  for (const auto& c : cases) {
    ScriptedStream in(context.get_executor(), c.input);
    in.read_chunk = c.chunk;
    auto result = read(in);
    ASSERT_FALSE(result.has_value()) << c.what;
    EXPECT_EQ(result.error().kind(), Kind::ConnectionClosed) << c.what;
  }
}

TEST_F(Framed, StreamEndingAfterAFrameClosesOnTheNextRead) {
  ScriptedStream in(context.get_executor(), bytes({0, 0, 0, 7, 0x08, 0x07, 0x82, 0x01, 0x02, 0x08, 0x07}));
  // Splits both header and body across reads. The reader asks for exactly 4 and then 7 bytes, so
  // it takes nothing beyond the frame, and the next read meets the end of input.
  in.read_chunk = 2;
  auto first = read(in);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->control_message().command(), 7);
  auto second = read(in);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().kind(), Kind::ConnectionClosed);
}

TEST_F(Framed, TlsStreamCutWithoutCloseNotifyIsConnectionClosed) {
  ScriptedStream in(context.get_executor(), bytes({0, 0}));
  // A TLS peer that vanishes yields this code instead of eof, and read_failure has to treat the
  // two alike.
  in.end_error = asio::ssl::error::stream_truncated;
  auto result = read(in);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), Kind::ConnectionClosed);
}

TEST_F(Framed, OtherReadErrorsAreIo) {
  ScriptedStream in(context.get_executor(), bytes({0, 0}));
  in.end_error = asio::error::connection_reset;
  auto result = read(in);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), Kind::Io);
  // The part after the prefix is the error code's own message, which io_failure passes on, so the
  // wording comes from the platform.
  EXPECT_EQ(result.error().display(), "I/O error: Connection reset by peer");
}

TEST_F(Framed, BadBodyIsDecodeAndTheNextFrameReadsNormally) {
  // The first frame is one zero byte, which is no valid protobuf tag; a good 7-byte frame follows
  // directly.
  ScriptedStream in(context.get_executor(),
                    bytes({0, 0, 0, 1, 0x00, 0, 0, 0, 7, 0x08, 0x07, 0x82, 0x01, 0x02, 0x08, 0x07}));
  auto bad = read(in);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind(), Kind::Decode);
  EXPECT_EQ(bad.error().display(),
            "Protobuf decode error: failed to decode Protobuf message: invalid tag value: 0");
  // The whole bad frame, 4 + 1 bytes, was consumed before decoding failed. That is what leaves the
  // stream at the start of the next header.
  EXPECT_EQ(in.consumed, 5u);
  auto good = read(in);
  ASSERT_TRUE(good.has_value());
  EXPECT_EQ(good->control_message().command(), 7);
}

TEST_F(Framed, WriteFailuresAreIo) {
  ScriptedStream broken(context.get_executor());
  // fail_writes_after stays 0, so the header write itself fails.
  broken.write_error = asio::error::broken_pipe;
  auto failed = write(broken, disconnect());
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().display(), "I/O error: Broken pipe");

  ScriptedStream body_fails(context.get_executor());
  body_fails.write_error = asio::error::broken_pipe;
  // Lets the 4 header bytes through and fails the body write.
  body_fails.fail_writes_after = 4;
  auto after_header = write(body_fails, disconnect());
  ASSERT_FALSE(after_header.has_value());
  EXPECT_EQ(after_header.error().kind(), Kind::Io);
  EXPECT_EQ(body_fails.written, bytes({0, 0, 0, 7}));  // already written stays written

  ScriptedStream stuck(context.get_executor());
  // Asio ends a composed write when the stream takes zero bytes without an error. The error code
  // is then clear, and only the count check in write_failure notices the short write.
  stuck.accept_nothing = true;
  auto zero = write(stuck, disconnect());
  ASSERT_FALSE(zero.has_value());
  EXPECT_EQ(zero.error().display(), "I/O error: failed to write whole buffer");

  ScriptedStream flush_fails(context.get_executor());
  // Header and body are both written by then, but the call still has to report failure.
  flush_fails.flush_error = asio::error::broken_pipe;
  auto flushed = write(flush_fails, disconnect());
  ASSERT_FALSE(flushed.has_value());
  EXPECT_EQ(flushed.error().kind(), Kind::Io);
}

TEST_F(Framed, RoundTripOverTcp) {
  using asio::ip::tcp;
  // Port 0 lets the system pick a free port, which the client reads back through local_endpoint().
  tcp::acceptor acceptor(context, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  tcp::socket client(context), server(context);
  // A blocking connect before accept works on one thread because the listening socket queues the
  // connection.
  client.connect(acceptor.local_endpoint());
  acceptor.accept(server);

  // The writer runs beside the reader, so no socket buffer size matters.
  auto send_all = [&]() -> asio::awaitable<void> {
    proto::Bytes out;
    SessionMessage numbered = disconnect();
    numbered.set_sequence(41);
    EXPECT_TRUE((co_await write_message(client, numbered, out)).has_value());
    EXPECT_TRUE((co_await write_message(client, SessionMessage{}, out)).has_value());
    EXPECT_TRUE((co_await write_message(client, body_of_length(1000000), out)).has_value());
    // Closing the sending side gives the reader an end of stream after the third frame; without it
    // the loop in receive_all would wait forever.
    client.shutdown(tcp::socket::shutdown_send);
  };
  asio::co_spawn(context, send_all(), asio::detached);
  auto receive_all = [&]() -> asio::awaitable<std::vector<SessionMessage>> {
    std::vector<SessionMessage> received;
    for (;;) {
      auto message = co_await read_message(server);
      if (!message) {
        EXPECT_EQ(message.error().kind(), Kind::ConnectionClosed);
        break;
      }
      received.push_back(std::move(*message));
    }
    co_return received;
  };
  // Runs the context until both coroutines have finished, the detached writer included, so the
  // locals they refer to stay valid throughout.
  auto received = run_awaitable(context, receive_all());
  ASSERT_EQ(received.size(), 3u);
  EXPECT_EQ(received[0].sequence(), 41u);
  EXPECT_EQ(received[0].control_message().command(), 7);
  EXPECT_EQ(received[1].payload_case(), SessionMessage::PAYLOAD_NOT_SET);
  EXPECT_EQ(received[2].video_packet().data().size(), 1000000u - 11);
}

}  // namespace
}  // namespace telvo::framed
