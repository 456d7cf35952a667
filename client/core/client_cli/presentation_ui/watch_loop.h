// The attendee window's loop: the pages' local actions, the toolbar's
// reveal and collapse, the layout of the two page views, the title, the
// state pushes and the picture. The window itself is behind WatchSurface,
// so the rules run the same on a real window and in tests.
#pragma once

#include "client_cli/presentation_ui/event_loop.h"
#include "client_cli/presentation_ui/window_layout.h"
#include "presentation/watch/watch.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace telvo::presentation_ui {

using LoopClock = std::chrono::steady_clock;

inline constexpr auto kCollapseAfter = std::chrono::milliseconds(600);
inline constexpr auto kRevealFor = std::chrono::seconds(4);
inline constexpr auto kWatchWake = std::chrono::milliseconds(8);

// What the loop needs of the attendee window. Bounds are physical pixels in
// the client area.
class WatchSurface {
public:
  virtual ~WatchSurface() = default;
  virtual double scale() = 0;
  virtual std::pair<std::uint32_t, std::uint32_t> client_size() = 0;
  virtual std::pair<std::int32_t, std::int32_t> client_origin() = 0;
  virtual std::pair<std::int32_t, std::int32_t> cursor() = 0;
  virtual bool minimized() = 0;
  virtual void place_view(Role role, const StageRect& bounds, bool visible) = 0;
  virtual void run_script(Role role, const std::string& script) = 0;
  virtual void focus_chat() = 0;
  virtual void set_title(const std::string& title) = 0;
  virtual void set_fullscreen(bool on) = 0;
  // Paints the current picture letterboxed with `text` over it.
  virtual void paint(const std::string& text) = 0;
  // Shows the file in the file manager, without waiting.
  virtual void reveal_file(const std::filesystem::path& path) = 0;
};

enum class WatchKey { M, Down, Up, Escape, F11 };

class WatchLoop {
public:
  struct Options {
    std::optional<std::filesystem::path> record_dir;
    double width_setting = 900;
    std::function<LoopClock::time_point()> now = LoopClock::now;
    std::function<std::chrono::sys_seconds()> wall = [] {
      return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    };
    LineWriter write = write_stdout_line;
  };
  WatchLoop(WatchSurface& surface, presentation::watch::WatchHandle& session, Options options);

  void event(PresentationWindowEvent event);
  void key(WatchKey key);
  void close_requested() { exit_ = true; }
  void resized();
  void tick();
  bool exit_requested() const { return exit_; }

  // For the window's painter: the picture to show now, if any.
  std::optional<presentation::stage::Picture> take_picture();

  bool expanded() const { return expanded_; }
  bool fullscreen() const { return fullscreen_; }
  bool panel_open() const { return panel_open_; }

private:
  void page(const std::string& text);
  void app_state(nlohmann::json state);
  void toggle_fullscreen();
  void toggle_record();
  void set_volume(std::uint32_t volume);

  WatchSurface& surface_;
  presentation::watch::WatchHandle& session_;
  presentation::watch::Playout& playout_;
  Options options_;
  bool exit_ = false;
  nlohmann::json app_ = nullptr;
  std::string last_script_;
  bool speaking_seen_ = false;
  std::size_t chat_seen_ = 0;
  std::optional<LoopClock::time_point> reveal_until_;
  bool panel_open_ = false;
  bool fullscreen_ = false;
  bool pinned_ = false;
  struct LayoutKey {
    std::uint32_t panel_width = 0;
    bool expanded = false;
    bool panel_open = false;
    std::uint32_t width = 0, height = 0, toolbar_width = 0;
    friend bool operator==(const LayoutKey&, const LayoutKey&) = default;
  };
  std::optional<LayoutKey> layout_;  // none: dirty
  bool redraw_ = true;
  bool expanded_ = false;
  std::optional<LoopClock::time_point> collapse_since_;
  std::optional<presentation::watch::WatchStatus> last_status_;
  std::string last_title_;
  presentation::watch::LocalRecordingStatus last_recording_;
  bool picture_arrived_ = false;
};

}  // namespace telvo::presentation_ui
