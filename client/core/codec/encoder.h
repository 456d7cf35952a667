// ScreenEncoder: the Host side of the screen codec. It turns captured frames
// into VideoPacket messages: key frames that carry the whole picture, or
// deltas that carry the changed tiles only, zstd-compressed.
//
// One encoder belongs to one capture worker (one per session) and is used
// from one thread. Usage:
//   codec::ScreenEncoder encoder;            // tile 32, zstd level 1
//   auto packet = codec::encode_frame(encoder, frame, false);
#pragma once

#include <cstdint>
#include <expected>
#include <vector>

#include "codec/captured_frame.h"
#include "codec/codec_error.h"
#include "codec/diff.h"
#include "codec/zstd_stream.h"
#include "proto/session.pb.h"

namespace telvo::codec {

inline constexpr std::int32_t kCodecValue = 4;
inline constexpr std::uint64_t kTileSize = 32;
inline constexpr int kCompressionLevel = 1;
inline constexpr std::uint64_t kKeyFrameInterval = 120;
// Pixels per picture that receivers accept (8192 x 8192).
inline constexpr std::uint64_t kMaxPixels = 0x4000000;

class ScreenEncoder {
public:
  explicit ScreenEncoder(std::uint64_t tile_size = kTileSize, int level = kCompressionLevel);

  // Encodes `frame` into `packet`, reusing the packet's memory (a caller
  // that keeps one packet for the whole stream allocates nothing per frame in
  // steady state). See encode_frame for the rules.
  std::expected<void, CodecError> encode_into(const capture::CapturedFrame& frame,
                                              bool force_key_frame, VideoPacket& packet);

  // The same packet as encode_into, for a caller that captures every frame
  // into one buffer: instead of copying the changes into its own previous
  // frame, the encoder takes `frame`'s pixels as its previous frame and
  // leaves the buffer it had in `frame.pixels`, to be captured into next
  // (its contents unspecified; empty after the first frame). Two buffers
  // take turns and neither the key frame nor the changed tiles are copied.
  // A frame that fails to encode is left as it was.
  std::expected<void, CodecError> encode_keeping(capture::CapturedFrame& frame, bool force_key_frame,
                                                 VideoPacket& packet);

  // encode_into for a frame of which only `damage` (rectangles in pixels)
  // may differ from the previous frame given to this encoder: a delta then
  // compares only the tiles the rectangles touch. The packet is the one
  // encode_into makes of the same frame. A null `damage` is encode_into.
  std::expected<void, CodecError> encode_damaged(const capture::CapturedFrame& frame, bool force_key_frame,
                                                 const std::vector<capture::diff::TileRect>* damage,
                                                 VideoPacket& packet);

  // Whether the next frame will be a key frame even when not forced.
  bool next_is_key_frame() const {
    return !has_previous_ || key_frame_due_ || (counter_ + 1) % kKeyFrameInterval == 0;
  }

  std::uint64_t frame_counter() const { return counter_; }
  std::uint64_t width() const { return width_; }
  std::uint64_t height() const { return height_; }
  bool has_previous_frame() const { return has_previous_; }

  // Test seam: the next compression fails as if the compressor had.
  void fail_next_compression_for_testing() { fail_next_compression_ = true; }

private:
  std::expected<void, CodecError> compress(std::span<const std::uint8_t> input, VideoPacket& packet);
  // `take`: the pixels of `frame` to take as the previous frame (swapped
  // with it once the packet is made), or nullptr to copy them.
  std::expected<void, CodecError> encode(const capture::CapturedFrame& frame, std::vector<std::uint8_t>* take,
                                         bool force_key_frame, VideoPacket& packet);
  // The damaged rectangles of the frame being encoded, or null.
  const std::vector<capture::diff::TileRect>* damage_ = nullptr;
  std::expected<void, CodecError> encode_key_frame(const capture::CapturedFrame& frame,
                                                   std::vector<std::uint8_t>* take, VideoPacket& packet);
  std::expected<void, CodecError> encode_delta(const capture::CapturedFrame& frame,
                                               std::vector<std::uint8_t>* take, VideoPacket& packet);

  std::vector<std::uint8_t> previous_;
  bool has_previous_ = false;
  std::uint64_t width_ = 0;
  std::uint64_t height_ = 0;
  std::uint64_t counter_ = 0;
  std::uint64_t tile_size_;
  // After any failure the receiver's picture and ours may disagree (a key
  // frame that never went out, a size already taken over): the next frame
  // is a key frame.
  bool key_frame_due_ = false;
  bool fail_next_compression_ = false;

  Compressor compressor_;
  std::vector<capture::diff::TileRect> rects_;
  capture::diff::PatchBuffer patch_;
  capture::diff::DamageMask mask_;
};

// Encodes one frame:
//  - the frame counter counts it; n is the new count and the packet's
//    frame_id;
//  - a key frame when forced, when there is no previous frame, when the size
//    differs from the last key frame's, when n is a multiple of 120, or after
//    a failed encode; otherwise a delta of the changed tiles (no rectangles
//    and empty data when nothing changed);
//  - a frame whose pixel buffer is not 4 x width x height bytes, or whose size
//    receivers refuse, is InvalidPacket "Invalid frame dimensions";
//  - a compressor failure is CompressionError.
std::expected<VideoPacket, CodecError> encode_frame(ScreenEncoder& encoder,
                                                    const capture::CapturedFrame& frame,
                                                    bool force_key_frame);

}  // namespace telvo::codec
