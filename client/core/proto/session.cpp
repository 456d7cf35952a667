#include "proto/session.h"

#include <google/protobuf/io/coded_stream.h>

#include <climits>
#include <cmath>
#include <memory>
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

// A float of -0.0 compares equal to 0 but has a bit set, so libprotobuf
// writes it; the encoding leaves every zero out. The pointer positions are
// the only floats of the schema.
bool negative_zero(float value) { return value == 0.0f && std::signbit(value); }

template <typename Pointer>
bool has_negative_zero(const Pointer& pointer) {
  return negative_zero(pointer.x()) || negative_zero(pointer.y());
}

template <typename Pointer>
void clear_negative_zero(Pointer& pointer) {
  if (negative_zero(pointer.x())) pointer.set_x(0.0f);
  if (negative_zero(pointer.y())) pointer.set_y(0.0f);
}

bool has_negative_zero(const InputEvent& event) {
  return (event.has_mouse_move_event() && has_negative_zero(event.mouse_move_event())) ||
         (event.has_mouse_button_event() && has_negative_zero(event.mouse_button_event()));
}

void clear_negative_zero(InputEvent& event) {
  if (event.has_mouse_move_event()) clear_negative_zero(*event.mutable_mouse_move_event());
  if (event.has_mouse_button_event()) clear_negative_zero(*event.mutable_mouse_button_event());
}

// `message`, or when it holds a -0.0 a copy in `copy` with +0.0 instead.
const google::protobuf::MessageLite& zeros_normalised(const google::protobuf::MessageLite& message,
                                                      std::unique_ptr<google::protobuf::MessageLite>& copy) {
  if (const auto* envelope = dynamic_cast<const SessionMessage*>(&message)) {
    if (!envelope->has_input_event() || !has_negative_zero(envelope->input_event())) return message;
    auto fixed = std::make_unique<SessionMessage>(*envelope);
    clear_negative_zero(*fixed->mutable_input_event());
    copy = std::move(fixed);
  } else if (const auto* event = dynamic_cast<const InputEvent*>(&message)) {
    if (!has_negative_zero(*event)) return message;
    auto fixed = std::make_unique<InputEvent>(*event);
    clear_negative_zero(*fixed);
    copy = std::move(fixed);
  } else if (const auto* move = dynamic_cast<const MouseMoveEvent*>(&message)) {
    if (!has_negative_zero(*move)) return message;
    auto fixed = std::make_unique<MouseMoveEvent>(*move);
    clear_negative_zero(*fixed);
    copy = std::move(fixed);
  } else if (const auto* button = dynamic_cast<const MouseButtonEvent*>(&message)) {
    if (!has_negative_zero(*button)) return message;
    auto fixed = std::make_unique<MouseButtonEvent>(*button);
    clear_negative_zero(*fixed);
    copy = std::move(fixed);
  } else {
    return message;
  }
  return *copy;
}

}  // namespace

std::size_t encoded_length(const google::protobuf::MessageLite& original) {
  std::unique_ptr<google::protobuf::MessageLite> copy;
  return zeros_normalised(original, copy).ByteSizeLong();
}

EncodeResult<void> encode(const google::protobuf::MessageLite& original, Bytes& out) {
  std::unique_ptr<google::protobuf::MessageLite> copy;
  const auto& message = zeros_normalised(original, copy);
  const std::size_t length = message.ByteSizeLong();
  if (!grow(out, length)) return std::unexpected(no_room(out, length));
  // The sizes were cached by ByteSizeLong just above.
  message.SerializeWithCachedSizesToArray(out.data() + out.size() - length);
  return {};
}

EncodeResult<std::size_t> encode_into(const google::protobuf::MessageLite& original,
                                      std::span<std::uint8_t> out) {
  std::unique_ptr<google::protobuf::MessageLite> copy;
  const auto& message = zeros_normalised(original, copy);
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
  // from the schema instead. So are bodies it would turn into far more
  // memory than they take: unknown fields (libprotobuf keeps every one of
  // them until they are discarded) and repeated fields over their limits.
  if (!check.has_unknown_fields && !check.over_limit && bytes.size() <= static_cast<std::size_t>(INT_MAX) &&
      out.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
    return {};
  }
  if (auto failure = decode_by_schema(out, bytes)) return std::unexpected(std::move(*failure));
  return {};
}

EncodeResult<void> encode_input_event_body(const InputEvent& original, Bytes& out) {
  std::unique_ptr<google::protobuf::MessageLite> copy;
  const auto& event = static_cast<const InputEvent&>(zeros_normalised(original, copy));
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
