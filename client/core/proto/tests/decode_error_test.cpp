// Rejected bodies and the exact error texts they produce.
#include <gtest/gtest.h>

#include <string>

#include "proto/session.h"
#include "proto/tests/hex.h"

namespace telvo::proto {
namespace {

using testing::hex;

struct Case {
  const char* what;
  const char* body;
  const char* text;  // after "failed to decode Protobuf message: "
};

std::string decode_text(const Bytes& body) {
  auto result = decode_session_message(body);
  if (result.has_value()) return "(decoded)";
  return result.error().message();
}

TEST(DecodeErrors, EachRuleHasItsText) {
  const Case cases[] = {
      {"field number 0", "00", "invalid tag value: 0"},
      {"wire type 6", "0E", "invalid wire type value: 6"},
      {"wire type 7 with tag 0", "07", "invalid wire type value: 7"},
      {"key over 32 bits", "80 80 80 80 10", "invalid key value: 4294967296"},
      {"known field, wrong wire type", "0A 00",
       "SessionMessage.type: invalid wire type: LengthDelimited (expected Varint)"},
      {"message member sent as varint", "80 01 00",
       "SessionMessage.payload: invalid wire type: Varint (expected LengthDelimited)"},
      {"known field as end group", "0C",
       "SessionMessage.type: invalid wire type: EndGroup (expected Varint)"},
      {"float sent as 64-bit", "92 01 0B 52 09 09 00 00 00 00 00 00 00 00",
       "MouseMoveEvent.x: InputEvent.event: SessionMessage.payload: "
       "invalid wire type: SixtyFourBit (expected ThirtyTwoBit)"},
      {"tenth varint byte above 1", "08 FF FF FF FF FF FF FF FF FF 02",
       "SessionMessage.type: invalid varint"},
      {"eleven-byte varint", "08 FF FF FF FF FF FF FF FF FF 81 00",
       "SessionMessage.type: invalid varint"},
      {"varint cut short", "08 80", "SessionMessage.type: invalid varint"},
      {"key cut short", "82", "invalid varint"},
      {"length beyond input", "62 05 00", "SessionMessage.payload: buffer underflow"},
      {"float with two bytes left", "92 01 05 52 03 0D 00 00",
       "MouseMoveEvent.x: InputEvent.event: SessionMessage.payload: buffer underflow"},
      {"unknown 64-bit field cut short", "99 06 01 02", "buffer underflow"},
      {"nested fields past declared length", "62 01 08 01",
       "SessionMessage.payload: delimited length exceeded"},
      {"session id not UTF-8", "62 03 12 01 FF",
       "AuthResult.session_id: SessionMessage.payload: "
       "invalid string value: data is not UTF-8 encoded"},
      {"file entry name four levels down", "A2 01 08 B2 01 05 0A 03 0A 01 FF",
       "FileEntry.name: FileOperationResponse.entries: FileTransferMessage.message: "
       "SessionMessage.payload: invalid string value: data is not UTF-8 encoded"},
      {"repeated string not UTF-8", "A2 01 06 9A 01 03 12 01 C0",
       "FileBrowseRequest.reveal: FileTransferMessage.message: SessionMessage.payload: "
       "invalid string value: data is not UTF-8 encoded"},
      {"end group with no open group", "9C 06", "unexpected end group tag"},
      {"end group of another field", "9B 06 94 06", "unexpected end group tag"},
      {"group never closed", "9B 06", "invalid varint"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_text(hex(c.body)), std::string("failed to decode Protobuf message: ") + c.text)
        << c.what;
  }
}

TEST(DecodeErrors, BytesAreNotCheckedForUtf8) {
  auto message = decode_session_message(hex("AA 01 03 12 01 FF"));
  ASSERT_TRUE(message.has_value());
  EXPECT_EQ(message->terminal_message().data(), "\xFF");
}

TEST(DecodeErrors, StandAloneInputEventLevelsStartAtInputEvent) {
  auto result = decode_input_event(hex("6A 03 3A 01 FF"));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(),
            "failed to decode Protobuf message: KeyEvent.text: InputEvent.event: "
            "invalid string value: data is not UTF-8 encoded");
  EXPECT_EQ(result.error().description(), "invalid string value: data is not UTF-8 encoded");
}

// `payload` as a varint length and `inner`, behind the AuthResult key.
Bytes auth_result_around(const Bytes& inner) {
  Bytes body = {0x62};
  for (std::size_t n = inner.size(); ; n >>= 7) {
    if (n < 0x80) {
      body.push_back(static_cast<std::uint8_t>(n));
      break;
    }
    body.push_back(static_cast<std::uint8_t>(n | 0x80));
  }
  body.insert(body.end(), inner.begin(), inner.end());
  return body;
}

// `depth` groups of unknown field 99 nested in one another, closed again.
Bytes nested_groups(int depth) {
  Bytes body;
  for (int i = 0; i < depth; ++i) body.insert(body.end(), {0x9B, 0x06});
  for (int i = 0; i < depth; ++i) body.insert(body.end(), {0x9C, 0x06});
  return body;
}

TEST(DecodeErrors, NestingBudgetIsOneHundredLevels) {
  EXPECT_TRUE(decode_session_message(nested_groups(100)).has_value());
  EXPECT_EQ(decode_text(nested_groups(101)),
            "failed to decode Protobuf message: recursion limit reached");

  // Inside a payload the payload itself takes one level.
  EXPECT_TRUE(decode_session_message(auth_result_around(nested_groups(99))).has_value());
  EXPECT_EQ(decode_text(auth_result_around(nested_groups(100))),
            "failed to decode Protobuf message: SessionMessage.payload: recursion limit reached");
}

}  // namespace
}  // namespace telvo::proto

#include "proto/wire_check.h"

namespace telvo::proto {
namespace {

// The decoder that follows the schema by reflection agrees with libprotobuf's
// parser on bodies that both take, merges included.
TEST(SchemaDecoder, AgreesWithTheProtobufParser) {
  const char* bodies[] = {
      "08 07 82 01 02 08 07",
      "08 01 08 03 62 04 22 02 10 01 62 04 22 02 18 01",
      "62 02 08 01 82 01 02 08 07",
      "92 01 0E 08 AC 02 6A 09 08 41 10 01 3A 01 61 40 01",
      "92 01 07 52 05 0D 00 00 00 3F",
      "92 01 0D 62 0B 10 FD FF FF FF FF FF FF FF FF 01",
      "8A 01 0A 3A 02 08 01 3A 02 08 02 42 00",
      "A2 01 0B B2 01 08 0A 03 0A 01 61 32 01 2F",
      "AA 01 05 12 01 61 12 00",
      "A2 01 09 0A 01 74 BA 01 00 98 06 01",
  };
  for (const char* body : bodies) {
    const Bytes bytes = testing::hex(body);
    SessionMessage parsed;
    ASSERT_TRUE(parsed.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) << body;
    parsed.DiscardUnknownFields();
    SessionMessage by_schema;
    ASSERT_FALSE(decode_by_schema(by_schema, bytes).has_value()) << body;
    EXPECT_EQ(by_schema.SerializeAsString(), parsed.SerializeAsString()) << body;
  }
}

}  // namespace
}  // namespace telvo::proto
