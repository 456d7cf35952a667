// The failures of reading and writing session frames.
//
// Display texts (display()) reach users and logs:
//   Io                "I/O error: " + the I/O error's text
//   Decode            "Protobuf decode error: " + the decoder's text
//   Encode            "Protobuf encode error: " + the encoder's text
//   ConnectionClosed  "Connection closed"
//   MessageTooLarge   "Message exceeded maximum length (N bytes)"
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <system_error>

#include "common/error.h"
#include "proto/decode_error.h"

namespace telvo::framed {

class TransportError {
public:
  enum class Kind { Io, Decode, Encode, ConnectionClosed, MessageTooLarge };

  static TransportError io(std::error_code code, std::string text);
  static TransportError decode(proto::DecodeError error);
  static TransportError encode(std::string text);
  static TransportError connection_closed();
  static TransportError message_too_large(std::size_t length);

  Kind kind() const { return kind_; }
  // The I/O error (Io only).
  std::error_code io_code() const { return code_; }
  // The decoder's error (Decode only).
  const std::optional<proto::DecodeError>& decode_error() const { return decode_; }
  // The refused length (MessageTooLarge only).
  std::size_t length() const { return length_; }

  std::string display() const;
  // The variant and its payload: "Io(...)", "ConnectionClosed",
  // "MessageTooLarge(67108865)".
  std::string debug() const;
  common::Error to_error() const { return common::Error(display()); }

private:
  explicit TransportError(Kind kind) : kind_(kind) {}

  Kind kind_;
  std::error_code code_;
  std::string text_;  // Io and Encode
  std::optional<proto::DecodeError> decode_;
  std::size_t length_ = 0;
};

}  // namespace telvo::framed
