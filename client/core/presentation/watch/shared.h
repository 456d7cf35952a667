// What the attendee's threads share: the state word with its texts (network
// thread and window), and the media state (decoder, sound thread, window):
// the picture and sound queues, the sound clock, the local recording's
// hand-over, volume, mute and the stop flag.
//
// Pictures wait converted to 32-bit pixels, already at the size the window
// shows them (the window publishes its picture area; the decoder converts
// and shrinks each picture once), so the window's paint is a plain copy.
// The picture queue is bounded by count and by bytes, dropping the oldest,
// and keeps a few spent buffers for the decoder to fill again. The decoder
// also drops every picture that a later due picture has overtaken, by the
// sound clock while it is valid, else by the window's playout clock, else
// (before the window has started its clock) by a clock 250 ms behind the
// newest picture: the window would skip those pictures anyway, so a window
// that stops taking pictures, or has not started yet, holds no more than
// the playout delay's worth.
#pragma once

#include "common/channel.h"
#include "presentation/hub_client/messages.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace telvo::presentation::speakers {
class Speakers;
}

namespace telvo::presentation::watch {

inline constexpr std::int64_t kPlayoutDelay = 2'500'000;  // 250 ms
inline constexpr std::int64_t kPlayoutLead = 200'000;     // 20 ms

// The attendee's state word and what the hub told about the presentation.
struct WatchStateData {
  std::string state = "connecting";
  std::string title;
  std::string presenter_name;
  std::string error_text;
  bool presenter_online = true;
  bool paused = false;
};

struct WatchState {
  mutable std::mutex mutex;
  WatchStateData data;
};

// One decoded picture as shown: width x height pixels 0x00RRGGBB, rows
// top-down without padding, and its media time in 100 ns.
struct WatchPicture {
  std::vector<std::uint32_t> pixels;
  std::int64_t time = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The window's own playout clock: media time `base` at instant `start`.
struct PlayoutAnchor {
  std::chrono::steady_clock::time_point start;
  std::int64_t base = 0;
  // The media time that is due at `now`.
  std::int64_t position(std::chrono::steady_clock::time_point now) const;
};

inline constexpr std::int64_t kResyncBehind = 20'000'000;  // 2 s
// A newest picture this far past the position of the window's own clock
// means the clock started from a stale picture (the window opened after
// pictures had queued up, or the presenter's times jumped ahead).
inline constexpr std::int64_t kResyncAhead = 2 * kPlayoutDelay;

// The pictures waiting to be shown and the rule that says which of them is
// due: the decoder pushes, the window takes what is due. Both sides read
// the same playout position, so the window's clock lives here, set by the
// window's take_due and read by the decoder's push, under one lock.
class PictureQueue {
public:
  static constexpr std::size_t kMaxPictures = 60;
  // Sixteen 1080p pictures: half a second at 30 a second.
  static constexpr std::size_t kMaxBytes = 128u * 1024 * 1024;
  static constexpr std::size_t kPoolBuffers = 1;

  // A spent buffer to fill (empty when the pool has none).
  std::vector<std::uint32_t> take_buffer();
  void recycle(std::vector<std::uint32_t> buffer);

  // Appends a picture; while more than 60 pictures or more than 128 MiB are
  // queued the oldest goes (the newest always stays).
  void push(WatchPicture picture);
  // Appends a picture as above; then drops the oldest while the picture
  // after it is already due (media time at most the position + 20 ms) at
  // the playout position of `now`: `sound_clock` when given, else the
  // window's clock's, else 250 ms before the newest picture.
  void push(WatchPicture picture, std::chrono::steady_clock::time_point now, std::optional<std::int64_t> sound_clock);

  // The window's playout at `now`. With `sound_clock` (the sound clock is
  // valid) the window's clock is forgotten and the position is the sound
  // clock; without, the position is the window's clock's, which the first
  // look that finds a picture starts 250 ms behind the oldest and which
  // starts again 250 ms behind the newest when that one is more than 500 ms
  // past the position. Each picture due at the position (media time at most
  // the position + 20 ms) becomes `current` in turn; when the newest of
  // those left is more than 2 s behind the position, all go and the newest
  // becomes `current`. The pictures replaced go back to the pool. True when
  // `current` changed; an empty queue leaves it as it is.
  bool take_due(std::optional<WatchPicture>& current, std::chrono::steady_clock::time_point now,
                std::optional<std::int64_t> sound_clock);

