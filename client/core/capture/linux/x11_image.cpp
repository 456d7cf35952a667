#include "capture/linux/x11_image.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "capture/linux/x11_display.h"
#include "common/error.h"

namespace telvo::capture::x11 {

struct WindowImage::State {
  Display* display;
  Window window;
  bool shm_allowed;
  // Shared-memory image; its segment is marked for removal once attached, so
  // it goes away with the last detach even if we crash.
  XImage* shm_image = nullptr;
  XShmSegmentInfo shm_info{};
  bool shm_attached = false;
  // Plain image over `plain_pixels`.
  XImage* plain_image = nullptr;
  std::vector<char> plain_pixels;
  bool last_was_shm = false;

  void drop_shm() {
    if (shm_attached) {
      ErrorTrap trap(display);
      XShmDetach(display, &shm_info);
      trap.sync();
      shm_attached = false;
    }
    if (shm_image != nullptr) {
      shm_image->data = nullptr;  // the segment is not Xlib's to free
      XDestroyImage(shm_image);
      shm_image = nullptr;
    }
    if (shm_info.shmaddr != nullptr && shm_info.shmaddr != reinterpret_cast<char*>(-1)) {
      shmdt(shm_info.shmaddr);
    }
    shm_info = {};
  }

  void drop_plain() {
    if (plain_image != nullptr) {
      plain_image->data = nullptr;  // our vector, not Xlib's
      XDestroyImage(plain_image);
      plain_image = nullptr;
    }
  }

  // Sets up a shared image of w x h; false (with nothing held) when the
  // server or the system refuses, which sends us down the plain path.
  bool make_shm(std::uint64_t w, std::uint64_t h) {
    drop_shm();
    const int screen = DefaultScreen(display);
    shm_image = XShmCreateImage(display, DefaultVisual(display, screen), DefaultDepth(display, screen),
                                ZPixmap, nullptr, &shm_info, static_cast<unsigned>(w),
                                static_cast<unsigned>(h));
    if (shm_image == nullptr) return false;
    const std::size_t bytes = static_cast<std::size_t>(shm_image->bytes_per_line) * shm_image->height;
    shm_info.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (shm_info.shmid < 0) {
      drop_shm();
      return false;
    }
    shm_info.shmaddr = static_cast<char*>(shmat(shm_info.shmid, nullptr, 0));
    if (shm_info.shmaddr == reinterpret_cast<char*>(-1)) {
      shmctl(shm_info.shmid, IPC_RMID, nullptr);
      drop_shm();
      return false;
    }
    shm_image->data = shm_info.shmaddr;
    shm_info.readOnly = False;
    {
      // A server on another machine cannot reach our memory: BadAccess.
      ErrorTrap trap(display);
      Status ok = XShmAttach(display, &shm_info);
      shm_attached = ok && trap.sync() == 0;
    }
    shmctl(shm_info.shmid, IPC_RMID, nullptr);
    if (!shm_attached) {
      drop_shm();
      return false;
    }
    return true;
  }

