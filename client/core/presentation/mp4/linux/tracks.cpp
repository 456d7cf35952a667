#include "presentation/mp4/linux/tracks.h"

#include "presentation/codec/feed.h"
#include "presentation/codec/h264_settings.h"
#include "presentation/codec/packet.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <array>
#include <cstring>

namespace telvo::presentation::mp4 {

namespace ffmpeg = codec::ffmpeg;

namespace {

constexpr std::int64_t kAudioBitRate = 24'000 * 8;
// A gap in the given sound times up to this long is filled with silence, so
// that later sound keeps its place against the pictures in every player; a
// longer one (a clock jump, not a break) restarts the track's times at the
// given time instead of encoding that much silence.
constexpr std::int64_t kMaxSilenceFrames = 10 * codec::kSampleRate;

common::Result<void> fill_track(Track& track, ffmpeg::CodecContext context, AVFormatContext* format,
                                const char* add_failure) {
  track.stream = avformat_new_stream(format, nullptr);
  if (track.stream == nullptr) return common::fail(add_failure);
  if (int rc = avcodec_parameters_from_context(track.stream->codecpar, context.get()); rc < 0) {
    return std::unexpected(ffmpeg::error(add_failure, rc));
  }
  track.stream->time_base = context->time_base;
  auto frame = ffmpeg::allocate_frame();
  if (!frame) return std::unexpected(frame.error());
  auto packet = ffmpeg::allocate_packet();
  if (!packet) return std::unexpected(packet.error());
  track.context = std::move(context);
  track.frame = std::move(*frame);
  track.packet = std::move(*packet);
  return {};
}

common::Result<codec::ReceiveOutcome> write_next(Track& track, AVFormatContext* format) {
  AVPacket* packet = track.packet.get();
  int rc = avcodec_receive_packet(track.context.get(), packet);
  if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return codec::ReceiveOutcome::needs_input;
  if (rc < 0) return std::unexpected(common::Error(ffmpeg::error_text(rc)));
  if (packet->pts != AV_NOPTS_VALUE) packet->pts += track.delay;
  if (packet->dts != AV_NOPTS_VALUE) packet->dts += track.delay;
  av_packet_rescale_ts(packet, track.context->time_base, track.stream->time_base);
  packet->stream_index = track.stream->index;
  rc = av_interleaved_write_frame(format, packet);
  av_packet_unref(packet);
  if (rc < 0) return std::unexpected(common::Error(ffmpeg::error_text(rc)));
  return codec::ReceiveOutcome::got_output;
}

}  // namespace

common::Result<Track> add_video_track(AVFormatContext* format, std::uint32_t width, std::uint32_t height,
                                      std::uint32_t fps, std::uint32_t bitrate) {
  const AVCodec* found = avcodec_find_encoder_by_name("libx264");
  auto context = ffmpeg::allocate_context(found, "H.264 encoder");
  if (!context) return std::unexpected(context.error());
  const char* refused = "This PC has no H.264 encoder for the screen size";
  if (width > codec::kMaxVideoSide || height > codec::kMaxVideoSide) {
    return std::unexpected(common::Error::caused_by(refused, "The picture is too large"));
  }
  AVCodecContext* c = context->get();
  c->width = static_cast<int>(width);
  c->height = static_cast<int>(height);
  c->pix_fmt = AV_PIX_FMT_NV12;
  c->time_base = AVRational{1, static_cast<int>(codec::kTicksPerSecond)};
  c->framerate = AVRational{static_cast<int>(fps), 1};
  c->gop_size = 2 * static_cast<int>(fps);
  c->bit_rate = bitrate;
  c->thread_count = 2;
  c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  // No B-frames: their reordering puts the first decode time before the
  // first picture's time, and the muxer would then move every picture two
  // frames later against its sound (a fragmented file has no edit list to
  // take that back).
  c->max_b_frames = 0;
  av_opt_set(c->priv_data, "preset", codec::kH264Preset, 0);
  av_opt_set(c->priv_data, "profile", "high", 0);
  if (int rc = avcodec_open2(c, found, nullptr); rc < 0) return std::unexpected(ffmpeg::error(refused, rc));
  Track track;
  if (auto filled = fill_track(track, std::move(*context), format, "Add H.264 stream"); !filled) {
    return std::unexpected(filled.error());
  }
  AVFrame* frame = track.frame.get();
  frame->format = AV_PIX_FMT_NV12;
  frame->width = c->width;
  frame->height = c->height;
  if (int rc = av_frame_get_buffer(frame, 0); rc < 0) return std::unexpected(ffmpeg::error(refused, rc));
  return track;
}

common::Result<AudioTrack> add_audio_track(AVFormatContext* format) {
  const AVCodec* found = avcodec_find_encoder_by_name("aac");
  auto context = ffmpeg::allocate_context(found, "AAC encoder");
  if (!context) return std::unexpected(context.error());
  AVCodecContext* c = context->get();
  c->sample_fmt = AV_SAMPLE_FMT_FLTP;
  c->sample_rate = codec::kSampleRate;
  av_channel_layout_default(&c->ch_layout, codec::kChannels);
  c->bit_rate = kAudioBitRate;
  c->time_base = AVRational{1, static_cast<int>(codec::kSampleRate)};
  c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (int rc = avcodec_open2(c, found, nullptr); rc < 0) {
    return std::unexpected(ffmpeg::error("This PC has no AAC encoder", rc));
  }
  AudioTrack track;
  if (auto filled = fill_track(track, std::move(*context), format, "Add AAC stream"); !filled) {
    return std::unexpected(filled.error());
  }
  // The priming frames are timed before zero; written from zero instead,
  // so that nothing moves the pictures (the sound plays that much late,
  // 21 ms, as no edit list can cut the priming off in a fragmented file).
  track.delay = track.context->initial_padding;
  track.fifo.reset(av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, codec::kChannels, 4 * c->frame_size));
  if (!track.fifo) return common::fail("Out of memory");
  AVFrame* frame = track.frame.get();
  frame->nb_samples = c->frame_size;
  frame->format = AV_SAMPLE_FMT_FLTP;
  frame->sample_rate = c->sample_rate;
  av_channel_layout_copy(&frame->ch_layout, &c->ch_layout);
  if (int rc = av_frame_get_buffer(frame, 0); rc < 0) return std::unexpected(common::Error(ffmpeg::error_text(rc)));
  return track;
}