  // Takes every queued picture out, oldest first.
  std::vector<WatchPicture> take_all();
  // The media times of the queued pictures, oldest first.
  std::vector<std::int64_t> times();
  std::size_t size();
  std::size_t queued_bytes();

private:
  // Removes the oldest picture; the caller holds `mutex_`.
  WatchPicture pop_front_locked();
  // Drops the oldest while a bound is passed or, with a position, while the
  // next picture is due; the caller holds `mutex_`.
  void trim_locked(std::optional<std::int64_t> position, std::vector<std::vector<std::uint32_t>>& dropped);
  void recycle_all(std::vector<std::vector<std::uint32_t>>& buffers);

  std::mutex mutex_;
  std::deque<WatchPicture> items_;
  // Bytes held by `items_`; kept by push and pop_front_locked.
  std::size_t bytes_ = 0;
  // The window's playout clock while it runs.
  std::optional<PlayoutAnchor> clock_;

  std::mutex pool_mutex_;
  std::vector<std::vector<std::uint32_t>> pool_;
};

// Media time of the first sample frame; 48 kHz stereo float samples.
struct SoundChunk {
  std::int64_t time = 0;
  std::vector<float> samples;
};

class SoundQueue {
public:
  static constexpr std::size_t kMaxChunks = 400;
  // Appends; past 400 chunks the oldest goes.
  void push(SoundChunk chunk);
  // The samples queued over all chunks.
  std::size_t queued_samples();
  std::optional<SoundChunk> pop();
  // Drops the oldest chunks while the newer ones hold at least `keep`
  // samples.
  void drop_oldest_keeping(std::size_t keep);
  std::size_t size();

private:
  std::mutex mutex_;
  std::deque<SoundChunk> chunks_;
};

struct LocalRecordingStatus {
  std::string path;
  std::string error;
  bool active = false;
  bool starting = false;
  friend bool operator==(const LocalRecordingStatus&, const LocalRecordingStatus&) = default;
};

struct WatchMedia {
  WatchMedia();
  std::shared_ptr<speakers::Speakers> speakers;
  PictureQueue pictures;
  SoundQueue sound;
  std::atomic<std::int64_t> sound_clock{0};
  std::atomic<bool> sound_clock_valid{false};

  std::mutex recording_mutex;
  LocalRecordingStatus recording;
  std::mutex pending_mutex;
  std::optional<std::filesystem::path> pending_path;
  std::atomic<bool> stop_recording{false};

  // The window's picture area in pixels, width << 32 | height; 0 until the
  // window has one (pictures then keep the presentation's size).
  std::atomic<std::uint64_t> picture_area{0};

  std::atomic<std::uint32_t> volume{100};
  std::atomic<bool> sound_muted{false};
  std::atomic<bool> stop{false};
};

// The decoder's hand-over of one picture at `now`, with the sound clock
// when it is valid.
void queue_picture(WatchMedia& media, WatchPicture picture,
                   std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

// Publishes the window's picture area (both sides at least 1, else none).
void set_picture_area(WatchMedia& media, std::uint32_t width, std::uint32_t height);
// The size a width x height picture takes in the published area: fitted
// with its aspect ratio kept, as the window's letterboxed paint fits it;
// the picture's own size while no area is published.
std::pair<std::uint32_t, std::uint32_t> shown_size(const WatchMedia& media, std::uint32_t width, std::uint32_t height);

// The items from the network thread to the decoder thread.
struct ConfigInput {
  hub_client::StreamConfig config;
};
struct VideoInput {
  bool key = false;
  std::int64_t time = 0;
  std::vector<std::uint8_t> data;
};
struct AudioInput {
  std::int64_t time = 0;
  std::vector<std::uint8_t> data;
};
using DecoderInput = std::variant<ConfigInput, VideoInput, AudioInput>;
inline constexpr std::size_t kDecoderChannel = 512;
// The media bytes that may wait in the decoder channel: a sender that
// outruns the decoder (a replayed key frame, a stream of huge units) finds
// it full long before 512 items of megabytes each.
inline constexpr std::size_t kDecoderChannelBytes = 64u * 1024 * 1024;

// The decoder channel, bounded by kDecoderChannel items and by
// kDecoderChannelBytes of access units and sound frames.
std::pair<common::Sender<DecoderInput>, common::Receiver<DecoderInput>> make_decoder_channel();

}  // namespace telvo::presentation::watch
