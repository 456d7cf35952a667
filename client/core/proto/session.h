// Session messages: building, encoding and decoding.
//
// The types are the generated ones (telvo::SessionMessage, telvo::VideoPacket,
// ...). Every message type has the same operations: encoded_length, encode
// (appends to a growable buffer), encode_into (a fixed-size buffer) and
// decode<M>; a default-constructed message is the default value. Decoding
// checks the bytes against the schema first, so every rejected body carries
// the system's error text (proto/decode_error.h), and drops fields that the
// schema does not define: they are never kept or written again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "proto/control_command.h"
#include "proto/decode_error.h"
#include "proto/session.pb.h"

namespace telvo::proto {

using Bytes = std::vector<std::uint8_t>;

template <typename T>
using DecodeResult = std::expected<T, DecodeError>;
template <typename T>
using EncodeResult = std::expected<T, InsufficientCapacity>;

// An envelope around one payload: `type` is the payload's field number minus
// 9 (1 to 12), `sequence` and `timestamp` are 0.
SessionMessage new_session_message(AuthChallenge payload);
SessionMessage new_session_message(AuthResponse payload);
SessionMessage new_session_message(AuthResult payload);
SessionMessage new_session_message(AttendedPrompt payload);
SessionMessage new_session_message(AttendedDecision payload);
SessionMessage new_session_message(PermissionsUpdate payload);
SessionMessage new_session_message(ControlMessage payload);
SessionMessage new_session_message(VideoPacket payload);
SessionMessage new_session_message(InputEvent payload);
SessionMessage new_session_message(ClipboardMessage payload);
SessionMessage new_session_message(FileTransferMessage payload);
SessionMessage new_session_message(TerminalMessage payload);

// The `type` value that goes with a payload member (0 for none).
constexpr std::int32_t message_type(SessionMessage::PayloadCase payload) {
  return payload == SessionMessage::PAYLOAD_NOT_SET ? 0 : static_cast<std::int32_t>(payload) - 9;
}

// Exact number of bytes that encode() appends.
std::size_t encoded_length(const google::protobuf::MessageLite& message);

// Appends the encoding to `out`. Fails only when `out` cannot grow by the
// encoded length; `out` is then unchanged.
EncodeResult<void> encode(const google::protobuf::MessageLite& message, Bytes& out);

// Writes the encoding at the start of `out` and returns its length. When
// `out` is too small nothing is written and the error tells the required and
// the remaining byte counts.
EncodeResult<std::size_t> encode_into(const google::protobuf::MessageLite& message,
                                      std::span<std::uint8_t> out);

// Decodes the whole of `bytes` into `out` (cleared first). On failure `out`
// holds no meaningful value.
DecodeResult<void> decode_into(google::protobuf::Message& out, std::span<const std::uint8_t> bytes);

template <typename M>
DecodeResult<M> decode(std::span<const std::uint8_t> bytes) {
  M message;
  if (auto done = decode_into(message, bytes); !done) return std::unexpected(std::move(done.error()));
  return message;
}

inline EncodeResult<void> encode_session_message(const SessionMessage& message, Bytes& out) {
  return encode(message, out);
}

// One whole frame body; there is no length prefix inside it.
inline DecodeResult<SessionMessage> decode_session_message(std::span<const std::uint8_t> bytes) {
  return decode<SessionMessage>(bytes);
}

// Writes the `event` member of an InputEvent (key, length, event message);
// nothing when no event is set. `timestamp` (when non-zero) followed by this is
// the stand-alone encoding of an InputEvent, the same bytes as
// encode(InputEvent).
EncodeResult<void> encode_input_event_body(const InputEvent& event, Bytes& out);

// A stand-alone InputEvent; error levels start at InputEvent.
inline DecodeResult<InputEvent> decode_input_event(std::span<const std::uint8_t> bytes) {
  return decode<InputEvent>(bytes);
}

}  // namespace telvo::proto
