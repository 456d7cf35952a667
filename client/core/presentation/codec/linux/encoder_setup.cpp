/*
 * Sets up FFmpeg contexts, frames and a fifo for AAC and H.264 encoding and moves sound through
 * them. write_pcm16 turns interleaved PCM into planar floats in the fifo, read_fifo_frames takes
 * one frame's worth out, and send_frame offers it in the form feed expects. open_aac_context
 * returns an opened context, and the fifo and AAC frame need it opened because they take their
 * size from frame_size. h264_context returns one that is still to be opened, so a caller can add
 * its own settings first.
 */
#include "presentation/codec/linux/encoder_setup.h"

#include "presentation/codec/h264_settings.h"
#include "presentation/codec/packet.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include <array>
#include <cstring>

namespace telvo::presentation::codec::ffmpeg {

common::Result<CodecContext> open_aac_context(std::uint32_t byte_rate, const char* open_failure) {
  const AVCodec* codec = avcodec_find_encoder_by_name("aac");
  auto context = allocate_context(codec, "AAC encoder");
  if (!context) return std::unexpected(context.error());
  AVCodecContext* c = context->get();
  c->sample_fmt = AV_SAMPLE_FMT_FLTP;
  c->sample_rate = kSampleRate;
  av_channel_layout_default(&c->ch_layout, kChannels);
  // Coded bytes become bits, 16000 giving 128000; the widening comes first so that a large
  // byte_rate cannot wrap in 32 bits.
  c->bit_rate = static_cast<std::int64_t>(byte_rate) * 8;
  // One tick per sample, so a pts counts sound frames and a 1024-frame packet advances it by 1024.
  c->time_base = AVRational{1, static_cast<int>(kSampleRate)};
  c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (int rc = avcodec_open2(c, codec, nullptr); rc < 0) return std::unexpected(error(open_failure, rc));
  return context;
}

AudioFifo allocate_aac_fifo(const AVCodecContext& context) {
  // A starting size only, 4096 frames for a frame_size of 1024: av_audio_fifo_write grows the fifo
  // when a block needs more.
  return AudioFifo(av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, kChannels, 4 * context.frame_size));
}

common::Result<void> allocate_aac_frame(AVFrame* frame, const AVCodecContext& context) {
  frame->nb_samples = context.frame_size;
  frame->format = AV_SAMPLE_FMT_FLTP;
  frame->sample_rate = context.sample_rate;
  av_channel_layout_copy(&frame->ch_layout, &context.ch_layout);
  if (int rc = av_frame_get_buffer(frame, 0); rc < 0) return std::unexpected(common::Error(error_text(rc)));
  return {};
}

common::Result<void> write_pcm16(AVAudioFifo* fifo, std::span<const std::uint8_t> pcm, std::vector<float>& left,
                                 std::vector<float>& right) {
  const std::size_t frames = pcm.size() / kBytesPerFrame;
  left.resize(frames);
  right.resize(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    std::int16_t pair[2] = {};
    // Copied rather than cast, since the byte span may not be aligned for int16_t.
    std::memcpy(pair, pcm.data() + i * kBytesPerFrame, sizeof pair);
    left[i] = static_cast<float>(pair[0]) / 32768.0f;
    right[i] = static_cast<float>(pair[1]) / 32768.0f;
  }
  std::array<void*, 2> planes{left.data(), right.data()};
  if (av_audio_fifo_write(fifo, planes.data(), static_cast<int>(frames)) < static_cast<int>(frames)) {
    return common::fail("Out of memory");
  }
  return {};
}

common::Result<void> read_fifo_frames(AVAudioFifo* fifo, AVFrame* frame, int frames) {
  // The encoder may still hold a reference to the samples sent last time. This gives the frame its
  // own buffer then, and it must come before frame->data is read, as the pointers can change.
  if (int rc = av_frame_make_writable(frame); rc < 0) return std::unexpected(common::Error(error_text(rc)));
  frame->nb_samples = frames;
  if (av_audio_fifo_read(fifo, reinterpret_cast<void**>(frame->data), frames) < frames) {
    return common::fail("Codec returned no sample");
  }
  return {};
}

common::Result<SendOutcome> send_frame(AVCodecContext* context, const AVFrame* frame) {
  int rc = avcodec_send_frame(context, frame);
  if (rc == AVERROR(EAGAIN)) return SendOutcome::not_accepting;
  if (rc < 0) return std::unexpected(common::Error(error_text(rc)));
  return SendOutcome::accepted;
}

common::Result<CodecContext> h264_context(std::uint32_t width, std::uint32_t height, int rate, std::uint32_t bitrate,
                                          const char* too_large) {
  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  auto context = allocate_context(codec, "H.264 encoder");
  if (!context) return std::unexpected(context.error());
  // Checked before the casts to int below; a side of 8192 passes and 8193 fails.
  if (width > kMaxVideoSide || height > kMaxVideoSide) {
    return std::unexpected(common::Error::caused_by(too_large, "The picture is too large"));
  }
  AVCodecContext* c = context->get();
  c->width = static_cast<int>(width);
  c->height = static_cast<int>(height);
  c->pix_fmt = AV_PIX_FMT_NV12;
  c->time_base = AVRational{1, static_cast<int>(kTicksPerSecond)};
  c->framerate = AVRational{rate, 1};
  c->gop_size = 2 * rate;
  c->bit_rate = bitrate;
  // No B-frames: the screen is shown as it comes, and in a recording their
  // reordering would put the first decode time before the first picture's
  // time, so the muxer would move every picture two frames later against
  // its sound (a fragmented file has no edit list to take that back).
  c->max_b_frames = 0;
  av_opt_set(c->priv_data, "preset", kH264Preset, 0);
  return context;
}

common::Result<void> allocate_nv12_frame(AVFrame* frame, const AVCodecContext& context, const char* failure) {
  // av_frame_get_buffer sizes the planes from these three fields, so they must be set before it.
  frame->format = AV_PIX_FMT_NV12;
  frame->width = context.width;
  frame->height = context.height;
  if (int rc = av_frame_get_buffer(frame, 0); rc < 0) return std::unexpected(error(failure, rc));
  return {};
}

}  // namespace telvo::presentation::codec::ffmpeg
