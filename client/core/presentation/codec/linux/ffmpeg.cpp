/*
 * Turns FFmpeg's null returns and negative codes into Result values and puts each allocated handle
 * straight into its owner. Opening a codec starts at allocate_context, which also sets the
 * process-wide log level. decode_unit then works on a context, packet and frame that stay the
 * caller's, and leaves the packet empty for the next unit.
 */
#include "presentation/codec/linux/ffmpeg.h"

#include "presentation/codec/feed.h"

#include <cstring>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/log.h>
}

#include <mutex>

namespace telvo::presentation::codec::ffmpeg {

std::string error_text(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  // av_strerror fails for a code it does not know; the number is then the only clue left.
  if (av_strerror(code, text, sizeof text) < 0) return "Error " + std::to_string(code);
  return text;
}

common::Error error(const std::string& context, int code) {
  return common::Error::caused_by(context, error_text(code));
}

void quiet_logging() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_WARNING); });
}

common::Result<CodecContext> allocate_context(const AVCodec* codec, const char* name) {
  quiet_logging();
  if (codec == nullptr) {
    return std::unexpected(common::Error::caused_by(std::string("This PC is missing the ") + name,
                                                    "The media libraries (FFmpeg) do not include it"));
  }
  CodecContext context(avcodec_alloc_context3(codec));
  if (!context) return common::fail("Out of memory");
  return context;
}

common::Result<Frame> allocate_frame() {
  Frame frame(av_frame_alloc());
  if (!frame) return common::fail("Out of memory");
  return frame;
}

common::Result<Packet> allocate_packet() {
  Packet packet(av_packet_alloc());
  if (!packet) return common::fail("Out of memory");
  return packet;
}

common::Result<void> decode_unit(AVCodecContext* context, AVPacket* packet, AVFrame* frame,
                                 std::span<const std::uint8_t> bytes, std::int64_t time,
                                 const std::function<common::Result<void>(const AVFrame&)>& take) {
  av_packet_unref(packet);
  // The length must fit an int. The bytes are copied because a decoder may read past the payload,
  // and av_new_packet adds zeroed padding for that.
  if (int rc = av_new_packet(packet, static_cast<int>(bytes.size())); rc < 0) {
    return std::unexpected(common::Error(error_text(rc)));
  }
  std::memcpy(packet->data, bytes.data(), bytes.size());
  packet->pts = time;
  auto fed = feed(
      [&]() -> common::Result<SendOutcome> {
        int rc = avcodec_send_packet(context, packet);
        // The decoder has not taken the packet, so the same one can be sent again once a frame has
        // been received.
        if (rc == AVERROR(EAGAIN)) return SendOutcome::not_accepting;
        if (rc < 0) return std::unexpected(common::Error(error_text(rc)));
        return SendOutcome::accepted;
      },
      [&]() -> common::Result<ReceiveOutcome> {
        int rc = avcodec_receive_frame(context, frame);
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return ReceiveOutcome::needs_input;
        if (rc < 0) return std::unexpected(common::Error(error_text(rc)));
        auto taken = take(*frame);
        // Released before the result is looked at, so a failing `take` leaves no picture held.
        av_frame_unref(frame);
        if (!taken) return std::unexpected(taken.error());
        return ReceiveOutcome::got_output;
      });
  av_packet_unref(packet);
  return fed;
}

}  // namespace telvo::presentation::codec::ffmpeg
