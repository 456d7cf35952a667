// The attendee's own recording of what it watches: the settings taken from
// the stream configuration, and the writer that the decoder thread feeds
// with each converted picture and each decoded sound chunk.
#pragma once

#include "presentation/mp4/writer.h"
#include "presentation/watch/shared.h"

#include <cstdint>
#include <optional>
#include <span>

namespace telvo::presentation::watch {

struct RecordingSettings {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t fps = 0;
  std::uint32_t bitrate = 0;
  friend bool operator==(const RecordingSettings&, const RecordingSettings&) = default;
};

// Sizes rounded down to even; fps limited to 1..60 (0 counts as 1); 0.07
// bits a pixel limited to 1.5..8 Mbit/s.
RecordingSettings recording_settings(std::uint32_t width, std::uint32_t height, std::uint32_t fps);

// The recording the decoder thread keeps open, and its hand-over with the
// window through WatchMedia.
class LocalRecorder {
public:
  explicit LocalRecorder(WatchMedia& media) : media_(media) {}

  // For each converted picture (0x00RRGGBB, width x height) of the stream
  // configured as `config_width` x `config_height` at `fps` with or without
  // sound: opens a pending recording, writes, or ends the recording when
  // the size has changed.
  void on_picture(std::span<const std::uint32_t> pixels, std::int64_t time, std::uint32_t config_width,
                  std::uint32_t config_height, std::uint32_t fps, bool audio);
  // 16-bit PCM of the presentation sound at `time`.
  void on_sound(std::span<const std::uint8_t> pcm, std::int64_t time);
  // Finalises an open recording; nothing without one.
  void finish();
  bool open() const { return open_.has_value(); }
  // Whether a recording waits for a picture to open with.
  bool wants_pictures();

private:
  struct Open {
    mp4::Mp4Writer writer;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::int64_t duration = 0;
    bool audio = false;
    std::optional<std::int64_t> start;
    std::int64_t last_written = 0;
  };
  void set_error(std::string text);

  WatchMedia& media_;
  std::optional<Open> open_;
};

}  // namespace telvo::presentation::watch
