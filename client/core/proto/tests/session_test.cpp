// Encoding of session messages: the exact bytes of the envelope and payloads,
// and decoding back.
#include "proto/session.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <limits>

#include "proto/wire_check.h"

#include "proto/tests/hex.h"

namespace telvo::proto {
namespace {

using testing::hex;
using testing::to_hex;

template <typename M>
std::string encoded_hex(const M& message) {
  Bytes out;
  EXPECT_TRUE(encode(message, out).has_value());
  EXPECT_EQ(out.size(), encoded_length(message));
  return to_hex(out);
}

ControlMessage command(ControlCommand c) {
  ControlMessage m;
  m.set_command(to_wire(c));
  return m;
}

TEST(Envelope, SetsTypeFromPayloadAndZeroSequenceAndTimestamp) {
  struct Case {
    SessionMessage message;
    int type;
  };
  const Case cases[] = {
      {new_session_message(AuthChallenge{}), 1},  {new_session_message(AuthResponse{}), 2},
      {new_session_message(AuthResult{}), 3},     {new_session_message(AttendedPrompt{}), 4},
      {new_session_message(AttendedDecision{}), 5}, {new_session_message(PermissionsUpdate{}), 6},
      {new_session_message(ControlMessage{}), 7}, {new_session_message(VideoPacket{}), 8},
      {new_session_message(InputEvent{}), 9},     {new_session_message(ClipboardMessage{}), 10},
      {new_session_message(FileTransferMessage{}), 11},
      {new_session_message(TerminalMessage{}), 12},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.message.type(), c.type);
    EXPECT_EQ(c.message.sequence(), 0u);
    EXPECT_EQ(c.message.timestamp(), 0u);
    EXPECT_EQ(static_cast<int>(c.message.payload_case()), c.type + 9);
  }
}

TEST(Encoding, WorkedExamplesByteForByte) {
  AuthResult no_permissions_field;
  AuthResult all_false_permissions;
  all_false_permissions.mutable_granted_permissions();
  InputEvent pointer_at_origin;
  pointer_at_origin.mutable_mouse_move_event();
  MouseScrollEvent scroll_up;
  scroll_up.set_delta_y(-3);
  FileTransferMessage list_request;
  list_request.mutable_file_list_request();
  FileTransferMessage unpause;
  unpause.mutable_file_pause()->set_paused(false);
  FileTransferMessage pause;
  pause.mutable_file_pause()->set_paused(true);
  TerminalMessage empty_data;
  empty_data.set_data("");
  TerminalMessage open_without_size;
  open_without_size.mutable_terminal_open()->set_term("xterm-256color");
  FileEntry folder;
  folder.set_name("d");
  folder.set_is_directory(true);
  FileChunk first_chunk;
  first_chunk.set_data("x");

  EXPECT_EQ(encoded_hex(new_session_message(command(ControlCommand::DisconnectSession))),
            "08 07 82 01 02 08 07");
  EXPECT_EQ(encoded_hex(new_session_message(command(ControlCommand::Ping))), "08 07 82 01 00");
  EXPECT_EQ(encoded_hex(no_permissions_field), "");
  EXPECT_EQ(encoded_hex(all_false_permissions), "22 00");
  EXPECT_EQ(encoded_hex(pointer_at_origin), "52 00");
  EXPECT_EQ(encoded_hex(scroll_up), "10 FD FF FF FF FF FF FF FF FF 01");
  EXPECT_EQ(encoded_hex(list_request), "82 01 00");
  EXPECT_EQ(encoded_hex(unpause), "BA 01 00");
  EXPECT_EQ(encoded_hex(pause), "BA 01 02 08 01");
  EXPECT_EQ(encoded_hex(empty_data), "12 00");
  EXPECT_EQ(encoded_hex(open_without_size), "0A 10 12 0E 78 74 65 72 6D 2D 32 35 36 63 6F 6C 6F 72");
  EXPECT_EQ(encoded_hex(folder), "0A 01 64 18 01");
  EXPECT_EQ(encoded_hex(first_chunk), "12 01 78");
  EXPECT_EQ(encoded_hex(TerminalMessage{}), "");
}

TEST(Encoding, NegativeCommandIsTenByteVarintAndDecodesBack) {
  ControlMessage minus_one;
  minus_one.set_command(-1);
  EXPECT_EQ(encoded_hex(minus_one), "08 FF FF FF FF FF FF FF FF FF 01");
  auto decoded = decode<ControlMessage>(hex("08 FF FF FF FF FF FF FF FF FF 01"));
  ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
  EXPECT_EQ(decoded->command(), -1);
}

TEST(Encoding, FloatZeroIsOmittedAndNanIsWritten) {
  MouseMoveEvent move;
  move.set_x(0.0f);
  move.set_y(std::numeric_limits<float>::quiet_NaN());
  EXPECT_EQ(encoded_hex(move), "15 00 00 C0 7F");
  move.set_x(0.5f);
  EXPECT_EQ(encoded_hex(move), "0D 00 00 00 3F 15 00 00 C0 7F");
}

TEST(Encoding, RepeatedFieldsKeepTheirOrder) {
  VideoPacket packet;
  packet.add_dirty_rects()->set_x(1);
  packet.add_dirty_rects()->set_x(2);
  EXPECT_EQ(encoded_hex(packet), "3A 02 08 01 3A 02 08 02");

  FileOperationResponse response;
  response.add_entries()->set_name("b");
  response.add_entries()->set_name("a");
  response.add_locations("/x");
  response.add_locations("/a");
  Bytes bytes;
  ASSERT_TRUE(encode(response, bytes).has_value());
  auto back = decode<FileOperationResponse>(bytes);
  ASSERT_TRUE(back.has_value());
  ASSERT_EQ(back->entries_size(), 2);
  EXPECT_EQ(back->entries(0).name(), "b");
  EXPECT_EQ(back->entries(1).name(), "a");
  EXPECT_EQ(back->locations(0), "/x");
  EXPECT_EQ(back->locations(1), "/a");
}

TEST(Encoding, AppendsToTheBufferAndFixedBufferReportsShortfall) {
  const SessionMessage message = new_session_message(command(ControlCommand::DisconnectSession));
  Bytes out = {0xAA};
  ASSERT_TRUE(encode_session_message(message, out).has_value());
  EXPECT_EQ(to_hex(out), "AA 08 07 82 01 02 08 07");

  std::uint8_t fixed[6] = {1, 2, 3, 4, 5, 6};
  auto short_result = encode_into(message, fixed);
  ASSERT_FALSE(short_result.has_value());
  EXPECT_EQ(short_result.error(), (InsufficientCapacity{7, 6}));
  EXPECT_EQ(short_result.error().message(),
            "insufficient buffer capacity (required: 7, remaining: 6)");
  EXPECT_EQ(fixed[0], 1);
  std::uint8_t exact[7] = {};
  auto written = encode_into(message, exact);
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(*written, 7u);
  EXPECT_EQ(to_hex(Bytes(exact, exact + 7)), "08 07 82 01 02 08 07");
}

TEST(Decoding, EmptyBodyIsTheDefaultEnvelope) {
  auto message = decode_session_message({});
  ASSERT_TRUE(message.has_value());
  EXPECT_EQ(message->type(), 0);
  EXPECT_EQ(message->sequence(), 0u);
  EXPECT_EQ(message->timestamp(), 0u);
  EXPECT_EQ(message->payload_case(), SessionMessage::PAYLOAD_NOT_SET);
}

TEST(Decoding, AuthResultKeepsPresenceOfPermissions) {
  auto present = decode<AuthResult>(hex("22 00"));
  ASSERT_TRUE(present.has_value());
  EXPECT_TRUE(present->has_granted_permissions());
  auto absent = decode<AuthResult>({});
  ASSERT_TRUE(absent.has_value());
  EXPECT_FALSE(absent->has_granted_permissions());
}

TEST(Decoding, MakesNoSemanticChecks) {
  // type 3 (AuthResult) around a ControlMessage with an unknown command 99.
  auto message = decode_session_message(hex("08 03 82 01 02 08 63"));
  ASSERT_TRUE(message.has_value());
  EXPECT_EQ(message->type(), 3);
  ASSERT_TRUE(message->has_control_message());
  EXPECT_EQ(message->control_message().command(), 99);
  EXPECT_EQ(control_command_name(99), "99");
  EXPECT_EQ(control_command_name(7), "DisconnectSession");
}

TEST(Decoding, BoolIsTrueForAnyNonZeroVarint) {
  auto result = decode<AuthResult>(hex("08 02 68 80 01"));
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->authenticated());
  EXPECT_TRUE(result->terminal_only());
}

