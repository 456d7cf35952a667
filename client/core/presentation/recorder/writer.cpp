// The "mp4-writer" and "disk-watch" threads.
#include "presentation/recorder/state.h"

#include "presentation/codec/packet.h"

#include <algorithm>
#include <thread>

namespace telvo::presentation::recorder {

using namespace std::chrono_literals;

namespace {

// Silence is written in pieces of at most this many frames, which bounds the size of silence_
// however long the gap is.
constexpr std::int64_t kPadChunkFrames = 960;

// Adding half a second of ticks rounds to the nearest frame, so a time cut down to whole ticks
// finds its frame again. At 48 kHz and 100 ns ticks, frame 1 is time 208, which plain division
// would turn into frame 0.
std::int64_t frame_at(std::int64_t time) {
  return (time * codec::kSampleRate + codec::kTicksPerSecond / 2) / codec::kTicksPerSecond;
}

// Keeps each sound track continuous: a block that was dropped on the way
// leaves a gap, which is written as silence so the track stays in time.
class TrackPadding {
public:
  TrackPadding(std::uint32_t tracks, std::chrono::seconds max_gap)
      : next_(tracks), max_pad_frames_(max_gap.count() * std::int64_t{codec::kSampleRate}) {}

  common::Result<void> write(MediaSink& sink, std::uint32_t track, const std::vector<std::uint8_t>& pcm,
                             std::int64_t time) {
    if (track < next_.size()) {
      const std::int64_t first = frame_at(time);
      // No silence goes before a track's first block, since next is still empty, nor into a gap
      // longer than the maximum. A block that overlaps the previous one is written as it is.
      if (auto& next = next_[track]; next && first > *next && first - *next <= max_pad_frames_) {
        for (std::int64_t at = *next; at < first;) {
          std::int64_t frames = std::min(kPadChunkFrames, first - at);
          silence_.assign(static_cast<std::size_t>(frames) * 4, 0);
          // Computed from the frame number each time, so rounding does not add up over a long gap.
          const std::int64_t at_time = at * codec::kTicksPerSecond / codec::kSampleRate;
          if (auto r = sink.write_audio(track, silence_, at_time); !r) return r;
          at += frames;
        }
      }
      // Follows the block's own time, not a running total; 4 bytes make one stereo 16-bit frame.
      next_[track] = first + static_cast<std::int64_t>(pcm.size() / 4);
    }
    return sink.write_audio(track, pcm, time);
  }

private:
  std::vector<std::optional<std::int64_t>> next_;
  std::int64_t max_pad_frames_;
  std::vector<std::uint8_t> silence_;
};

void writer_body(WriterStart& start, const std::function<void(common::Result<void>)>& reply) {
  auto sink = start.create_sink(start.options);
  if (!sink) {
    reply(std::unexpected(sink.error()));
    return;
  }
  reply({});
  RecorderShared& sh = *start.shared;
  TrackPadding padding(start.options.audio_tracks, start.max_sound_gap);
  WriterItem item;
  while (start.channel->recv(item)) {
    common::Result<void> written;
    if (auto* video = std::get_if<VideoFrame>(&item)) {
      // Counted down before the origin check, so a skipped frame leaves the queue depth too.
      sh.writer_queue_depth.fetch_sub(1);
      if (video->time < start.origin) continue;
      written = (*sink)->write_video(*video->pixels, video->stride, video->time - start.origin, video->duration);
    } else {
      auto& audio = std::get<AudioBlock>(item);
      if (audio.time < start.origin) continue;
      written = padding.write(**sink, audio.track, audio.pcm, audio.time - start.origin);
    }
    if (!written) {
      sh.record_error(kWriteFailed + written.error().chain_text());
      // Producers waiting for room wake and get Closed. The loop ends, but the sink is still
      // finished below.
      start.channel->close_receiver();
      break;
    }
  }
  if (auto finished = (*sink)->finish(); !finished) {
    start.outcome->error =
        finished.error().message() == "Finish MP4" ? finished.error() : finished.error().context("Finish MP4");
  }
}

}  // namespace

void run_writer(WriterStart start, std::function<void(common::Result<void>)> reply) {
  // Anything thrown out of the body ends the file: the stop reports it as
  // a crashed writer.
  try {
    writer_body(start, reply);
  } catch (...) {
    start.outcome->crashed = true;
    start.channel->close_receiver();
  }
}

void run_disk_watch(std::shared_ptr<RecorderShared> shared, FreeSpace space, std::filesystem::path folder) {
  while (!shared->stop.load()) {
    std::optional<std::uint64_t> free = space ? space(folder) : free_space(folder);
    // An unreadable free space is no reason to fail; the next round asks again.
    if (free && *free < kKeepFreeBytes) {
      shared->fail(kDriveFull);
      return;
    }
    // Five seconds between checks, slept in 100 ms steps so that a stop is noticed soon.
    for (int i = 0; i < 50 && !shared->stop.load(); ++i) std::this_thread::sleep_for(100ms);
  }
}

}  // namespace telvo::presentation::recorder
