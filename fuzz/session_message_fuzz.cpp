// Any bytes as a frame body: decoding never crashes, the schema check and
// libprotobuf agree on what they accept, and an accepted body re-encodes to
// bytes that decode to the same message.
#include <cstdio>
#include <cstdlib>

#include "proto/session.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace telvo;
  auto message = proto::decode_session_message({data, size});
  if (!message) {
    if (message.error().description() == "message rejected by the protobuf parser") {
      std::fprintf(stderr, "schema check accepted a body that libprotobuf refused\n");
      std::abort();
    }
    return 0;
  }
  proto::Bytes first;
  if (!proto::encode_session_message(*message, first)) std::abort();
  auto again = proto::decode_session_message(first);
  if (!again) std::abort();
  proto::Bytes second;
  if (!proto::encode_session_message(*again, second)) std::abort();
  if (first != second) std::abort();
  return 0;
}
