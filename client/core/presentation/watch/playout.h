// The window's side of the attendee: the current picture, which the window
// moves on to the picture that is due (the picture queue's playout rule in
// shared.h: a playout clock 250 ms behind the first picture, started again
// 250 ms behind the newest when that one is more than 500 ms ahead, or the
// sound clock while sound plays), the picture to show (darkened with a
// pause sign while paused), the status text of each state word, the rule by
// which the window closes itself, and volume and mute.
//
// A Playout belongs to the window thread; only the shared records it points
// to are touched by other threads. The clock is injected for tests.
#pragma once

#include "presentation/watch/shared.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace telvo::presentation::watch {

using Clock = std::chrono::steady_clock;
using NowFunction = std::function<Clock::time_point()>;

inline constexpr auto kFinishDelay = std::chrono::seconds(4);

struct WatchStatus {
  std::string state;
  std::string title;
  std::string presenter_name;
  std::string status_text;
  bool presenter_online = true;
  bool paused = false;
};

// 0x00RRGGBB pixels, rows top-down without padding, at the size the window
// shows them (the area published by set_picture_area when the picture was
// decoded).
struct ShownPicture {
  std::span<const std::uint32_t> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int64_t time = 0;
};

// The text the window shows for a state.
std::string status_text(const WatchStateData& state);
// Whether the state word ends the presentation for this window.
bool is_terminal_state(const std::string& state);

// `source` (width x height) at 35 % brightness with a white pause sign
// (two bars H/16 wide, at least 2, H/4 high, centred) when the height is
// more than 3, into `out`.
void render_paused(std::span<const std::uint32_t> source, std::uint32_t width, std::uint32_t height,
                   std::vector<std::uint32_t>& out);

class Playout {
public:
  Playout(std::shared_ptr<WatchMedia> media, std::shared_ptr<WatchState> state, NowFunction now = Clock::now);

  // True when a new picture became the current one.
  bool next_picture();
  // The picture to show; none unless watching with a current picture. The
  // pixels stay valid until the next call of next_picture or take_picture.
  std::optional<ShownPicture> take_picture();
  WatchStatus status() const;
  // True once a terminal state has lasted more than 4 s.
  bool is_finished();

  // The window's picture area in pixels: later pictures are decoded at
  // the size they take in it.
  void set_picture_area(std::uint32_t width, std::uint32_t height);

  void set_volume(std::uint32_t value);
  std::uint32_t volume() const;
  void set_sound_muted(bool muted);
  bool is_sound_muted() const;

private:
  std::shared_ptr<WatchMedia> media_;
  std::shared_ptr<WatchState> state_;
  NowFunction now_;
  std::optional<WatchPicture> current_;
  std::vector<std::uint32_t> paused_pixels_;
  std::optional<Clock::time_point> finish_at_;
};

}  // namespace telvo::presentation::watch
