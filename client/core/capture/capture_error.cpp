#include "capture/capture_error.h"

#include <utility>

namespace telvo::capture {

namespace {

CaptureError make(CaptureError::Kind kind, std::string operation = {}, std::string source = {},
                  std::uint32_t display = 0) {
  CaptureError e;
  e.kind = kind;
  e.operation = std::move(operation);
  e.source = std::move(source);
  e.display = display;
  return e;
}

}  // namespace

CaptureError CaptureError::windows_native(std::string operation, std::string source) {
  return make(Kind::WindowsNative, std::move(operation), std::move(source));
}

CaptureError CaptureError::x11_native(std::string operation, std::string source) {
  return make(Kind::X11Native, std::move(operation), std::move(source));
}

CaptureError CaptureError::platform(std::string message) {
  return make(Kind::PlatformError, std::move(message));
}

CaptureError CaptureError::display_not_found(std::uint32_t number) {
  return make(Kind::DisplayNotFound, {}, {}, number);
}

CaptureError CaptureError::permission_denied() { return make(Kind::PermissionDenied); }

CaptureError CaptureError::desktop_unavailable() { return make(Kind::DesktopUnavailable); }

std::string CaptureError::text() const {
  switch (kind) {
    case Kind::WindowsNative: return "Windows capture " + operation + " failed: " + source;
    case Kind::X11Native: return "X11 capture " + operation + " failed: " + source;
    case Kind::PlatformError: return "Platform capture failed: " + operation;
    case Kind::DisplayNotFound: return "Display not found: " + std::to_string(display);
    case Kind::PermissionDenied: return "Permission denied (Screen Recording permission required)";
    case Kind::DesktopUnavailable: return "Windows input desktop is unavailable or protected";
  }
  return operation;
}

std::expected<void, CaptureError> check_capture_size(std::uint64_t width, std::uint64_t height,
                                                     bool sign_in) {
  if (width == 0 || height == 0) return std::unexpected(CaptureError::platform(kDisplayUnavailable));
  // Compared without forming width x height, which could overflow.
  if (width > kMaxCapturePixels || height > kMaxCapturePixels / width) {
    return std::unexpected(CaptureError::platform(kDisplayExceedsLimit));
  }
  if (sign_in && width * height >= kMaxSignInPixels) {
    return std::unexpected(CaptureError::platform(kSignInDisplayExceedsLimit));
  }
  return {};
}

}  // namespace telvo::capture
