// The presenter's and recorder's window loop: the toolbar and panel pages'
// local actions, the recorder's switches, the status refresh and pushes,
// the toolbar's reveal, collapse and size, and the end once the recorder
// stops. The windows and the recorder are behind interfaces, so the rules
// run the same on real windows and in tests.
#pragma once

#include "client_cli/presentation/lines.h"
#include "client_cli/presentation/pending_recording.h"
#include "client_cli/presentation_ui/event_loop.h"
#include "client_cli/presentation_ui/window_layout.h"
#include "common/error.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace telvo::presentation_ui {

using LoopClock = std::chrono::steady_clock;
inline constexpr auto kPresenterWake = std::chrono::milliseconds(40);
inline constexpr auto kStatusEvery = std::chrono::milliseconds(250);

// The recorder as the windows use it.
class RecorderControl {
public:
  virtual ~RecorderControl() = default;
  // Hands over what the windows share with the child's other threads (the
  // overlay's tool and clear); the loop calls it right before each status
  // refresh.
  virtual void carry() = 0;
  // Only reads.
  virtual presentation::recorder::RecorderStatus status() = 0;
  // 0 pause, 1 resume, 2 stop, 3 mute the computer sound, 4 mute the microphone.
  virtual void control(int code, bool value) = 0;
  virtual bool is_stopping() = 0;
  virtual presentation::recorder::RecorderStatus stop() = 0;
  virtual common::Result<void> start_file(const std::filesystem::path& path) = 0;
};

// The shared objects of the present-record child.
struct PresenterShared {
  StageRect screen;  // the presented monitor
  bool broadcast = false;
  bool recording = false;  // a file is written from the start
  RecorderControl* recorder = nullptr;
  std::atomic<std::uint8_t>* tool = nullptr;  // the overlay's tool, 0 to 3
  std::atomic<bool>* clear = nullptr;         // the overlay's clear request
  std::atomic<bool>* ended = nullptr;
  std::atomic<bool>* camera_visible = nullptr;  // none without a camera
  // The on-demand recording of a broadcast; none: the page cannot record.
  presentation::PendingRecording* pending = nullptr;
  std::function<void()> on_stop;  // ends the broadcast
};

using WindowHandle = unsigned long;

// What the loop needs of the toolbar and panel windows; physical pixels.
class PresenterSurface {
public:
  virtual ~PresenterSurface() = default;
  virtual StageRect toolbar_rect() = 0;
  virtual double toolbar_scale() = 0;
  virtual void set_toolbar(const StageRect& window, const StageRect& view) = 0;
  virtual bool panel_visible() = 0;
  virtual void show_panel(bool focus_chat) = 0;
  virtual void hide_panel() = 0;
  virtual void hide_all() = 0;
  virtual void make_topmost(Role role) = 0;
  virtual void run_script(Role role, const std::string& script) = 0;
  virtual std::pair<std::int32_t, std::int32_t> cursor() = 0;
  virtual WindowHandle foreground() = 0;
  virtual void bring_to_front(WindowHandle window) = 0;
  virtual WindowHandle window(Role role) = 0;
};

class PresenterLoop {
public:
  struct Options {
    std::function<LoopClock::time_point()> now = LoopClock::now;
    LineWriter write = write_stdout_line;
    double collapsed_width = 320;
    double expanded_width = 900;
  };
  PresenterLoop(PresenterSurface& surface, PresenterShared& shared, Options options);

  void event(PresentationWindowEvent event);
  void close_requested(Role role);
  void tick();
  bool exit_requested() const { return final_.has_value(); }
  const std::optional<presentation::recorder::RecorderStatus>& final_status() const { return final_; }

  bool expanded() const { return expanded_; }
  const std::string& panel() const { return panel_; }

private:
  void page(const std::string& text, Role role);
  // At a status refresh: a raised start request starts the file (unless one
  // is written already) and hands the path or the failure to the child's
  // reporter.
  void start_requested_recording();
  void stop();

  PresenterSurface& surface_;
  PresenterShared& shared_;
  Options options_;
  Mode mode_;
  nlohmann::json app_ = nullptr;
  std::string last_script_;
  bool expanded_ = false;
  std::optional<LoopClock::time_point> collapse_since_;
  WindowHandle previous_foreground_ = 0;
  double width_[2];  // collapsed, expanded
  std::uint32_t applied_width_ = 0, applied_height_ = 0;
  bool pinned_ = false;
  bool paused_ = false, mic_muted_ = false, sound_muted_ = false;
  bool stopping_ = false;
  bool recording_;
  std::uint8_t last_tool_ = 0;
  std::string panel_;
  LoopClock::time_point last_refresh_;
  presentation::recorder::RecorderStatus status_;
  std::optional<presentation::recorder::RecorderStatus> final_;
};

}  // namespace telvo::presentation_ui
