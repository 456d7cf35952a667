// Any bytes as a session stream, delivered in chunks of a size picked by the
// first input byte: reading frames never crashes, never reads past a refused
// header, and stays aligned after a bad body.
#include <boost/asio/io_context.hpp>
#include <cstdlib>

#include "transport/framed.h"
#include "transport/tests/support/run_awaitable.h"
#include "transport/tests/support/scripted_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace telvo::framed;
  if (size == 0) return 0;
  boost::asio::io_context context;
  testing::ScriptedStream stream(context.get_executor(),
                                 std::vector<std::uint8_t>(data + 1, data + size));
  stream.read_chunk = 1 + data[0] % 16;
  for (;;) {
    const std::size_t start = stream.consumed;
    auto message = testing::run_awaitable(context, read_message(stream));
    if (message) continue;
    const TransportError& error = message.error();
    if (error.kind() == TransportError::Kind::Decode) {
      // The whole body was consumed: the next frame starts right after it.
      const auto& in = stream.input;
      const std::size_t length = std::size_t{in[start]} << 24 | std::size_t{in[start + 1]} << 16 |
                                 std::size_t{in[start + 2]} << 8 | in[start + 3];
      if (stream.consumed != start + 4 + length) std::abort();
      continue;
    }
    if (error.kind() == TransportError::Kind::MessageTooLarge) {
      if (stream.consumed != start + 4 || error.length() <= kMaxFrameLength) std::abort();
    } else if (error.kind() != TransportError::Kind::ConnectionClosed) {
      std::abort();
    }
    return 0;
  }
}
