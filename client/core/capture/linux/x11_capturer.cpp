#include "capture/linux/x11_capturer.h"

#include <X11/Xlib.h>
#include <unistd.h>

#include <algorithm>

#include "capture/desktop.h"
#include "capture/linux/x11_display.h"
#include "capture/linux/x11_image.h"
#include "capture/linux/x11_monitor.h"
#include "capture/linux/x11_pixels.h"

namespace telvo::capture {

struct X11Capturer::Connection {
  x11::DisplayPtr display;
  Window root = 0;
  std::unique_ptr<x11::WindowImage> image;
};

namespace {

// Bytes of server pixels read per grab.
constexpr std::uint64_t kStripBytes = 1024 * 1024;

// The root window's size; 0 x 0 when it cannot be read (also when the X
// server has gone away).
std::pair<std::uint64_t, std::uint64_t> root_size(Display* display, Window root) {
  Window ignored_root;
  int x = 0, y = 0;
  unsigned w = 0, h = 0, border = 0, depth = 0;
  x11::ErrorTrap trap(display);
  if (x11::connection_lost(display) ||
      !XGetGeometry(display, root, &ignored_root, &x, &y, &w, &h, &border, &depth) || trap.sync() != 0 ||
      x11::connection_lost(display)) {
    return {0, 0};
  }
  return {w, h};
}

}  // namespace

// A new connection to the display of `options`, with its image.
std::expected<std::unique_ptr<X11Capturer::Connection>, CaptureError> X11Capturer::connect(const Options& options) {
  auto display = x11::open_display(options.display);
  if (!display) return std::unexpected(display.error());
  auto connection = std::make_unique<Connection>();
  connection->root = DefaultRootWindow(display->get());
  connection->image = std::make_unique<x11::WindowImage>(display->get(), connection->root, options.use_shm);
  connection->display = std::move(*display);
  return connection;
}

X11Capturer::X11Capturer(std::unique_ptr<Connection> connection, Mode mode, Options options)
    : connection_(std::move(connection)), options_(std::move(options)), mode_(mode) {
  if (!connection_) return;
  auto [w, h] = root_size(connection_->display.get(), connection_->root);
  const auto area = x11::primary_monitor(connection_->display.get(), connection_->root, w, h);
  width_ = std::max<std::uint64_t>(area.width, 1);
  height_ = std::max<std::uint64_t>(area.height, 1);
}

X11Capturer::~X11Capturer() {
  // The image holds server resources of the connection: release it first.
  if (connection_) connection_->image.reset();
}

std::expected<std::unique_ptr<X11Capturer>, CaptureError> X11Capturer::open(Options options) {
  auto connection = connect(options);
  if (!connection) return std::unexpected(connection.error());
  return std::unique_ptr<X11Capturer>(new X11Capturer(std::move(*connection), Mode::Normal, std::move(options)));
}

std::unique_ptr<X11Capturer> X11Capturer::open_or_wait(Options options) {
  auto connection = connect(options);
  return std::unique_ptr<X11Capturer>(
      new X11Capturer(connection ? std::move(*connection) : nullptr, Mode::Normal, std::move(options)));
}

bool X11Capturer::connected() {
  if (connection_ && !x11::connection_lost(connection_->display.get())) return true;
  if (connection_) {
    // The server's resources went with it; only the client side is freed.
    connection_->image.reset();
    connection_.reset();
  }
  auto connection = connect(options_);
  if (!connection) return false;
  connection_ = std::move(*connection);
  return true;
}

bool sign_in_desktop_current(X11Capturer::Mode mode) {
  if (!own_session_id()) return false;
  if (mode != X11Capturer::Mode::LockedDefault) return false;  // no separate sign-in screen
  return input_desktop_is("Default", true) && own_session_lock_state() == SessionLockState::Locked;
}

std::expected<std::unique_ptr<X11Capturer>, CaptureError> X11Capturer::open_sign_in(Options options) {
  if (!own_session_id() || geteuid() != 0) return std::unexpected(CaptureError::desktop_unavailable());
  if (!sign_in_desktop_current(Mode::LockedDefault)) return std::unexpected(CaptureError::desktop_unavailable());
  auto capturer = open(std::move(options));
  if (!capturer) return std::unexpected(CaptureError::desktop_unavailable());
  (*capturer)->mode_ = Mode::LockedDefault;
  return capturer;
}

std::expected<std::unique_ptr<X11Capturer>, CaptureError> X11Capturer::open_sign_in(
    Options options, Mode mode, std::function<bool()> desktop_current) {
  if (mode == Mode::Normal || !desktop_current || !desktop_current()) {
    return std::unexpected(CaptureError::desktop_unavailable());
  }
  auto capturer = open(std::move(options));
  if (!capturer) return std::unexpected(CaptureError::desktop_unavailable());
  (*capturer)->mode_ = mode;
  (*capturer)->judged_current_ = std::move(desktop_current);
  if (!(*capturer)->desktop_current()) return std::unexpected(CaptureError::desktop_unavailable());
  return capturer;
}

bool X11Capturer::desktop_current() const {
  if (judged_current_) return judged_current_();
  return mode_ == Mode::Normal ? default_desktop_usable() : sign_in_desktop_current(mode_);
}

bool X11Capturer::used_shm() const { return connection_ && connection_->image->using_shm(); }

DisplayInfo X11Capturer::display_info() const {
  return DisplayInfo{"Primary Display (X11)", width_, height_, 1.0, false};
}

std::expected<void, CaptureError> X11Capturer::capture_into(CapturedFrame& frame) {
  if (!desktop_current()) return std::unexpected(CaptureError::desktop_unavailable());
  if (!connected()) return std::unexpected(CaptureError::platform(kDisplayUnavailable));
  auto [w, h] = root_size(connection_->display.get(), connection_->root);
  if (x11::connection_lost(connection_->display.get())) {
    return std::unexpected(CaptureError::platform(kDisplayUnavailable));
  }
  if (auto ok = check_capture_size(w, h, mode_ != Mode::Normal); !ok) return ok;
  // Several monitors: the primary one only, the part that mode changes act
  // on and that pointer positions refer to.
  const auto area = x11::primary_monitor(connection_->display.get(), connection_->root, w, h);
  w = area.width;
  h = area.height;
  // The picture is read in strips through one image of about a megabyte
  // rather than in one piece: the shared segment (or the plain image) stays
  // that small instead of a whole frame, and each strip is converted while it
  // is still in the cache. Other clients may draw between two strips; the
  // next capture then sees the final state and sends the difference.
  const std::uint64_t strip = kStripBytes / (4 * std::max<std::uint64_t>(w, 1));
  // One reference in the sink keeps it small enough for std::function to
  // hold without allocating.
  struct Target {
    CapturedFrame& frame;
    std::uint64_t w, h;
    bool started = false;
  } target{frame, w, h};
  auto grabbed = connection_->image->grab_strips(
      area.x, area.y, w, h, strip, [&target](const x11::GrabbedImage& rows, std::uint64_t top) {
        CapturedFrame& f = target.frame;
        if (!target.started) {
          // From the first strip on the frame is rewritten: its size fields
          // always agree with its pixels.
          f.pixels.resize(4 * target.w * target.h);
          f.width = target.w;
          f.height = target.h;
          f.stride = 4 * target.w;
          target.started = true;
        }
        x11::convert_to_rgba(rows, f.pixels.data() + 4 * target.w * top);
      });
  if (x11::connection_lost(connection_->display.get())) {
    return std::unexpected(CaptureError::platform(kDisplayUnavailable));
  }
  if (!grabbed) return std::unexpected(grabbed.error());
  // A desktop that stopped being capturable during the grab gives no
  // picture at all rather than a stale or partial one.
  if (!desktop_current()) return std::unexpected(CaptureError::desktop_unavailable());

  width_ = w;
  height_ = h;
  frame.timestamp = unix_time_ms();
  return {};
}

std::expected<std::unique_ptr<ScreenCapturer>, CaptureError> open_screen_capturer() {
  return std::unique_ptr<ScreenCapturer>(X11Capturer::open_or_wait({}));
}

}  // namespace telvo::capture
