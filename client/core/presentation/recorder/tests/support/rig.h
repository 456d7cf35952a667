// The recorder on a played screen and file sink, as the recorder's unit
// tests set it up.
#pragma once

#include "presentation/recorder/recorder.h"
#include "presentation/recorder/tests/support/fakes.h"
#include "support/test_support.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

namespace telvo::presentation::recorder::testing {

struct Rig {
  telvo::testing::TempDir dir;
  std::shared_ptr<ScreenControl> screen = std::make_shared<ScreenControl>();
  std::shared_ptr<SinkLog> sink = std::make_shared<SinkLog>();
  std::shared_ptr<std::atomic<std::uint64_t>> free = std::make_shared<std::atomic<std::uint64_t>>(1ull << 40);

  RecorderOptions options(bool with_file = true) {
    RecorderOptions o;
    if (with_file) o.output = dir / "talk.mp4";
    o.stage = {0, 0, 320, 240};
    o.fps = 30;
    o.seams.open_grab = fake_screen(screen);
    o.seams.create_sink = fake_sink(sink);
    o.seams.free_space = [free = free](const std::filesystem::path&) -> std::optional<std::uint64_t> {
      return free->load();
    };
    return o;
  }
  // The options at 10 pictures a second, with `clock` as the recorder's
  // time, for tests that step it frame by frame.
  RecorderOptions stepped_options(SteppedClock& clock) {
    RecorderOptions o = options();
    o.fps = 10;
    o.seams.now = clock.function();
    return o;
  }
};

// The 48 kHz frame a media time falls on.
inline std::int64_t frame_at(std::int64_t time) { return (time * 48000 + 5000000) / 10000000; }

inline BroadcastLink make_link(common::Receiver<BroadcastVideo>& video, common::Receiver<BroadcastAudio>& audio) {
  auto [vtx, vrx] = common::make_channel<BroadcastVideo>(kBroadcastVideoQueue);
  auto [atx, arx] = common::make_channel<BroadcastAudio>(kBroadcastAudioQueue);
  video = std::move(vrx);
  audio = std::move(arx);
  return BroadcastLink{std::move(vtx), std::move(atx)};
}

}  // namespace telvo::presentation::recorder::testing
