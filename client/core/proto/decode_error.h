// The error of a rejected message body.
//
// Its text names where decoding stopped: the levels from the innermost field
// outwards ("FileEntry.name: FileOperationResponse.entries: ...") and then
// what was wrong, behind a fixed prefix:
//   "failed to decode Protobuf message: AuthResult.session_id:
//    SessionMessage.payload: invalid string value: data is not UTF-8 encoded"
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace telvo::proto {

class DecodeError {
public:
  explicit DecodeError(std::string description) : description_(std::move(description)) {}

  // Adds the next outer level: the message being decoded and its field (the
  // oneof's name for a oneof member).
  void push(std::string_view message_name, std::string_view field_name);

  // What was wrong, without prefix and levels ("invalid varint").
  const std::string& description() const { return description_; }
  // "Message.field" entries, innermost first.
  const std::vector<std::string>& levels() const { return levels_; }
  // The full text: prefix, levels, description.
  std::string message() const;

  friend bool operator==(const DecodeError&, const DecodeError&) = default;

private:
  std::string description_;
  std::vector<std::string> levels_;
};

// Encoding into a fixed-size buffer that is too small for the message.
struct InsufficientCapacity {
  std::size_t required = 0;
  std::size_t remaining = 0;
  // "insufficient buffer capacity (required: N, remaining: M)"
  std::string message() const;
  friend bool operator==(const InsufficientCapacity&, const InsufficientCapacity&) = default;
};

}  // namespace telvo::proto
