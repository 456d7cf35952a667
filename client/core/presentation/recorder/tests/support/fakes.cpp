/*
 * Plays the recorder's clock, screen and file sink for the tests. The factories hand out objects
 * that share a ScreenControl or SinkLog with the test, which steers them and reads the results
 * while the recorder's threads use them. The sink's log is guarded by its mutex, the screen's
 * controls are atomics.
 */
#include "presentation/recorder/tests/support/fakes.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <pthread.h>
#include <stdexcept>

namespace telvo::presentation::recorder::testing {

Clock::time_point SteppedClock::now() const {
  // Linux thread names have at most 15 characters and a terminator, so 16 bytes hold any of them.
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  std::lock_guard lock(mutex_);
  ++reads_[name];
  return now_;
}

void SteppedClock::advance(std::chrono::nanoseconds d) {
  std::lock_guard lock(mutex_);
  now_ += std::chrono::duration_cast<Clock::duration>(d);
}

std::size_t SteppedClock::reads_by(const std::string& thread) const {
  std::lock_guard lock(mutex_);
  const auto it = reads_.find(thread);
  return it == reads_.end() ? 0 : it->second;
}

std::function<Clock::time_point()> SteppedClock::function() {
  // Captures the clock by pointer, so the clock must outlive every recorder that uses the
  // function.
  return [this] { return now(); };
}

namespace {

class FakeScreen final : public FrameSource {
public:
  FakeScreen(std::uint32_t w, std::uint32_t h, std::shared_ptr<ScreenControl> control)
      : w_(w), h_(h), control_(std::move(control)), pixels_(static_cast<std::size_t>(w) * h * 4, 0) {}
  std::uint32_t width() const override { return w_; }
  std::uint32_t height() const override { return h_; }
  common::Result<std::span<const std::uint8_t>> grab() override {
    // A failed grab is not counted in grabs.
    if (control_->failing.load()) return common::fail("The screen went away");
    std::uint64_t n = control_->grabs.fetch_add(1);
    // Each picture has one value in all its bytes, the grab number modulo 256, so neighbouring
    // pictures differ.
    std::fill(pixels_.begin(), pixels_.end(), static_cast<std::uint8_t>(n));
    // Points into the source's own buffer, which the next grab overwrites.
    return std::span<const std::uint8_t>(pixels_);
  }

private:
  std::uint32_t w_, h_;
  std::shared_ptr<ScreenControl> control_;
  std::vector<std::uint8_t> pixels_;
};

class FakeSink final : public MediaSink {
public:
  explicit FakeSink(std::shared_ptr<SinkLog> log) : log_(std::move(log)) {}
  common::Result<void> write_video(std::span<const std::uint8_t>, std::size_t, std::int64_t time,
                                   std::int64_t) override {
    std::unique_lock lock(log_->mutex);
    // Waiting gives up the mutex, so the test can still read the log or clear the hold. The
    // failure flags are looked at only after the hold ends.
    log_->changed.wait(lock, [&] { return !log_->hold; });
    if (log_->throw_on_video) throw std::runtime_error("boom");
    if (log_->fail_video) return common::fail("Disk said no");
    log_->video_times.push_back(time);
    log_->changed.notify_all();
    return {};
  }
  common::Result<void> write_audio(std::uint32_t track, std::span<const std::uint8_t> pcm,
                                   std::int64_t time) override {
    std::unique_lock lock(log_->mutex);
    log_->changed.wait(lock, [&] { return !log_->hold; });
    int peak = 0;
    // A lone byte at the end is left out.
    for (std::size_t i = 0; i + 1 < pcm.size(); i += 2) {
      // Samples are little-endian: bytes 0x00 0x80 give 0x8000, which is -32768 as a 16-bit value.
      // The widening to int lets its magnitude 32768 fit.
      peak = std::max(peak, std::abs(static_cast<int>(static_cast<std::int16_t>(pcm[i] | (pcm[i + 1] << 8)))));
    }
    // A frame is 4 bytes, two channels of 16 bits.
    log_->audio.push_back({track, time, pcm.size() / 4, peak});
    log_->changed.notify_all();
    return {};
  }
  common::Result<void> finish() override {
    std::lock_guard lock(log_->mutex);
    // Set before the failure check, so it tells that finish was called, not that it succeeded.
    log_->finished = true;
    if (log_->fail_finish) return common::fail("Flush refused");
    return {};
  }

private:
  std::shared_ptr<SinkLog> log_;
};

}  // namespace

std::function<common::Result<std::unique_ptr<FrameSource>>(const stage::StageRect&, bool)> fake_screen(
    std::shared_ptr<ScreenControl> control) {
  return [control](const stage::StageRect& rect, bool) -> common::Result<std::unique_ptr<FrameSource>> {
    if (rect.width < 2 || rect.height < 2) return common::fail(stage::kCaptureAreaEmpty);
    // fetch_add gives the count before this open, so the first one sees 0 and passes. It stands
    // first in the condition so that opens are counted even when none are refused.
    if (control->opened.fetch_add(1) > 0 && control->refuse_thread_grab.load()) {
      return common::fail(stage::kScreenNotAvailable);
    }
    return std::make_unique<FakeScreen>(rect.width & ~1u, rect.height & ~1u, control);
  };
}

std::size_t SinkLog::video_count() {
  std::lock_guard lock(mutex);
  return video_times.size();
}

std::size_t SinkLog::audio_frames(std::uint32_t track) {
  std::lock_guard lock(mutex);
  std::size_t total = 0;
  for (const auto& a : audio) {
    if (a.track == track) total += a.frames;
  }
  return total;
}

void SinkLog::set_hold(bool on) {
  std::lock_guard lock(mutex);
  hold = on;
  changed.notify_all();
}

std::function<common::Result<std::unique_ptr<MediaSink>>(const mp4::Mp4Options&)> fake_sink(
    std::shared_ptr<SinkLog> log) {
  return [log](const mp4::Mp4Options&) -> common::Result<std::unique_ptr<MediaSink>> {
    {
      std::lock_guard lock(log->mutex);
      if (log->fail_create) return common::fail("No encoder here");
    }
    return std::make_unique<FakeSink>(log);
  };
}

}  // namespace telvo::presentation::recorder::testing
