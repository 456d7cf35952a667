// Test doubles for the recorder's seams: a stepped clock, a screen of a
// given size that can be told to fail, a file sink that records what it is
// given and can be held, made to fail or to throw.
#pragma once

#include "presentation/recorder/recorder.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <map>
#include <string>
#include <vector>

namespace telvo::presentation::recorder::testing {

// A clock that moves only when the test advances it. It counts the reads of
// each named thread, so a test can wait until a worker has taken its start
// time, or has begun another pass, before it moves on.
class SteppedClock {
public:
  Clock::time_point now() const;
  void advance(std::chrono::nanoseconds d);
  std::function<Clock::time_point()> function();
  // How often threads of this name (as they named themselves) read it.
  std::size_t reads_by(const std::string& thread) const;

private:
  mutable std::mutex mutex_;
  Clock::time_point now_{std::chrono::hours(1)};
  mutable std::map<std::string, std::size_t> reads_;
};

// What the fake screen shares with the test.
struct ScreenControl {
  std::atomic<bool> failing{false};
  std::atomic<std::uint64_t> grabs{0};
  // Opens after the first (the start's probe) fail.
  std::atomic<bool> refuse_thread_grab{false};
  std::atomic<int> opened{0};
};

// open_grab for a screen that shows a moving bar; the recording size is the
// rectangle rounded down to even numbers.
std::function<common::Result<std::unique_ptr<FrameSource>>(const stage::StageRect&, bool)> fake_screen(
    std::shared_ptr<ScreenControl> control);

struct AudioRecord {
  std::uint32_t track;
  std::int64_t time;
  std::size_t frames;
  // The largest sample magnitude of the block.
  int peak;
};

// What the fake sink received, shared with the test.
struct SinkLog {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::int64_t> video_times;
  std::vector<AudioRecord> audio;
  bool finished = false;
  // While set, every write waits until it is cleared.
  bool hold = false;
  bool fail_video = false;
  bool throw_on_video = false;
  bool fail_finish = false;
  bool fail_create = false;
  std::size_t video_count();
  std::size_t audio_frames(std::uint32_t track);
  void set_hold(bool on);
};

std::function<common::Result<std::unique_ptr<MediaSink>>(const mp4::Mp4Options&)> fake_sink(
    std::shared_ptr<SinkLog> log);

}  // namespace telvo::presentation::recorder::testing