TEST(Decoding, Int32KeepsLowThirtyTwoBits) {
  // 2^32 + 5 as a varint.
  auto result = decode<ControlMessage>(hex("08 85 80 80 80 10"));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->command(), 5);
}

TEST(Decoding, UnknownFieldsOfEveryWireTypeAreSkippedAndDropped) {
  // Field 99 as varint, 64-bit, length-delimited, group (with a field
  // inside) and 32-bit, around a real `type` 7.
  const Bytes body = hex(
      "98 06 01"
      " 99 06 01 02 03 04 05 06 07 08"
      " 9A 06 02 AA BB"
      " 9B 06 08 01 9C 06"
      " 9D 06 01 02 03 04"
      " 08 07");
  auto message = decode_session_message(body);
  ASSERT_TRUE(message.has_value()) << message.error().message();
  EXPECT_EQ(message->type(), 7);
  EXPECT_EQ(encoded_hex(*message), "08 07");
}

TEST(Decoding, UnknownFieldsInsideNestedMessagesAreDropped) {
  auto message = decode_session_message(hex("62 05 08 01 F8 06 01"));
  ASSERT_TRUE(message.has_value());
  EXPECT_TRUE(message->auth_result().authenticated());
  EXPECT_EQ(encoded_hex(*message), "62 02 08 01");
}

