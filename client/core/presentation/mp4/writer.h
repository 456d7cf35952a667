// Fragmented MP4 recordings: one H.264 High video track encoded from BGRA
// pictures and 0 or more AAC tracks (48 kHz stereo, 24000 bytes a second)
// encoded from 16-bit PCM. Each fragment starts at a key frame and reaches
// the disk when it is complete, so a writer that dies mid-recording leaves
// a file that plays up to its last complete fragment.
//
//   auto writer = mp4::create_writer({.path = p, .audio_tracks = 1,
//                                     .width = 1280, .height = 720, .fps = 30,
//                                     .bitrate = 2'000'000});
//   mp4::write_video(*writer, bgra, stride, time, duration);
//   mp4::write_audio(*writer, 0, pcm, time);
//   mp4::finish_writer(std::move(*writer));
//
// A writer is used by one thread. Times are 100 ns counts from the start of
// the recording, each track in time order.
#pragma once

#include "common/error.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace telvo::presentation::mp4 {

struct Mp4Options {
  std::string path;
  std::uint32_t audio_tracks = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t fps = 0;
  // Video bits a second.
  std::uint32_t bitrate = 0;
};

class Mp4Writer {
public:
  struct State;
  explicit Mp4Writer(std::unique_ptr<State> state);
  Mp4Writer(Mp4Writer&&) noexcept;
  Mp4Writer& operator=(Mp4Writer&&) noexcept;
  // Releasing a writer that was not finished finalises its file first
  // (errors ignored); a finished writer is not finalised again.
  ~Mp4Writer();

  std::uint32_t width() const;
  std::uint32_t height() const;

private:
  std::unique_ptr<State> state_;
};

// Creates the file (0600; an existing file is never replaced) and the
// encoders. Size odd or zero: "Video size must be even and nonzero"; fps
// outside 1..60: "Frame rate must be between 1 and 60" (both before
// anything else).
common::Result<Mp4Writer> create_writer(const Mp4Options& options);

// Writes one BGRA picture (the fourth byte ignored) of the writer's size
// with row stride `stride`; a wider stride crops to the recording width. A
// stride below 4 * width or fewer than 4 * width + stride * (height - 1)
// bytes: "Video frame is smaller than the recording size".
common::Result<void> write_video(Mp4Writer& writer, std::span<const std::uint8_t> bgra, std::size_t stride,
                                 std::int64_t time, std::int64_t duration);

// Writes PCM to audio track `track` (0-based): "No audio track N" for a
// track the writer lacks; fewer than 4 bytes are skipped.
common::Result<void> write_audio(Mp4Writer& writer, std::uint32_t track, std::span<const std::uint8_t> pcm,
                                 std::int64_t time);

// Flushes the encoders and finalises the file; failure: "Finish MP4".
common::Result<void> finish_writer(Mp4Writer writer);

// Releases a writer, finalising it first when it was not finished.
void close_writer(Mp4Writer writer);

}  // namespace telvo::presentation::mp4
