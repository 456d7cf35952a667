// The set-up the AAC and H.264 encoders share, whoever drives them: the
// codecs of presented sound, voice and screen, and the tracks of a
// recording. Each caller keeps its own rates, options and failure texts;
// these helpers hold the parts that must not drift apart (the sound format,
// the 16-bit to float conversion, the FIFO that re-chunks sound into the
// encoder's frames, the picture format). Included only by .cpp files.
#pragma once

#include "common/error.h"
#include "presentation/codec/feed.h"
#include "presentation/codec/linux/ffmpeg.h"

#include <cstdint>
#include <span>
#include <vector>

namespace telvo::presentation::codec::ffmpeg {

// The native AAC encoder, opened for 48 kHz stereo planar float with a
// global header, at `byte_rate` coded bytes a second. A missing encoder
// gives "This PC is missing the AAC encoder"; a refused opening
// `open_failure` with the library's reason.
common::Result<CodecContext> open_aac_context(std::uint32_t byte_rate, const char* open_failure);

// A FIFO of planar float sound that holds four of the encoder's frames
// (it grows when written past that); nullptr when out of memory.
AudioFifo allocate_aac_fifo(const AVCodecContext& context);

// Shapes `frame` as one frame of the opened AAC encoder `context` (its
// frame size, format, rate and layout) and gives it its buffers.
common::Result<void> allocate_aac_frame(AVFrame* frame, const AVCodecContext& context);

// Appends the whole frames of 16-bit stereo PCM to `fifo` as planar float,
// converting through `left` and `right` (resized to the frame count).
common::Result<void> write_pcm16(AVAudioFifo* fifo, std::span<const std::uint8_t> pcm, std::vector<float>& left,
                                 std::vector<float>& right);

// Makes `frame` writable and moves the next `frames` frames of `fifo`
// into it ("Codec returned no sample" when the FIFO holds fewer).
common::Result<void> read_fifo_frames(AVAudioFifo* fifo, AVFrame* frame, int frames);

// Hands `frame` (nullptr: the end of the stream) to an encoder: accepted,
// or not accepting until output is taken.
common::Result<SendOutcome> send_frame(AVCodecContext* context, const AVFrame* frame);

// libx264, not yet opened, for NV12 pictures of width x height with times
// in 100 ns, `rate` pictures a second with a key frame every 2 * rate, at
// `bitrate` bits a second, without B-frames and with the house preset. A
// missing encoder gives "This PC is missing the H.264 encoder"; a side over
// kMaxVideoSide gives `too_large` caused by "The picture is too large".
// The caller sets its own options and opens it.
common::Result<CodecContext> h264_context(std::uint32_t width, std::uint32_t height, int rate, std::uint32_t bitrate,
                                          const char* too_large);

// Shapes `frame` as an NV12 picture of the encoder `context` and gives it
// its buffers (`failure` with the library's reason when it cannot).
common::Result<void> allocate_nv12_frame(AVFrame* frame, const AVCodecContext& context, const char* failure);

}  // namespace telvo::presentation::codec::ffmpeg
