#include "transport/transport_error.h"

namespace telvo::framed {

TransportError TransportError::io(std::error_code code, std::string text) {
  TransportError error(Kind::Io);
  error.code_ = code;
  error.text_ = std::move(text);
  return error;
}

TransportError TransportError::decode(proto::DecodeError decode_error) {
  TransportError error(Kind::Decode);
  error.decode_ = std::move(decode_error);
  return error;
}

TransportError TransportError::encode(std::string text) {
  TransportError error(Kind::Encode);
  error.text_ = std::move(text);
  return error;
}

TransportError TransportError::connection_closed() { return TransportError(Kind::ConnectionClosed); }

TransportError TransportError::message_too_large(std::size_t length) {
  TransportError error(Kind::MessageTooLarge);
  error.length_ = length;
  return error;
}

std::string TransportError::display() const {
  switch (kind_) {
    case Kind::Io: return "I/O error: " + text_;
    case Kind::Decode: return "Protobuf decode error: " + decode_->message();
    case Kind::Encode: return "Protobuf encode error: " + text_;
    case Kind::ConnectionClosed: return "Connection closed";
    case Kind::MessageTooLarge:
      return "Message exceeded maximum length (" + std::to_string(length_) + " bytes)";
  }
  return {};
}

std::string TransportError::debug() const {
  switch (kind_) {
    case Kind::Io: return "Io(" + text_ + ")";
    case Kind::Decode: return "Decode(" + decode_->message() + ")";
    case Kind::Encode: return "Encode(" + text_ + ")";
    case Kind::ConnectionClosed: return "ConnectionClosed";
    case Kind::MessageTooLarge: return "MessageTooLarge(" + std::to_string(length_) + ")";
  }
  return {};
}

}  // namespace telvo::framed
