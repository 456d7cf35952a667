// Session recordings: AVI (RIFF) files with one Motion JPEG video stream and
// an idx1 index, written without a media framework.
//
//   auto rec = recording::start_recording({path, 5}, 1920, 1080);
//   recording::append_frame(*rec, frame, /*sign_in=*/false);  // on every capture
//   // the file is finished when `rec` is destroyed
//
// A recorder belongs to the capture thread and is never shared.
#pragma once

#include "common/error.h"

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

namespace telvo::recording {

using common::Error;
using common::Result;

// What the launcher asks of a recorded session: the file to create and its
// frame rate (1, 2, 5, 10 or 15).
struct RecordingConfig {
  std::filesystem::path path;
  std::uint8_t fps = 5;
};

struct IndexEntry {
  std::uint32_t offset;  // chunk offset minus the movi offset
  std::uint32_t size;    // JPEG length without padding
};

// One RGBA picture as the recorder reads it (rows top-down, `stride` bytes a
// row, 4 bytes a pixel).
struct FrameView {
  const std::uint8_t* pixels = nullptr;
  std::size_t size = 0;
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::uint64_t stride = 0;
};

class JpegEncoder;

// One open recording. Destroying it finishes the file (finish_recording).
class AviRecorder {
public:
  AviRecorder(const AviRecorder&) = delete;
  AviRecorder& operator=(const AviRecorder&) = delete;
  AviRecorder(AviRecorder&&) noexcept;
  AviRecorder& operator=(AviRecorder&&) noexcept;
  ~AviRecorder();

  bool open() const { return open_; }
  // The file actually created: the configured path, or a numbered variant
  // when that name was already taken.
  const std::filesystem::path& path() const { return path_; }
  std::size_t frame_count() const { return index_.size(); }
  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }

private:
  AviRecorder() = default;
  friend Result<AviRecorder> start_recording(const RecordingConfig&, std::uint32_t, std::uint32_t);
  friend Result<void> append_frame_at(AviRecorder&, const FrameView&, bool,
                                      std::chrono::steady_clock::time_point);
  friend void finish_recording(AviRecorder&);
  void close_file();

  bool open_ = false;
  int fd_ = -1;
  std::filesystem::path path_;
  std::vector<IndexEntry> index_;
  std::chrono::steady_clock::time_point next_frame_time_{};
  std::uint64_t offset_ = 0;  // current end of the file
  std::uint64_t movi_size_offset_ = 0;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::uint8_t fps_ = 0;
  std::unique_ptr<JpegEncoder> jpeg_;
};

// File offsets of the header fields patched when the file is finished.
inline constexpr std::uint64_t kTotalFramesOffset = 48;
inline constexpr std::uint64_t kStreamLengthOffset = 140;
inline constexpr std::uint64_t kMoviSizeOffset = 216;
inline constexpr std::uint64_t kMoviOffset = 220;
inline constexpr int kJpegQuality = 72;

// Creates the file (never replacing an existing recording: a taken name gets
// " (1)", " (2)", ... before its extension) and writes the header.
Result<AviRecorder> start_recording(const RecordingConfig& config, std::uint32_t width,
                                    std::uint32_t height);

// Records `frame` when it is due (at most fps frames a second; sign-in
// desktop frames are never recorded).
Result<void> append_frame(AviRecorder& recorder, const FrameView& frame, bool sign_in);
Result<void> append_frame_at(AviRecorder& recorder, const FrameView& frame, bool sign_in,
                             std::chrono::steady_clock::time_point now);

// Completes the index and header sizes and closes the file. Runs once, also
// from the destructor; never reports an error.
void finish_recording(AviRecorder& recorder);

// The canonical path of a playable recording that the user picked inside the
// recording folder, or the reason it cannot be played.
Result<std::filesystem::path> check_recording(const std::filesystem::path& folder,
                                              const std::filesystem::path& picked);

// Low-level writer support on a file descriptor whose end offset the caller
// tracks: begin_list writes "LIST", a zero size and the list type and returns
// the offset of the size field; end_list stores (end - size offset - 4) there;
// patch_u32 writes a little-endian value at an offset without moving the end.
Result<std::uint64_t> begin_list(int fd, std::uint64_t& end, const char type[4]);
Result<void> end_list(int fd, std::uint64_t end, std::uint64_t size_offset);
Result<void> patch_u32(int fd, std::uint64_t offset, std::uint32_t value);

}  // namespace telvo::recording
