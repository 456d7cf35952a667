// The viewer's native window: a toolkit window with a menu bar and a drawing
// area that shows a buffer of window pixels at an offset, plus the keyboard
// capture, the pointer sample and the dialogs the menus need. One object per
// viewer; every call comes from the session's one thread. The toolkit stays
// out of this header.
#pragma once

#include "client_cli/viewer/geometry.h"
#include "client_cli/viewer/keys.h"
#include "client_cli/viewer/menus.h"
#include "common/error.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace telvo::viewer_window {

// What the viewer loop may sleep on between two steps while nothing happens:
// the descriptors the toolkit reads its events from, and when its next timer
// is due.
struct WakeSources {
  // Something is to be handled now (events came in since the last call, or
  // the toolkit has work ready): the next step is due at once.
  bool ready = false;
  std::vector<int> read_fds;
  // Absent: no timer of the toolkit is waiting.
  std::optional<std::chrono::milliseconds> due_in;
};

class ViewerWindow {
public:
  virtual ~ViewerWindow() = default;

  virtual bool is_open() const = 0;
  virtual void close() = 0;
  // The drawing area's size in pixels.
  virtual Size client_size() const = 0;
  // The pointer over the drawing area in its pixels; absent outside.
  virtual std::optional<std::pair<float, float>> pointer_position() const = 0;
  // Buttons held now: bit 0 left, bit 8 right, bit 16 middle.
  virtual std::uint32_t button_bits() const = 0;
  // The window is the active one (keyboard focus).
  virtual bool focused() const = 0;

  // Shows `pixels` (width x height) with its top-left corner at (x, y) of
  // the drawing area; the rest is painted black. Redraws only this once.
  virtual void present(const Pixels& pixels, Size size, std::uint32_t x, std::uint32_t y) = 0;
  // Shows the remote picture (`size`) scaled into `target` of the drawing
  // area, the rest black: with a smoothing filter when it is shrunk or
  // enlarged, pixel for pixel when `target` has the picture's size. Only
  // the `damage` rectangles (in picture pixels) changed since the last call
  // with the same picture size and target; empty damage means all of it.
  virtual void present_fit(const Pixels& picture, Size size, Rect target, std::span<const Rect> damage) = 0;
  // Handles every pending window event without waiting.
  virtual void pump() = 0;
  // Between steps: what to wait on before the next one. Absent when the
  // window cannot tell; the loop then steps at its fixed pace.
  virtual std::optional<WakeSources> wake_sources() { return std::nullopt; }

  virtual void set_control_menu(std::span<const lib::MenuItem> items) = 0;
  virtual void set_files_menu(std::span<const lib::MenuItem> items) = 0;
  // The id of the item chosen since the last call (the last one if several).
  virtual std::optional<std::uint32_t> take_menu_choice() = 0;

  virtual bool fullscreen() const = 0;
  // Full screen on the window's monitor with the menu bar hidden, or back.
  virtual void toggle_fullscreen() = 0;

  // Keyboard capture: the records queued since the last drain, and the wheel
  // movement in notches (horizontal, vertical) since the last take.
  virtual std::vector<keyboard_capture::KeyRecord> drain_keys() = 0;
  virtual std::pair<float, float> take_wheel() = 0;

  virtual void message_box(const std::string& title, const std::string& text) = 0;
  virtual bool ask_yes_no(const std::string& title, const std::string& text) = 0;
  virtual std::optional<std::filesystem::path> choose_file(const std::string& title) = 0;
  virtual std::optional<std::filesystem::path> choose_folder(const std::string& title) = 0;
};

// Opens the display (DISPLAY) on first use. Errors: "Cannot create viewer
// window: " + the toolkit's reason.
common::Result<std::unique_ptr<ViewerWindow>> create_window(const std::string& title, Size client);

// The work area and the size of the primary monitor, when a display is open
// or can be opened.
std::optional<Size> work_area();
std::optional<Size> screen_size();

}  // namespace telvo::viewer_window
