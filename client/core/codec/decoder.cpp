#include "codec/decoder.h"

#include <cstring>
#include <span>

#include "codec/encoder.h"

namespace telvo::codec {

namespace {

std::span<const std::uint8_t> bytes_of(const std::string& data) {
  return {reinterpret_cast<const std::uint8_t*>(data.data()), data.size()};
}

// The checks that come before any decompression. Returns the patch length
// the rectangles need.
std::expected<std::uint64_t, CodecError> validate(const VideoPacket& packet) {
  const std::uint64_t w = packet.screen_width();
  const std::uint64_t h = packet.screen_height();
  if (w * h == 0 || w * h > kMaxPixels) return std::unexpected(CodecError::invalid_packet(kInvalidDimensions));
  if (packet.codec() != kCodecValue || static_cast<std::size_t>(packet.dirty_rects_size()) > kMaxRectsPerPacket) {
    return std::unexpected(CodecError::invalid_packet(kUnsupportedPacket));
  }
  const std::uint64_t picture = w * h * 4;
  std::uint64_t sum = 0;
  for (const Rect& r : packet.dirty_rects()) {
    const std::uint64_t x = r.x(), y = r.y(), rw = r.width(), rh = r.height();
    if (rw == 0 || rh == 0 || x + rw > w || y + rh > h) {
      return std::unexpected(CodecError::invalid_packet(kInvalidDirtyRect));
    }
    // rw <= w and rh <= h, so the area and the sum stay far below 2^64; the
    // picture bound is the test that matters.
    sum += rw * rh * 4;
    if (sum > picture) return std::unexpected(CodecError::invalid_packet(kOversizedPatch));
  }
  return sum;
}

}  // namespace

std::expected<FrameView, CodecError> decode_packet(std::optional<capture::CapturedFrame>& last,
                                                   const VideoPacket& packet, DecodeScratch& scratch) {
  auto patch_size = validate(packet);
  if (!patch_size) return std::unexpected(patch_size.error());
  const std::uint64_t w = packet.screen_width();
  const std::uint64_t h = packet.screen_height();

  if (packet.is_keyframe()) {
    if (auto r = scratch.decompressor.decompress_exact(bytes_of(packet.data()), w * h * 4, scratch.buffer); !r) {
      return std::unexpected(r.error());
    }
    if (!last) last.emplace();
    // The decompressed picture becomes the frame; the old pixel buffer goes
    // back to the scratch for the next packet.
    last->pixels.swap(scratch.buffer);
    last->width = w;
    last->height = h;
    last->stride = 4 * w;
    last->timestamp = packet.capture_timestamp();
    return FrameView(*last);
  }

  if (packet.dirty_rects_size() == 0 || packet.data().empty()) {
    if (!last) return std::unexpected(CodecError::invalid_packet(kDeltaBeforeKeyframe));
    return FrameView(*last);
  }

  if (auto r = scratch.decompressor.decompress_exact(bytes_of(packet.data()), *patch_size, scratch.buffer); !r) {
    return std::unexpected(r.error());
  }
  if (!last) return std::unexpected(CodecError::invalid_packet(kDeltaBeforeKeyframe));
  if (last->width != w || last->height != h || last->pixels.size() != w * h * 4) {
    return std::unexpected(CodecError::dimension_mismatch(last->width, last->height, w, h));
  }
  const std::uint8_t* in = scratch.buffer.data();
  std::uint8_t* pixels = last->pixels.data();
  for (const Rect& r : packet.dirty_rects()) {
    const std::size_t bytes = std::size_t{4} * r.width();
    for (std::uint64_t i = 0; i < r.height(); ++i) {
      std::memcpy(pixels + 4 * ((r.y() + i) * w + r.x()), in, bytes);
      in += bytes;
    }
  }
  last->timestamp = packet.capture_timestamp();
  return FrameView(*last);
}

std::expected<FrameView, CodecError> decode_packet(std::optional<capture::CapturedFrame>& last,
                                                   const VideoPacket& packet) {
  DecodeScratch scratch;
  return decode_packet(last, packet, scratch);
}

}  // namespace telvo::codec
