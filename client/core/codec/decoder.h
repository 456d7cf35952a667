// The Controller side of the screen codec: applies VideoPacket messages to
// the caller's last decoded frame.
//
// The caller owns the decoder state, an optional CapturedFrame that stays
// empty until the first key frame, and lends it to every decode. A
// DecodeScratch holds the zstd context and the decompression buffer across
// packets so that a stream of packets allocates nothing in steady state; the
// two-argument form makes a fresh one per call. Usage:
//   std::optional<capture::CapturedFrame> last;
//   codec::DecodeScratch scratch;
//   auto frame = codec::decode_packet(last, packet, scratch);
//   if (frame) show(frame->get());   // a view of *last
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <vector>

#include "codec/captured_frame.h"
#include "codec/codec_error.h"
#include "codec/zstd_stream.h"
#include "proto/session.pb.h"

namespace telvo::codec {

inline constexpr std::size_t kMaxRectsPerPacket = 65536;

struct DecodeScratch {
  Decompressor decompressor;
  std::vector<std::uint8_t> buffer;
};

// A read-only view of the caller's frame after a successful decode; valid
// until the caller changes or drops that frame. Copy it to keep the picture.
using FrameView = std::reference_wrapper<const capture::CapturedFrame>;

// Applies `packet` to `last`:
//  - refused before any decompression: a size of 0 or more than 67 108 864
//    pixels ("Invalid frame dimensions"); a codec other than 4 or more than
//    65 536 rectangles ("Unsupported screen packet"); an empty rectangle or
//    one outside the picture ("Invalid dirty rectangle"); rectangles whose
//    area exceeds the picture's ("Oversized screen patch"); the first bad
//    rectangle decides;
//  - a key frame replaces `last` whatever its size;
//  - a delta needs a frame of the same size in `last` ("Delta frame received
//    before keyframe", DimensionMismatch); one without rectangles or data
//    confirms `last` unchanged, old timestamp included;
//  - the data must decompress to exactly the picture or the patch.
// On failure `last` is left exactly as it was.
std::expected<FrameView, CodecError> decode_packet(std::optional<capture::CapturedFrame>& last,
                                                   const VideoPacket& packet, DecodeScratch& scratch);

std::expected<FrameView, CodecError> decode_packet(std::optional<capture::CapturedFrame>& last,
                                                   const VideoPacket& packet);

}  // namespace telvo::codec
