// X11Capturer: the screen of an X display (its root window), the Linux
// counterpart of the Windows GDI capturer.
//
// Each capture checks that the desktop can be captured before and after
// the grab, reads the root window's size, grabs it in strips of about half a
// megabyte through shared memory (XGetImage when that is unavailable) into
// one small image kept between captures, and converts each strip's pixels to
// RGBA with alpha 255. When the X server
// goes away (or was never there) captures fail with "Display unavailable" and
// the process keeps running; each later capture tries to open the display
// again, so the pictures come back once a server answers on that name.
//
// Where the server has the Damage extension, the normal mode reads only what
// changed: the capturer follows the root window's damage and, when the frame
// it is given is the one it filled last, takes the damage accumulated since
// (clearing it before reading, so that drawing during the read is damage
// for the next capture) and reads only the strips holding it, into those
// rectangles of the frame; damage() then names them. The whole screen is
// read at the first capture, after a new connection, a size change or a
// frame it did not fill, when asked to, every 120 captures and in the
// sign-in modes; damage() is then null. A screen that shrinks while its damage
// is read (the strips then reach past it) is read again, whole, at its new
// size in the same capture.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "capture/screen_capturer.h"

namespace telvo::capture {

namespace x11 {
class WindowImage;
}

class X11Capturer final : public ScreenCapturer {
public:
  // Which desktop frames are taken of.
  enum class Mode : std::uint8_t {
    // The sign-in screen (a display manager's greeter). X has no separate
    // one inside a session: only a capturer whose caller judges the desktop
    // (open_sign_in with a judgment) captures in this mode.
    SignIn = 0,
    // The locked session's display (its lock screen).
    LockedDefault = 1,
    // The user's unlocked desktop.
    Normal = 2,
  };

  struct Options {
    std::string display;  // empty: DISPLAY
    bool use_shm = true;  // false: XGetImage only
    bool use_damage = true;  // false: every capture reads the whole screen
    // Test seam: runs after the damage is taken and before the pixels are
    // read, so that a test can draw in between.
    std::function<void()> after_damage_taken = {};
  };

  // The normal mode. Fails only when the display cannot be opened.
  static std::expected<std::unique_ptr<X11Capturer>, CaptureError> open(Options options);
  static std::expected<std::unique_ptr<X11Capturer>, CaptureError> open() { return open(Options{}); }
  // The normal mode, also without a display to open yet: until one answers,
  // captures fail with "Display unavailable" and display_info reports the
  // last known (else a 1 x 1) size.
  static std::unique_ptr<X11Capturer> open_or_wait(Options options);

  // The locked-session mode, for a system-wide service that shows the lock
  // screen: requires a logind session, the superuser, and a locked session;
  // else DesktopUnavailable.
  static std::expected<std::unique_ptr<X11Capturer>, CaptureError> open_sign_in(Options options);

  // A sign-in capturer (mode SignIn or LockedDefault) whose desktop the
  // caller judges: `desktop_current` says whether the display is still the
  // sign-in desktop it was opened for, before and after each grab. Screens
  // of 16,777,215 pixels or more are refused ("Sign-in display exceeds
  // capture limit"). DesktopUnavailable when the judgment is false at once,
  // the mode is Normal or the display cannot be opened.
  static std::expected<std::unique_ptr<X11Capturer>, CaptureError> open_sign_in(Options options, Mode mode,
                                                                               std::function<bool()> desktop_current);

  ~X11Capturer() override;

  std::expected<void, CaptureError> capture_into(CapturedFrame& frame) override;
  DisplayInfo display_info() const override;
  const std::vector<diff::TileRect>* damage() const override { return partial_ ? &damage_ : nullptr; }
  void request_full_capture() override { full_due_ = true; }

  Mode mode() const { return mode_; }
  // Whether the last capture went through shared memory.
  bool used_shm() const;

private:
  struct Connection;
  X11Capturer(std::unique_ptr<Connection> connection, Mode mode, Options options);
  bool desktop_current() const;
  // A connection that answers: the current one, or a new one in place of a
  // lost or missing one. False when the display cannot be opened.
  bool connected();
  static std::expected<std::unique_ptr<Connection>, CaptureError> connect(const Options& options);
  // Whether this capture may read only the damage: the frame is the one the
  // last capture filled, of the same area, and nothing asked for more.
  bool partial_allowed(const CapturedFrame& frame, int x, int y, std::uint64_t w, std::uint64_t h) const;
  // Reads the root window's size into the connection; an error for a lost
  // server or a size beyond the capture limits.
  std::expected<void, CaptureError> read_geometry();
  // Reads the root window's size again: whether it differs from the one
  // known before.
  std::expected<bool, CaptureError> screen_resized();
  // Reads the area at x, y of w x h whole into `frame`, which takes its size.
  std::expected<void, CaptureError> read_whole(CapturedFrame& frame, int x, int y, std::uint64_t w, std::uint64_t h);
  // Reads the rectangles in damage_ (frame pixels of the area at x, y) into
  // `frame`, strip by strip.
  std::expected<void, CaptureError> read_damage(CapturedFrame& frame, int x, int y, std::uint64_t w,
                                                std::uint64_t h);

  std::unique_ptr<Connection> connection_;
  Options options_;
  Mode mode_;
  std::function<bool()> judged_current_;  // set for a caller-judged sign-in capturer
  std::uint64_t width_ = 1;
  std::uint64_t height_ = 1;

  // What the last capture filled, for the next one to read only the damage.
  struct Filled {
    const std::uint8_t* pixels = nullptr;
    std::size_t size = 0;
    int x = 0, y = 0;
    std::uint64_t width = 0, height = 0;
  };
  Filled filled_;
  bool full_due_ = true;
  bool partial_ = false;
  std::uint64_t partials_in_a_row_ = 0;
  std::vector<diff::TileRect> damage_;
};

// The sign-in check of the two sign-in modes: the process has a logind
// session and, in the locked mode, the input desktop is "Default" and that
// session is Locked.
bool sign_in_desktop_current(X11Capturer::Mode mode);

}  // namespace telvo::capture
