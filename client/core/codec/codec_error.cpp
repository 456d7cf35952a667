#include "codec/codec_error.h"

#include <utility>

namespace telvo::codec {

CodecError CodecError::compression(std::string message) {
  return CodecError{Kind::CompressionError, std::move(message)};
}

CodecError CodecError::decompression(std::string message) {
  return CodecError{Kind::DecompressionError, std::move(message)};
}

CodecError CodecError::invalid_packet(std::string message) {
  return CodecError{Kind::InvalidPacket, std::move(message)};
}

CodecError CodecError::dimension_mismatch(std::uint64_t expected_w, std::uint64_t expected_h,
                                          std::uint64_t actual_w, std::uint64_t actual_h) {
  return CodecError{Kind::DimensionMismatch, {}, expected_w, expected_h, actual_w, actual_h};
}

std::string CodecError::text() const {
  switch (kind) {
    case Kind::CompressionError: return "Compression error: " + message;
    case Kind::DecompressionError: return "Decompression error: " + message;
    case Kind::InvalidPacket: return "Invalid packet: " + message;
    case Kind::DimensionMismatch:
      return "Dimension mismatch: expected " + std::to_string(expected_w) + "x" +
             std::to_string(expected_h) + ", got " + std::to_string(actual_w) + "x" +
             std::to_string(actual_h);
  }
  return message;
}

}  // namespace telvo::codec
