#include "capture/linux/x11_capturer.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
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
  // The root window's damage and a region to take it into; 0 without the
  // Damage extension.
  Damage damage = 0;
  XserverRegion region = 0;
  // The first RandR event number when the connection is told of screen
  // changes, else -1; and the root window's size as last read.
  int randr_events = -1;
  bool geometry_known = false;
  std::uint64_t root_width = 0, root_height = 0;

  // Releases the server resources while the server is still there.
  void release() {
    image.reset();
    if (damage == 0 || x11::connection_lost(display.get())) return;
    x11::ErrorTrap trap(display.get());
    XDamageDestroy(display.get(), damage);
    XFixesDestroyRegion(display.get(), region);
    trap.sync();
    damage = 0;
  }
};

namespace {

// Bytes of server pixels read per grab.
constexpr std::uint64_t kStripBytes = 1024 * 1024;
// Captures that read only the damage before the whole screen is read again
// (one fewer than the encoder's key-frame interval, so the key frame is of a
// whole capture).
constexpr std::uint64_t kPartialCapturesInARow = 119;
// More damaged rectangles than this are read as their bounding box.
constexpr int kMaxDamageRects = 64;

// Damage on the root window, reported once it turns non-empty; 0 when the
// server lacks Damage (or XFixes, whose regions carry it).
void follow_damage(Display* display, Window root, Damage& damage, XserverRegion& region) {
  int event_base = 0, error_base = 0, major = 1, minor = 1;
  if (!XDamageQueryExtension(display, &event_base, &error_base) ||
      !XFixesQueryExtension(display, &event_base, &error_base)) {
    return;
  }
  x11::ErrorTrap trap(display);
  int fixes_major = 2, fixes_minor = 0;
  if (!XDamageQueryVersion(display, &major, &minor) || !XFixesQueryVersion(display, &fixes_major, &fixes_minor)) {
    return;
  }
  damage = XDamageCreate(display, root, XDamageReportNonEmpty);
  region = XFixesCreateRegion(display, nullptr, 0);
  if (trap.sync() != 0) {
    damage = 0;
    region = 0;
  }
}

// The rectangles of a damage region (root coordinates) as the server sent
// them, freed with the object.
struct DamageRects {
  XRectangle* rects = nullptr;
  int count = 0;
  XRectangle bounds{};
  DamageRects() = default;
  DamageRects(const DamageRects&) = delete;
  DamageRects& operator=(const DamageRects&) = delete;
  ~DamageRects() {
    if (rects) XFree(rects);
  }
};

// The rectangles of `taken` inside the area at x, y of w x h, in area
// pixels; their bounding box when there are very many.
void clip_damage(const DamageRects& taken, int x, int y, std::uint64_t w, std::uint64_t h,
                 std::vector<diff::TileRect>& out) {
  auto add = [&](const XRectangle& r) {
    const std::int64_t x0 = std::max<std::int64_t>(r.x - x, 0), y0 = std::max<std::int64_t>(r.y - y, 0);
    const std::int64_t x1 = std::min<std::int64_t>(std::int64_t{r.x} + r.width - x, static_cast<std::int64_t>(w));
    const std::int64_t y1 = std::min<std::int64_t>(std::int64_t{r.y} + r.height - y, static_cast<std::int64_t>(h));
    if (x1 <= x0 || y1 <= y0) return;
    out.push_back({static_cast<std::uint32_t>(x0), static_cast<std::uint32_t>(y0), static_cast<std::uint32_t>(x1 - x0),
                   static_cast<std::uint32_t>(y1 - y0)});
  };
  if (taken.count > kMaxDamageRects) {
    add(taken.bounds);
  } else {
    for (int i = 0; i < taken.count; ++i) add(taken.rects[i]);
  }
}

// Drops the events that have arrived: damage notifications (the capturer
// asks for the damage itself) and RandR's screen changes, which only say
// that the geometry must be read again. Whether there was one of those.
bool drop_events(Display* display, int randr_events) {
  bool screen_changed = false;
  XEvent event;
  while (XPending(display) > 0) {
    XNextEvent(display, &event);
    if (randr_events >= 0 && event.type >= randr_events && event.type < randr_events + RRNumberEvents) {
      screen_changed = true;
    }
  }
  return screen_changed;
}

// Asks to be told of every change of the screen's size, outputs, CRTCs and
// monitors; the first RandR event number, or -1 without RandR.
int follow_screen_changes(Display* display, Window root) {
  int event_base = 0, error_base = 0;
  if (!XRRQueryExtension(display, &event_base, &error_base)) return -1;
  x11::ErrorTrap trap(display);
  XRRSelectInput(display, root, RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
  return trap.sync() == 0 ? event_base : -1;
}

// The root window's size; 0 x 0 when it cannot be read (also when the X
// server has gone away).
std::pair<std::uint64_t, std::uint64_t> root_size(Display* display, Window root) {
  Window ignored_root;
  int x = 0, y = 0;
  unsigned w = 0, h = 0, border = 0, depth = 0;
  // The root window exists as long as the connection does, so the request
  // cannot fail with a protocol error and needs no error trap (whose
  // round trips would cost more than the request, on every capture).
  if (x11::connection_lost(display) ||
      !XGetGeometry(display, root, &ignored_root, &x, &y, &w, &h, &border, &depth) ||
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
  if (options.use_damage) {
    follow_damage(display->get(), connection->root, connection->damage, connection->region);
    if (connection->damage != 0) connection->randr_events = follow_screen_changes(display->get(), connection->root);
  }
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
  // The image and the damage are server resources of the connection:
  // release them first.
  if (connection_) connection_->release();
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
    connection_->release();
    connection_.reset();
  }
  auto connection = connect(options_);
  if (!connection) return false;
  connection_ = std::move(*connection);
  // Nothing is known of what changed meanwhile.
  filled_ = {};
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
  Connection& c = *connection_;
  Display* display = c.display.get();
  partial_ = false;
  damage_.clear();
  // Following damage, the damage is taken first, before the pixels are read:
  // whatever is drawn from here on is damage for the next capture, even
  // where this one already reads it. The answer comes after every screen
  // change the server made before it, so the root size read last is still
  // the screen's unless a RandR event came in the meantime. (The monitors
  // are read every time: the server tells no one when they change.)
  DamageRects taken;
  bool screen_changed = true;
  if (c.damage != 0) {
    XDamageSubtract(display, c.damage, 0, c.region);
    taken.rects = XFixesFetchRegionAndBounds(display, c.region, &taken.count, &taken.bounds);
    screen_changed = drop_events(display, c.randr_events) || c.randr_events < 0;
    if (options_.after_damage_taken) options_.after_damage_taken();
  }
  const bool may_be_partial = c.damage != 0 && mode_ == Mode::Normal && !full_due_ && filled_.pixels != nullptr &&
                              partials_in_a_row_ < kPartialCapturesInARow;
  if (!may_be_partial || screen_changed || !c.geometry_known) {
    if (auto read = read_geometry(); !read) return std::unexpected(read.error());
  }
  // Several monitors: the primary one only, the part that mode changes act
  // on and that pointer positions refer to.
  x11::ScreenRect area = x11::primary_monitor(display, c.root, c.root_width, c.root_height);
  if (partial_allowed(frame, area.x, area.y, area.width, area.height)) {
    clip_damage(taken, area.x, area.y, area.width, area.height, damage_);
    auto read = read_damage(frame, area.x, area.y, area.width, area.height);
    if (x11::connection_lost(display)) return std::unexpected(CaptureError::platform(kDisplayUnavailable));
    if (read) {
      if (!desktop_current()) {
        filled_ = {};
        return std::unexpected(CaptureError::desktop_unavailable());
      }
      partial_ = true;
      ++partials_in_a_row_;
      frame.timestamp = unix_time_ms();
      return {};
    }
    // The strips hold only the damage: the frame is no longer a whole
    // picture to build on.
    filled_ = {};
    damage_.clear();
    auto resized = screen_resized();
    if (!resized) return std::unexpected(resized.error());
    // The screen shrank after its size was read: the strips reached past
    // it. It is read whole at its new size instead.
    if (!*resized) return std::unexpected(read.error());
    area = x11::primary_monitor(display, c.root, c.root_width, c.root_height);
  }
  auto grabbed = read_whole(frame, area.x, area.y, area.width, area.height);
  if (x11::connection_lost(display)) return std::unexpected(CaptureError::platform(kDisplayUnavailable));
  if (!grabbed) return std::unexpected(grabbed.error());
  // A desktop that stopped being capturable during the grab gives no
  // picture at all rather than a stale or partial one.
  if (!desktop_current()) return std::unexpected(CaptureError::desktop_unavailable());

  width_ = area.width;
  height_ = area.height;
  if (connection_->damage != 0 && mode_ == Mode::Normal) {
    filled_ = {frame.pixels.data(), frame.pixels.size(), area.x, area.y, area.width, area.height};
  }
  full_due_ = false;
  partials_in_a_row_ = 0;
  frame.timestamp = unix_time_ms();
  return {};
}

std::expected<void, CaptureError> X11Capturer::read_geometry() {
  Connection& c = *connection_;
  auto [root_w, root_h] = root_size(c.display.get(), c.root);
  if (x11::connection_lost(c.display.get())) return std::unexpected(CaptureError::platform(kDisplayUnavailable));
  c.geometry_known = false;
  if (auto ok = check_capture_size(root_w, root_h, mode_ != Mode::Normal); !ok) return ok;
  c.root_width = root_w;
  c.root_height = root_h;
  c.geometry_known = true;
  return {};
}

std::expected<bool, CaptureError> X11Capturer::screen_resized() {
  const Connection& c = *connection_;
  const std::uint64_t known_w = c.root_width, known_h = c.root_height;
  if (auto read = read_geometry(); !read) return std::unexpected(read.error());
  return c.root_width != known_w || c.root_height != known_h;
}

std::expected<void, CaptureError> X11Capturer::read_whole(CapturedFrame& frame, int x, int y, std::uint64_t w,
                                                          std::uint64_t h) {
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
      x, y, w, h, strip, [&target](const x11::GrabbedImage& rows, std::uint64_t top) {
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
  filled_ = {};
  return grabbed;
}

bool X11Capturer::partial_allowed(const CapturedFrame& frame, int x, int y, std::uint64_t w,
                                  std::uint64_t h) const {
  if (connection_->damage == 0 || mode_ != Mode::Normal || full_due_) return false;
  if (partials_in_a_row_ >= kPartialCapturesInARow) return false;
  return filled_.pixels != nullptr && filled_.pixels == frame.pixels.data() &&
         filled_.size == frame.pixels.size() && filled_.x == x && filled_.y == y && filled_.width == w &&
         filled_.height == h && frame.width == w && frame.height == h && frame.stride == 4 * w;
}

std::expected<void, CaptureError> X11Capturer::read_damage(CapturedFrame& frame, int x, int y, std::uint64_t w,
                                                           std::uint64_t h) {
  if (damage_.empty()) return {};
  std::sort(damage_.begin(), damage_.end(), [](const auto& a, const auto& b) { return a.y < b.y; });
  // Whole-width strips of the same height as a full capture's, so the
  // kept image serves both; only the damaged rectangles are converted.
  const std::uint64_t strip = std::min<std::uint64_t>(h, std::max<std::uint64_t>(1, kStripBytes / (4 * w)));
  std::uint64_t cursor = 0;  // rows above it have been read
  for (std::size_t next = 0; next < damage_.size();) {
    const diff::TileRect& first = damage_[next];
    const std::uint64_t bottom = std::uint64_t{first.y} + first.height;
    if (bottom <= cursor) {
      ++next;
      continue;
    }
    const std::uint64_t from = std::min(std::max<std::uint64_t>(first.y, cursor), h - strip);
    const std::uint64_t to = from + strip;
    auto read = connection_->image->grab_strips(
        x, y + static_cast<int>(from), w, strip, strip, [&](const x11::GrabbedImage& rows, std::uint64_t) {
          const std::size_t pixel_bytes = rows.bits_per_pixel / 8;
          for (const diff::TileRect& r : damage_) {
            if (r.y >= to) break;
            const std::uint64_t y0 = std::max<std::uint64_t>(r.y, from);
            const std::uint64_t y1 = std::min<std::uint64_t>(std::uint64_t{r.y} + r.height, to);
            for (std::uint64_t row = y0; row < y1; ++row) {
              x11::GrabbedImage part = rows;
              part.data = rows.data + (row - from) * rows.bytes_per_line + r.x * pixel_bytes;
              part.width = r.width;
              part.height = 1;
              x11::convert_to_rgba(part, frame.pixels.data() + 4 * (row * w + r.x));
            }
          }
        });
    if (!read) return read;
    cursor = to;
  }
  return {};
}

std::expected<std::unique_ptr<ScreenCapturer>, CaptureError> open_screen_capturer() {
  return std::unique_ptr<ScreenCapturer>(X11Capturer::open_or_wait({}));
}

}  // namespace telvo::capture
