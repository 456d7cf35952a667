#include "codec/encoder.h"

#include <cstring>

namespace telvo::codec {

namespace {

bool frame_is_consistent(const capture::CapturedFrame& frame) {
  if (frame.width == 0 || frame.height == 0) return false;
  if (frame.width > kMaxPixels || frame.height > kMaxPixels / frame.width) return false;
  return frame.pixels.size() == 4 * frame.width * frame.height;
}

void fill_header(VideoPacket& packet, std::uint64_t frame_id, const capture::CapturedFrame& frame,
                 bool key_frame, std::uint64_t width, std::uint64_t height) {
  packet.set_codec(kCodecValue);
  packet.set_frame_id(frame_id);
  packet.set_capture_timestamp(frame.timestamp);
  packet.set_is_keyframe(key_frame);
  packet.set_screen_width(static_cast<std::uint32_t>(width));
  packet.set_screen_height(static_cast<std::uint32_t>(height));
}

}  // namespace

ScreenEncoder::ScreenEncoder(std::uint64_t tile_size, int level)
    : tile_size_(tile_size == 0 ? 1 : tile_size), compressor_(level) {}

std::expected<void, CodecError> ScreenEncoder::compress(std::span<const std::uint8_t> input,
                                                        VideoPacket& packet) {
  if (fail_next_compression_) {
    fail_next_compression_ = false;
    return std::unexpected(CodecError::compression("injected failure"));
  }
  return compressor_.compress(input, *packet.mutable_data());
}

std::expected<void, CodecError> ScreenEncoder::encode_into(const capture::CapturedFrame& frame,
                                                           bool force_key_frame,
                                                           VideoPacket& packet) {
  return encode(frame, nullptr, force_key_frame, packet);
}

std::expected<void, CodecError> ScreenEncoder::encode_damaged(const capture::CapturedFrame& frame,
                                                              bool force_key_frame,
                                                              const std::vector<capture::diff::TileRect>* damage,
                                                              VideoPacket& packet) {
  damage_ = damage;
  auto result = encode(frame, nullptr, force_key_frame, packet);
  damage_ = nullptr;
  return result;
}

std::expected<void, CodecError> ScreenEncoder::encode_keeping(capture::CapturedFrame& frame, bool force_key_frame,
                                                              VideoPacket& packet) {
  return encode(frame, &frame.pixels, force_key_frame, packet);
}

std::expected<void, CodecError> ScreenEncoder::encode(const capture::CapturedFrame& frame,
                                                      std::vector<std::uint8_t>* take, bool force_key_frame,
                                                      VideoPacket& packet) {
  const std::uint64_t n = ++counter_;
  // Clear keeps the packet's string and rectangle objects for reuse.
  packet.Clear();
  packet.set_frame_id(n);
  if (!frame_is_consistent(frame)) {
    key_frame_due_ = true;
    return std::unexpected(CodecError::invalid_packet(kInvalidDimensions));
  }

  bool key_frame = force_key_frame || !has_previous_ || key_frame_due_ ||
                   frame.width != width_ || frame.height != height_ ||
                   n % kKeyFrameInterval == 0;
  if (key_frame) {
    width_ = frame.width;
    height_ = frame.height;
  }
  auto result = key_frame ? encode_key_frame(frame, take, packet) : encode_delta(frame, take, packet);
  if (!result) {
    key_frame_due_ = true;
    return result;
  }
  fill_header(packet, n, frame, key_frame, width_, height_);
  if (key_frame) key_frame_due_ = false;
  return {};
}

std::expected<void, CodecError> ScreenEncoder::encode_key_frame(const capture::CapturedFrame& frame,
                                                                std::vector<std::uint8_t>* take,
                                                                VideoPacket& packet) {
  if (auto r = compress(frame.pixels, packet); !r) return r;
  packet.set_uncompressed_size(static_cast<std::uint32_t>(frame.pixels.size()));
  if (take) {
    previous_.swap(*take);
  } else {
    // assign() reuses the buffer when the size is unchanged.
    previous_.assign(frame.pixels.begin(), frame.pixels.end());
  }
  has_previous_ = true;
  Rect* whole = packet.add_dirty_rects();
  whole->set_x(0);
  whole->set_y(0);
  whole->set_width(static_cast<std::uint32_t>(frame.width));
  whole->set_height(static_cast<std::uint32_t>(frame.height));
  return {};
}

std::expected<void, CodecError> ScreenEncoder::encode_delta(const capture::CapturedFrame& frame,
                                                            std::vector<std::uint8_t>* take,
                                                            VideoPacket& packet) {
  // One pass finds the changed tiles and gathers their pixels into the
  // patch; when the frame is not taken over, it also brings the previous
  // frame up to date (it then equals this frame). Should the compression
  // below fail, the next frame is a key frame, which replaces the previous
  // frame anyway.
  std::size_t patch_size = 0;
  if (take) {
    patch_size = capture::diff::diff_patch(previous_, tile_size_, frame.pixels, frame.width, frame.height, rects_,
                                           patch_);
  } else if (damage_) {
    patch_size = capture::diff::diff_damaged_into_patch(previous_, tile_size_, frame.pixels, frame.width,
                                                        frame.height, *damage_, mask_, rects_, patch_);
  } else {
    patch_size = capture::diff::diff_into_patch(previous_, tile_size_, frame.pixels, frame.width, frame.height,
                                                rects_, patch_);
  }
  if (rects_.empty()) return {};  // nothing changed: the empty delta

  if (auto r = compress({patch_.data(), patch_size}, packet); !r) return r;
  if (take) previous_.swap(*take);
  for (const auto& r : rects_) {
    Rect* rect = packet.add_dirty_rects();
    rect->set_x(r.x);
    rect->set_y(r.y);
    rect->set_width(r.width);
    rect->set_height(r.height);
  }
  packet.set_uncompressed_size(static_cast<std::uint32_t>(patch_size));
  return {};
}

std::expected<VideoPacket, CodecError> encode_frame(ScreenEncoder& encoder,
                                                    const capture::CapturedFrame& frame,
                                                    bool force_key_frame) {
  VideoPacket packet;
  if (auto r = encoder.encode_into(frame, force_key_frame, packet); !r) return std::unexpected(r.error());
  return packet;
}

}  // namespace telvo::codec