TEST(Merging, LastScalarWinsNestedMergesOneofReplacesRepeatedAppends) {
  // Two `type` values, then two AuthResult occurrences that each carry a
  // different permission: the permissions merge.
  auto merged = decode_session_message(hex("08 01 08 03 62 04 22 02 10 01 62 04 22 02 18 01"));
  ASSERT_TRUE(merged.has_value());
  EXPECT_EQ(merged->type(), 3);
  const auto& permissions = merged->auth_result().granted_permissions();
  EXPECT_TRUE(permissions.allow_keyboard());
  EXPECT_TRUE(permissions.allow_mouse());

  // An AuthResult, then a ControlMessage: the second kind replaces the first.
  auto replaced = decode_session_message(hex("62 02 08 01 82 01 02 08 07"));
  ASSERT_TRUE(replaced.has_value());
  ASSERT_TRUE(replaced->has_control_message());
  EXPECT_EQ(replaced->control_message().command(), 7);
  EXPECT_EQ(encoded_hex(*replaced), "82 01 02 08 07");

  // A bytes member of a oneof: the last occurrence wins.
  auto data = decode<TerminalMessage>(hex("12 01 61 12 01 62"));
  ASSERT_TRUE(data.has_value());
  EXPECT_EQ(data->data(), "b");

  auto rects = decode<VideoPacket>(hex("3A 02 08 01 28 05 3A 02 08 02"));
  ASSERT_TRUE(rects.has_value());
  ASSERT_EQ(rects->dirty_rects_size(), 2);
  EXPECT_EQ(rects->dirty_rects(0).x(), 1u);
  EXPECT_EQ(rects->dirty_rects(1).x(), 2u);
  EXPECT_EQ(rects->screen_width(), 5u);
}

