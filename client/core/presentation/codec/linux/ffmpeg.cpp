#include "presentation/codec/linux/ffmpeg.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/log.h>
}

#include <mutex>

namespace telvo::presentation::codec::ffmpeg {

std::string error_text(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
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
    return std::unexpected(common::Error::caused_by("This PC is missing a Windows media codec",
                                                    std::string("The media libraries have no ") + name));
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

}  // namespace telvo::presentation::codec::ffmpeg
