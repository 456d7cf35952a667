// A client of the service socket for the tests that need a client program
// other than the test itself: connects (without the server check), sends the
// request kinds given as arguments and prints one line per reply, "reply
// <kind> <body size>" (a desktop frame adds "frame <width> <height>"), or
// "error <text>" and stops.
#include "windows_host/pipe/protocol.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  using namespace telvo::windows_host;
  auto stream = open_pipe_client(kServicePipeName);
  if (!stream) {
    std::printf("error %s\n", stream.error().text().c_str());
    return 1;
  }
  for (int i = 1; i < argc; ++i) {
    const auto kind = static_cast<std::uint8_t>(std::atoi(argv[i]));
    auto reply = exchange_request(*stream, kind, {});
    if (!reply) {
      std::printf("error %s\n", reply.error().text().c_str());
      return 1;
    }
    std::printf("reply %u %zu\n", kind, reply->size());
    if (kind == static_cast<std::uint8_t>(ServiceOperation::Frame) && reply->size() >= 8) {
      auto le32 = [&](std::size_t at) {
        std::uint32_t v = 0;
        for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>((*reply)[at + i]);
        return v;
      };
      std::printf("frame %u %u\n", le32(0), le32(4));
    }
  }
  return 0;
}
