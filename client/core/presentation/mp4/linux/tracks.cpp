#include "presentation/mp4/linux/tracks.h"

#include "presentation/codec/feed.h"
#include "presentation/codec/linux/encoder_setup.h"
#include "presentation/codec/packet.h"

extern "C" {
#include <libavutil/opt.h>
}

#include <algorithm>
#include <array>

namespace telvo::presentation::mp4 {

namespace ffmpeg = codec::ffmpeg;

namespace {

constexpr std::uint32_t kAudioByteRate = 24'000;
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
  const char* refused = "This PC has no H.264 encoder for the screen size";
  auto context = ffmpeg::h264_context(width, height, static_cast<int>(fps), bitrate, refused);
  if (!context) return std::unexpected(context.error());
  AVCodecContext* c = context->get();
  c->thread_count = 2;
  c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  av_opt_set(c->priv_data, "profile", "high", 0);
  if (int rc = avcodec_open2(c, c->codec, nullptr); rc < 0) return std::unexpected(ffmpeg::error(refused, rc));
  Track track;
  if (auto filled = fill_track(track, std::move(*context), format, "Add H.264 stream"); !filled) {
    return std::unexpected(filled.error());
  }
  if (auto shaped = ffmpeg::allocate_nv12_frame(track.frame.get(), *c, refused); !shaped) {
    return std::unexpected(shaped.error());
  }
  return track;
}

common::Result<AudioTrack> add_audio_track(AVFormatContext* format) {
  auto context = ffmpeg::open_aac_context(kAudioByteRate, "This PC has no AAC encoder");
  if (!context) return std::unexpected(context.error());
  AudioTrack track;
  if (auto filled = fill_track(track, std::move(*context), format, "Add AAC stream"); !filled) {
    return std::unexpected(filled.error());
  }
  // The priming frames are timed before zero; written from zero instead,
  // so that nothing moves the pictures (the sound plays that much late,
  // 21 ms, as no edit list can cut the priming off in a fragmented file).
  track.delay = track.context->initial_padding;
  track.fifo = ffmpeg::allocate_aac_fifo(*track.context);
  if (!track.fifo) return common::fail("Out of memory");
  if (auto shaped = ffmpeg::allocate_aac_frame(track.frame.get(), *track.context); !shaped) {
    return std::unexpected(shaped.error());
  }
  return track;
}

common::Result<void> encode(Track& track, AVFrame* frame, AVFormatContext* format) {
  auto send = [&] { return ffmpeg::send_frame(track.context.get(), frame); };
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
  if (auto read = ffmpeg::read_fifo_frames(track.fifo.get(), frame, frames); !read) return read;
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
  if (auto written = ffmpeg::write_pcm16(track.fifo.get(), pcm, track.left, track.right); !written) return written;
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