common::Result<void> encode(Track& track, AVFrame* frame, AVFormatContext* format) {
  auto send = [&]() -> common::Result<codec::SendOutcome> {
    int rc = avcodec_send_frame(track.context.get(), frame);
    if (rc == AVERROR(EAGAIN)) return codec::SendOutcome::not_accepting;
    if (rc < 0) return std::unexpected(common::Error(ffmpeg::error_text(rc)));
    return codec::SendOutcome::accepted;
  };
  auto receive = [&] { return write_next(track, format); };
  if (auto fed = codec::feed(send, receive); !fed) return fed;
  if (frame != nullptr) return {};
  // The end of the track: drain until the encoder has given everything.
  for (;;) {
    auto drained = codec::drain(receive);
    if (!drained) return std::unexpected(drained.error());
    if (*drained < codec::kMaxDrainIterations) return {};
  }
}

namespace {

common::Result<void> send_buffered(AudioTrack& track, int frames, AVFormatContext* format) {
  AVFrame* frame = track.frame.get();
  if (int rc = av_frame_make_writable(frame); rc < 0) return std::unexpected(common::Error(ffmpeg::error_text(rc)));
  frame->nb_samples = frames;
  if (av_audio_fifo_read(track.fifo.get(), reinterpret_cast<void**>(frame->data), frames) < frames) {
    return common::fail("Codec returned no sample");
  }
  frame->pts = track.next_pts;
  track.next_pts += frames;
  return encode(track, frame, format);
}

// Puts `frames` frames of silence into the track, encoding as it goes.
common::Result<void> pad_silence(AudioTrack& track, std::int64_t frames, AVFormatContext* format) {
  const int size = track.context->frame_size;
  track.left.assign(static_cast<std::size_t>(size), 0.0f);
  track.right.assign(static_cast<std::size_t>(size), 0.0f);
  std::array<void*, 2> planes{track.left.data(), track.right.data()};
  while (frames > 0) {
    const int n = static_cast<int>(std::min<std::int64_t>(frames, size));
    if (av_audio_fifo_write(track.fifo.get(), planes.data(), n) < n) return common::fail("Out of memory");
    frames -= n;
    while (av_audio_fifo_size(track.fifo.get()) >= size) {
      if (auto sent = send_buffered(track, size, format); !sent) return sent;
    }
  }
  return {};
}

}  // namespace

common::Result<void> encode_pcm(AudioTrack& track, std::span<const std::uint8_t> pcm, std::int64_t time,
                                AVFormatContext* format) {
  std::size_t frames = pcm.size() / codec::kBytesPerFrame;
  if (frames == 0) return {};
  const std::int64_t at = time * codec::kSampleRate / codec::kTicksPerSecond;
  if (!track.started) {
    track.started = true;
    track.next_pts = at;
  } else {
    // A block's time is its time: one that starts less than half its
    // length after the sound before it ended (rounding, a clock's jitter)
    // continues it; a later one (a lost block, a break) leaves its gap.
    const std::int64_t expected = track.next_pts + av_audio_fifo_size(track.fifo.get());
    const std::int64_t gap = at - expected;
    if (2 * gap > static_cast<std::int64_t>(frames) && gap <= kMaxSilenceFrames) {
      if (auto padded = pad_silence(track, gap, format); !padded) return padded;
    } else if (gap > kMaxSilenceFrames) {
      // The encoder takes whole frames only until its last: the frame begun
      // is completed with silence before the times jump.
      if (int rest = av_audio_fifo_size(track.fifo.get()); rest > 0) {
        if (auto padded = pad_silence(track, track.context->frame_size - rest, format); !padded) return padded;
      }
      track.next_pts = at;
    }
  }
  track.left.resize(frames);
  track.right.resize(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    std::int16_t pair[2] = {};
    std::memcpy(pair, pcm.data() + i * codec::kBytesPerFrame, sizeof pair);
    track.left[i] = static_cast<float>(pair[0]) / 32768.0f;
    track.right[i] = static_cast<float>(pair[1]) / 32768.0f;
  }
  std::array<void*, 2> planes{track.left.data(), track.right.data()};
  if (av_audio_fifo_write(track.fifo.get(), planes.data(), static_cast<int>(frames)) < static_cast<int>(frames)) {
    return common::fail("Out of memory");
  }
  int size = track.context->frame_size;
  while (av_audio_fifo_size(track.fifo.get()) >= size) {
    if (auto sent = send_buffered(track, size, format); !sent) return sent;
  }
  return {};
}

common::Result<void> finish_audio(AudioTrack& track, AVFormatContext* format) {
  if (int rest = av_audio_fifo_size(track.fifo.get()); rest > 0) {
    if (auto sent = send_buffered(track, rest, format); !sent) return sent;
  }
  return encode(track, nullptr, format);
}

}  // namespace telvo::presentation::mp4
