// Small helpers over FFmpeg's C handles for the media modules' sources:
// owners with named deleters and the library's error text. Included only
// by .cpp files.
#pragma once

#include "common/error.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/frame.h>
}

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace telvo::presentation::codec::ffmpeg {

struct CodecContextFree {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct AudioFifoFree {
  void operator()(AVAudioFifo* f) const { av_audio_fifo_free(f); }
};

using CodecContext = std::unique_ptr<AVCodecContext, CodecContextFree>;
using Frame = std::unique_ptr<AVFrame, FrameFree>;
using Packet = std::unique_ptr<AVPacket, PacketFree>;
using AudioFifo = std::unique_ptr<AVAudioFifo, AudioFifoFree>;

// The library's text for an error code.
std::string error_text(int code);

// `context` with the library's text for `code` as its cause.
common::Error error(const std::string& context, int code);

// Quietens the libraries' console output (warnings and errors only) once
// per process.
void quiet_logging();

// A codec context for `codec` (nullptr: "This PC is missing the " and `name`,
// for example "the H.264 encoder"); allocation failures give an error too.
common::Result<CodecContext> allocate_context(const AVCodec* codec, const char* name);

// A frame and a packet, or "Out of memory".
common::Result<Frame> allocate_frame();
common::Result<Packet> allocate_packet();

// Decodes one coded unit: copies `bytes` into `packet` with time `time`,
// feeds it to `context` and hands every frame that comes out to `take`
// (the frame is unreferenced after it). The packet is empty afterwards.
common::Result<void> decode_unit(AVCodecContext* context, AVPacket* packet, AVFrame* frame,
                                 std::span<const std::uint8_t> bytes, std::int64_t time,
                                 const std::function<common::Result<void>(const AVFrame&)>& take);

}  // namespace telvo::presentation::codec::ffmpeg