TEST(InputEventAlone, TimestampThenBodyIsTheStandAloneEncoding) {
  InputEvent event;
  event.set_timestamp(300);
  auto* key = event.mutable_key_event();
  key->set_key_code(0x41);
  key->set_state(1);
  key->set_text("a");
  key->set_code_type(1);

  Bytes body;
  ASSERT_TRUE(encode_input_event_body(event, body).has_value());
  EXPECT_EQ(to_hex(body), "6A 09 08 41 10 01 3A 01 61 40 01");

  Bytes alone = hex("08 AC 02");  // timestamp 300
  alone.insert(alone.end(), body.begin(), body.end());
  Bytes whole;
  ASSERT_TRUE(encode(event, whole).has_value());
  EXPECT_EQ(alone, whole);
  EXPECT_EQ(encoded_length(event), alone.size());

  auto back = decode_input_event(alone);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->SerializeAsString(), event.SerializeAsString());

  Bytes nothing;
  ASSERT_TRUE(encode_input_event_body(InputEvent{}, nothing).has_value());
  EXPECT_TRUE(nothing.empty());
}

TEST(InputEventAlone, PointerAtOriginRoundTrips) {
  auto back = decode_input_event(hex("52 00"));
  ASSERT_TRUE(back.has_value());
  ASSERT_TRUE(back->has_mouse_move_event());
  EXPECT_EQ(back->mouse_move_event().x(), 0.0f);
  EXPECT_EQ(back->mouse_move_event().y(), 0.0f);
}

TEST(InputEventAlone, ReleaseStateTwoDecodes) {
  auto back = decode_input_event(hex("6A 02 10 02"));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->key_event().state(), 2);
}

}  // namespace
}  // namespace telvo::proto

namespace telvo::proto {
namespace {

TEST(Decoding, OverlongKeysAndLengthsAreAccepted) {
  // Varints may take up to 10 bytes whatever their value: libprotobuf's
  // parser refuses such keys and lengths, the decoder still takes them.
  struct Case {
    const char* what;
    const char* body;
    const char* canonical;  // re-encoded
  };
  const Case cases[] = {
      {"unknown 32-bit field behind a 6-byte key", "AD FF EF FE 85 00 18 18 18 18", ""},
      {"known key in 6 bytes", "88 80 80 80 80 00 07", "08 07"},
      {"nested length in 6 bytes", "62 82 80 80 80 80 00 08 01", "62 02 08 01"},
      {"key of a message member in 10 bytes", "E2 80 80 80 80 80 80 80 80 00 02 08 01", "62 02 08 01"},
  };
  for (const auto& c : cases) {
    auto message = decode_session_message(testing::hex(c.body));
    ASSERT_TRUE(message.has_value()) << c.what << ": " << message.error().message();
    Bytes out;
    ASSERT_TRUE(encode(*message, out).has_value());
    EXPECT_EQ(testing::to_hex(out), testing::to_hex(testing::hex(c.canonical))) << c.what;
  }
}

}  // namespace
}  // namespace telvo::proto

