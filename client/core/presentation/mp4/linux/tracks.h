// The encoders of a recording's tracks, each writing its packets into the
// muxer as they come out.
#pragma once

#include "common/error.h"
#include "presentation/codec/linux/ffmpeg.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <cstdint>
#include <span>
#include <vector>

namespace telvo::presentation::mp4 {

struct Track {
  codec::ffmpeg::CodecContext context;
  codec::ffmpeg::Frame frame;
  codec::ffmpeg::Packet packet;
  AVStream* stream = nullptr;
  // Added to every packet's time (the encoder's time base) before it is
  // written: the sound encoder's priming, which it times before zero.
  std::int64_t delay = 0;
};

struct AudioTrack : Track {
  codec::ffmpeg::AudioFifo fifo;
  bool started = false;
  // The encoder time (48 kHz frames) of the next frame sent.
  std::int64_t next_pts = 0;
  std::vector<float> left;
  std::vector<float> right;
};

// The H.264 High encoder of the recording (NV12 in, times in 100 ns).
// Failures: "This PC is missing the H.264 encoder", "Add H.264 stream",
// "This PC has no H.264 encoder for the screen size".
common::Result<Track> add_video_track(AVFormatContext* format, std::uint32_t width, std::uint32_t height,
                                      std::uint32_t fps, std::uint32_t bitrate);

// An AAC track at 24000 bytes a second ("Add AAC stream", "This PC has no
// AAC encoder").
common::Result<AudioTrack> add_audio_track(AVFormatContext* format);

// Sends `frame` (nullptr: the end of the track) and writes every packet
// that comes out; at the end of the track, until the encoder is empty.
common::Result<void> encode(Track& track, AVFrame* frame, AVFormatContext* format);

// Buffers 16-bit stereo PCM whose first frame is at `time` and encodes
// every whole AAC frame.
common::Result<void> encode_pcm(AudioTrack& track, std::span<const std::uint8_t> pcm, std::int64_t time,
                                AVFormatContext* format);

// Encodes what the track still buffers (a short last frame) and ends it.
common::Result<void> finish_audio(AudioTrack& track, AVFormatContext* format);

}  // namespace telvo::presentation::mp4