  bool make_plain(std::uint64_t w, std::uint64_t h) {
    drop_plain();
    const int screen = DefaultScreen(display);
    plain_image = XCreateImage(display, DefaultVisual(display, screen), DefaultDepth(display, screen),
                               ZPixmap, 0, nullptr, static_cast<unsigned>(w),
                               static_cast<unsigned>(h), 32, 0);
    if (plain_image == nullptr) return false;
    plain_pixels.resize(static_cast<std::size_t>(plain_image->bytes_per_line) * plain_image->height);
    plain_image->data = plain_pixels.data();
    return true;
  }
};

WindowImage::WindowImage(_XDisplay* display, unsigned long window, bool use_shm)
    : state_(std::make_unique<State>()) {
  state_->display = display;
  state_->window = window;
  state_->shm_allowed = use_shm && XShmQueryExtension(display);
}

WindowImage::~WindowImage() {
  state_->drop_shm();
  state_->drop_plain();
}

bool WindowImage::using_shm() const { return state_->last_was_shm; }

namespace {

GrabbedImage view_of(const XImage* image, std::uint64_t w, std::uint64_t h) {
  return GrabbedImage{reinterpret_cast<const std::uint8_t*>(image->data),
                      static_cast<std::size_t>(image->bytes_per_line),
                      w,
                      h,
                      image->byte_order == MSBFirst,
                      image->red_mask,
                      image->green_mask,
                      image->blue_mask,
                      static_cast<unsigned>(image->bits_per_pixel)};
}

std::expected<void, CaptureError> check_format(const XImage* image) {
  // 16 bits a pixel are the 5-6-5 and 5-5-5 TrueColor visuals.
  if (image->bits_per_pixel != 32 && image->bits_per_pixel != 16) {
    return std::unexpected(CaptureError::x11_native(
        "XGetImage", "unsupported pixel format of " + std::to_string(image->bits_per_pixel) +
                         " bits a pixel"));
  }
  return {};
}

}  // namespace

std::expected<GrabbedImage, CaptureError> WindowImage::grab(int x, int y, std::uint64_t w, std::uint64_t h) {
  GrabbedImage whole;
  auto read = grab_strips(x, y, w, h, h, [&](const GrabbedImage& rows, std::uint64_t) { whole = rows; });
  if (!read) return std::unexpected(read.error());
  return whole;
}

std::expected<void, CaptureError> WindowImage::grab_strips(int x, int y, std::uint64_t w, std::uint64_t h,
                                                           std::uint64_t strip, const StripSink& sink) {
  State& s = *state_;
  strip = std::clamp<std::uint64_t>(strip, 1, std::max<std::uint64_t>(h, 1));
  // The image first: making one sets its own error trap.
  bool shm = false;
  if (s.shm_allowed) {
    const bool fits = s.shm_image != nullptr && static_cast<std::uint64_t>(s.shm_image->width) == w &&
                      static_cast<std::uint64_t>(s.shm_image->height) == strip;
    shm = fits || s.make_shm(w, strip);
    // Shared memory is not available to this connection: stay on the plain
    // path from now on.
    if (!shm) s.shm_allowed = false;
  }
  if (!shm) {
    const bool fits = s.plain_image != nullptr && static_cast<std::uint64_t>(s.plain_image->width) == w &&
                      static_cast<std::uint64_t>(s.plain_image->height) == strip;
    if (!fits && !s.make_plain(w, strip)) {
      return std::unexpected(CaptureError::x11_native("XCreateImage", "cannot create an image"));
    }
  }
  XImage* image = shm ? s.shm_image : s.plain_image;
  if (auto r = check_format(image); !r) return std::unexpected(r.error());

  // Each read waits for its reply, which carries any error of the request,
  // so the trap needs no extra round trip unless a read fails.
  ErrorTrap trap(s.display);
  for (std::uint64_t top = 0; top < h; top += strip) {
    const std::uint64_t from = std::min(top, h - strip);
    const int at = y + static_cast<int>(from);
    bool ok = false;
    if (shm) {
      ok = XShmGetImage(s.display, s.window, image, x, at, AllPlanes) != 0;
    } else {
      ok = XGetSubImage(s.display, s.window, x, at, static_cast<unsigned>(w), static_cast<unsigned>(strip),
                        AllPlanes, ZPixmap, image, 0, 0) != nullptr;
    }
    if (int code = ok ? 0 : trap.sync(); !ok || code != 0) {
      return std::unexpected(CaptureError::x11_native(shm ? "XShmGetImage" : "XGetImage",
                                                      code != 0 ? trap.text() : std::string("request refused")));
    }
    GrabbedImage rows = view_of(image, w, strip);
    rows.data += (top - from) * rows.bytes_per_line;
    rows.height = strip - (top - from);
    sink(rows, top);
  }
  s.last_was_shm = shm;
  return {};
}

}  // namespace telvo::capture::x11
