// CodecError: the error of every screen-codec operation.
#pragma once

#include <cstdint>
#include <string>

#include "common/error.h"

namespace telvo::codec {

struct [[nodiscard]] CodecError {
  enum class Kind { CompressionError, DecompressionError, InvalidPacket, DimensionMismatch };

  Kind kind = Kind::InvalidPacket;
  // The compressor's or decompressor's message, or the reason of an invalid
  // packet; empty for DimensionMismatch.
  std::string message;
  // DimensionMismatch only: the size of the decoder's frame and the size the
  // packet claims.
  std::uint64_t expected_w = 0;
  std::uint64_t expected_h = 0;
  std::uint64_t actual_w = 0;
  std::uint64_t actual_h = 0;

  static CodecError compression(std::string message);
  static CodecError decompression(std::string message);
  static CodecError invalid_packet(std::string message);
  static CodecError dimension_mismatch(std::uint64_t expected_w, std::uint64_t expected_h,
                                       std::uint64_t actual_w, std::uint64_t actual_h);

  // What the error displays, e.g. "Invalid packet: Invalid dirty rectangle" or
  // "Dimension mismatch: expected 1920x1080, got 1280x720".
  std::string text() const;
  common::Error error() const { return common::Error(text()); }

  friend bool operator==(const CodecError&, const CodecError&) = default;
};

// The reasons of InvalidPacket.
inline constexpr const char* kInvalidDimensions = "Invalid frame dimensions";
inline constexpr const char* kUnsupportedPacket = "Unsupported screen packet";
inline constexpr const char* kInvalidDirtyRect = "Invalid dirty rectangle";
inline constexpr const char* kOversizedPatch = "Oversized screen patch";
inline constexpr const char* kDeltaBeforeKeyframe = "Delta frame received before keyframe";
inline constexpr const char* kLengthMismatch = "Screen packet length mismatch";

}  // namespace telvo::codec