namespace telvo::proto {
namespace {

TEST(Encoding, NegativeZeroPointerIsWrittenAsZero) {
  MouseMoveEvent zero;
  MouseMoveEvent negative;
  negative.set_x(-0.0f);
  negative.set_y(0.25f);
  zero.set_y(0.25f);
  EXPECT_EQ(encoded_hex(negative), encoded_hex(zero));
  EXPECT_EQ(encoded_hex(negative), "15 00 00 80 3E");

  MouseButtonEvent button;
  button.set_button(1);
  button.set_x(-0.0f);
  button.set_y(-0.0f);
  EXPECT_EQ(encoded_hex(button), "08 01");

  InputEvent event;
  *event.mutable_mouse_move_event() = negative;
  InputEvent plain;
  *plain.mutable_mouse_move_event() = zero;
  EXPECT_EQ(encoded_hex(event), encoded_hex(plain));
  Bytes body;
  Bytes plain_body;
  ASSERT_TRUE(encode_input_event_body(event, body).has_value());
  ASSERT_TRUE(encode_input_event_body(plain, plain_body).has_value());
  EXPECT_EQ(body, plain_body);

  const SessionMessage envelope = new_session_message(event);
  EXPECT_EQ(encoded_hex(envelope), encoded_hex(new_session_message(plain)));
  std::array<std::uint8_t, 64> fixed{};
  auto written = encode_into(envelope, fixed);
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(*written, encoded_length(new_session_message(plain)));
  // The caller's message is left as it was.
  EXPECT_TRUE(std::signbit(envelope.input_event().mouse_move_event().x()));
}

Bytes repeated_record(const std::string& record_hex, std::size_t count) {
  const Bytes record = hex(record_hex);
  Bytes out;
  out.reserve(record.size() * count);
  for (std::size_t i = 0; i < count; ++i) out.insert(out.end(), record.begin(), record.end());
  return out;
}

// Each limited repeated field: its limit is kept whole; past it the message
// still decodes, holding limit + 1 elements, so the receiver's own count
// check refuses it, however many elements the body carries.
TEST(Decoding, RepeatedFieldsKeepAtMostOneElementPastTheirLimit) {
  struct Case {
    const char* type;
    const char* field;
    const char* record;
    std::size_t limit;
  };
  const Case cases[] = {
      {"VideoPacket", "dirty_rects", "3A 00", 65536},
      {"FileListResponse", "files", "0A 00", 100},
      {"FileBrowseRequest", "reveal", "12 01 61", 2000},
      {"FileBrowseResponse", "entries", "12 00", 2000},
      {"FileOperationResponse", "entries", "0A 00", 2000},
      {"FileOperationResponse", "locations", "32 01 61", 2000},
  };
  for (const auto& c : cases) {
    const auto* descriptor = google::protobuf::DescriptorPool::generated_pool()->FindMessageTypeByName(
        std::string("telvo.") + c.type);
    ASSERT_NE(descriptor, nullptr) << c.type;
    const auto* field = descriptor->FindFieldByName(c.field);
    ASSERT_NE(field, nullptr) << c.field;
    EXPECT_EQ(repeated_limit(*field), c.limit) << c.type << "." << c.field;
    const auto* prototype = google::protobuf::MessageFactory::generated_factory()->GetPrototype(descriptor);
    for (const std::size_t count : {c.limit, c.limit + 1, c.limit * 20}) {
      const Bytes body = repeated_record(c.record, count);
      const WireCheck check = check_wire(*descriptor, body);
      EXPECT_FALSE(check.error.has_value());
      EXPECT_EQ(check.over_limit, count > c.limit) << c.type << "." << c.field << " " << count;
      std::unique_ptr<google::protobuf::Message> message(prototype->New());
      ASSERT_TRUE(decode_into(*message, body).has_value()) << c.type << " " << count;
      const int kept = message->GetReflection()->FieldSize(*message, field);
      EXPECT_EQ(static_cast<std::size_t>(kept), std::min(count, c.limit + 1)) << c.type << "." << c.field;
    }
  }
}

TEST(Decoding, PacketsArrivingInPiecesAreCountedTogether) {
  // One envelope holding the video packet three times: the pieces are
  // merged into one packet, whose rectangles count together.
  const Bytes rects = repeated_record("3A 00", 30000);
  Bytes piece = hex("8A 01");  // SessionMessage.video_packet, field 17
  const std::size_t length = rects.size();
  piece.push_back(static_cast<std::uint8_t>(0x80 | (length & 0x7F)));
  piece.push_back(static_cast<std::uint8_t>(0x80 | ((length >> 7) & 0x7F)));
  piece.push_back(static_cast<std::uint8_t>(length >> 14));
  piece.insert(piece.end(), rects.begin(), rects.end());
  Bytes body;
  for (int i = 0; i < 3; ++i) body.insert(body.end(), piece.begin(), piece.end());
  auto message = decode_session_message(body);
  ASSERT_TRUE(message.has_value()) << message.error().message();
  EXPECT_EQ(message->video_packet().dirty_rects_size(), 65537);
  // A malformed element past the limit is still found.
  Bytes broken = repeated_record("0A 00", 150);
  broken.push_back(0x0A);
  broken.push_back(0x05);
  auto refused = decode<FileListResponse>(broken);
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().message().find("buffer underflow"), std::string::npos) << refused.error().message();
}

}  // namespace
}  // namespace telvo::proto
