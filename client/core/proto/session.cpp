#include "proto/session.h"

#include <google/protobuf/io/coded_stream.h>

#include <climits>
#include <new>
#include <stdexcept>
#include <utility>

#include "proto/wire_check.h"

namespace telvo::proto {

#define TELVO_ENVELOPE(Type, member)                                   \
  SessionMessage new_session_message(Type payload) {                   \
    SessionMessage message;                                            \
    *message.mutable_##member() = std::move(payload);                  \
    message.set_type(message_type(message.payload_case()));            \
    return message;                                                    \
  }

TELVO_ENVELOPE(AuthChallenge, auth_challenge)
TELVO_ENVELOPE(AuthResponse, auth_response)
TELVO_ENVELOPE(AuthResult, auth_result)
TELVO_ENVELOPE(AttendedPrompt, attended_prompt)
TELVO_ENVELOPE(AttendedDecision, attended_decision)
TELVO_ENVELOPE(PermissionsUpdate, permissions_update)
TELVO_ENVELOPE(ControlMessage, control_message)
TELVO_ENVELOPE(VideoPacket, video_packet)
TELVO_ENVELOPE(InputEvent, input_event)
TELVO_ENVELOPE(ClipboardMessage, clipboard_message)
TELVO_ENVELOPE(FileTransferMessage, file_transfer_message)
TELVO_ENVELOPE(TerminalMessage, terminal_message)

#undef TELVO_ENVELOPE

namespace {

// Grows `out` by `length` bytes; false when it cannot grow (then `out` is
// unchanged).
bool grow(Bytes& out, std::size_t length) {
  if (length > out.max_size() - out.size()) return false;
  try {
    out.resize(out.size() + length);
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
  return true;
}

InsufficientCapacity no_room(const Bytes& out, std::size_t length) {
  return InsufficientCapacity{length, out.max_size() - out.size()};
}

}  // namespace

std::size_t encoded_length(const google::protobuf::MessageLite& message) {
  return message.ByteSizeLong();
}

EncodeResult<void> encode(const google::protobuf::MessageLite& message, Bytes& out) {
  const std::size_t length = message.ByteSizeLong();
  if (!grow(out, length)) return std::unexpected(no_room(out, length));
  // The sizes were cached by ByteSizeLong just above.
  message.SerializeWithCachedSizesToArray(out.data() + out.size() - length);
  return {};
}

EncodeResult<std::size_t> encode_into(const google::protobuf::MessageLite& message,
                                      std::span<std::uint8_t> out) {
  const std::size_t length = message.ByteSizeLong();
  if (length > out.size()) return std::unexpected(InsufficientCapacity{length, out.size()});
  message.SerializeWithCachedSizesToArray(out.data());
  return length;
}

DecodeResult<void> decode_into(google::protobuf::Message& out, std::span<const std::uint8_t> bytes) {
  out.Clear();
  const WireCheck check = check_wire(*out.GetDescriptor(), bytes);
  if (check.error) return std::unexpected(*check.error);
  // libprotobuf's parser is the fast path. It refuses some bodies that the
  // rules accept (keys and lengths in overlong varints); those are decoded
  // from the schema instead.
  if (bytes.size() <= static_cast<std::size_t>(INT_MAX) &&
      out.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
    if (check.has_unknown_fields) out.DiscardUnknownFields();
    return {};
  }
  if (auto failure = decode_by_schema(out, bytes)) return std::unexpected(std::move(*failure));
  return {};
}

EncodeResult<void> encode_input_event_body(const InputEvent& event, Bytes& out) {
  const google::protobuf::MessageLite* member = nullptr;
  switch (event.event_case()) {
    case InputEvent::kMouseMoveEvent: member = &event.mouse_move_event(); break;
    case InputEvent::kMouseButtonEvent: member = &event.mouse_button_event(); break;
    case InputEvent::kMouseScrollEvent: member = &event.mouse_scroll_event(); break;
    case InputEvent::kKeyEvent: member = &event.key_event(); break;
    case InputEvent::EVENT_NOT_SET: return {};
  }
  namespace io = google::protobuf::io;
  const auto key = static_cast<std::uint32_t>(event.event_case()) << 3 | 2;
  const std::size_t body = member->ByteSizeLong();
  const std::size_t length = io::CodedOutputStream::VarintSize32(key) +
                             io::CodedOutputStream::VarintSize64(body) + body;
  if (!grow(out, length)) return std::unexpected(no_room(out, length));
  std::uint8_t* target = out.data() + out.size() - length;
  target = io::CodedOutputStream::WriteVarint32ToArray(key, target);
  target = io::CodedOutputStream::WriteVarint64ToArray(body, target);
  member->SerializeWithCachedSizesToArray(target);
  return {};
}

}  // namespace telvo::proto
