// The "screen" thread: grabs the stage when a frame is due and hands the
// picture to the broadcast (never waiting) and to the file writer (waiting
// at most one frame interval).
#include "presentation/recorder/state.h"

#include "presentation/codec/packet.h"

#include <algorithm>
#include <cstring>
#include <thread>

namespace telvo::presentation::recorder {

using namespace std::chrono_literals;

// Returns when stop is set, when the grab cannot be opened, or when grabs have kept failing for
// more than 10 s.
void run_screen(RecorderState& st) {
  RecorderShared& sh = *st.shared;
  auto source = st.seams.open_grab(st.stage, st.draw_cursor);
  if (!source) {
    sh.record_error(common::Error(kStartScreen, source.error()).chain_text());
    return;
  }
  FrameSource& grab = **source;
  const auto interval = std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(1s) / st.fps);
  const std::int64_t duration = codec::kTicksPerSecond / st.fps;
  const std::size_t stride = static_cast<std::size_t>(st.width) * 4;
  const std::size_t frame_bytes = stride * st.height;
  const bool broadcasting = st.broadcast.has_value();

  auto next = sh.clock.now();
  std::optional<std::int64_t> last_time;
  // When the current run of failed grabs began.
  bool failing = false;
  Clock::time_point failing_since{};
  while (!sh.stop.load()) {
    auto now = sh.clock.now();
    if (now < next) {
      // Sleeps in slices of at most 50 ms, so a stop is noticed quickly even at 1 frame per
      // second.
      std::this_thread::sleep_for(std::min<Clock::duration>(next - now, 50ms));
      continue;
    }
    next += interval;
    // Missed frames are skipped, not made up in a burst. At 30 fps a frame due at 100 ms but
    // reached at 250 ms would put the next at 133 ms, so it moves to 283 ms.
    if (next < now) next = now + interval;
    if (sh.clock.paused()) continue;
    const std::int64_t t = sh.clock.elapsed_ticks();
    // Recorder time stands still in a pause, so t can repeat around one; frame times must keep
    // rising.
    if (last_time && t <= *last_time) continue;

    std::shared_ptr<WriterChannel> writer = sh.writer();
    const bool writer_full = writer && sh.writer_queue_depth.load() > 2;
    // With three or more frames waiting the file gets no new one. Without a broadcast the grab is
    // skipped too; with one, the picture is still taken and only the file misses it.
    if (writer_full && !broadcasting) {
      sh.dropped_frames.fetch_add(1);
      continue;
    }
    auto pixels = grab.grab();
    if (!pixels) {
      if (!failing) {
        failing = true;
        failing_since = now;
      }
      // failing_since is the first failure of an unbroken run, and one good grab ends the run, so
      // scattered failures only count as dropped frames.
      if (now - failing_since > 10s) {
        sh.record_error(common::Error(kScreenStopped, pixels.error()).chain_text());
        break;
      }
      sh.dropped_frames.fetch_add(1);
      continue;
    }
    failing = false;
    auto buffer = st.pool->acquire();
    if (!buffer) {
      // Every pooled buffer is still held downstream.
      sh.dropped_frames.fetch_add(1);
      continue;
    }
    std::memcpy(buffer->data(), pixels->data(), std::min(frame_bytes, pixels->size()));
    // Pool buffers are reused, so after a short grab the tail would still show an older picture.
    if (pixels->size() < frame_bytes) std::memset(buffer->data() + pixels->size(), 0, frame_bytes - pixels->size());
    Pixels shared = std::move(buffer);
    last_time = t;

    if (broadcasting) {
      (void)st.broadcast->video.try_send(BroadcastVideo{shared, stride, t, st.width, st.height});
    }
    if (writer) {
      if (writer_full) {
        sh.dropped_frames.fetch_add(1);
      } else {
        // Counted before the send, since the writer may take the frame before send_for returns; a
        // send that fails takes the count back.
        sh.writer_queue_depth.fetch_add(1);
        SendResult sent = writer->send_for(VideoFrame{std::move(shared), stride, t, duration}, interval);
        if (sent != SendResult::Ok) {
          sh.writer_queue_depth.fetch_sub(1);
          if (sent == SendResult::Full) sh.dropped_frames.fetch_add(1);
        }
      }
    }
  }
}

}  // namespace telvo::presentation::recorder
