// Any bytes as a frame body: decoding never crashes; when libprotobuf's
// parser takes the body, the decoder that follows the schema agrees with it;
// an accepted body re-encodes to bytes that decode to the same message.
#include <cstdlib>

#include "proto/session.h"
#include "proto/wire_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace telvo;
  auto message = proto::decode_session_message({data, size});
  SessionMessage by_schema;
  const bool schema_ok = !proto::decode_by_schema(by_schema, {data, size}).has_value();
  if (message.has_value() != schema_ok) std::abort();
  if (!message) return 0;
  if (by_schema.SerializeAsString() != message->SerializeAsString()) std::abort();

  proto::Bytes first;
  if (!proto::encode_session_message(*message, first)) std::abort();
  auto again = proto::decode_session_message(first);
  if (!again) std::abort();
  proto::Bytes second;
  if (!proto::encode_session_message(*again, second)) std::abort();
  if (first != second) std::abort();
  return 0;
}
