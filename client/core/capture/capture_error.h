// CaptureError: the error of every screen-capture operation.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "common/error.h"

namespace telvo::capture {

struct [[nodiscard]] CaptureError {
  enum class Kind {
    // A Windows GDI call failed (Windows backend).
    WindowsNative,
    // An X11 call failed (X11 backend): the Linux counterpart of
    // WindowsNative, with the name of the X request.
    X11Native,
    PlatformError,
    DisplayNotFound,
    PermissionDenied,
    DesktopUnavailable,
  };

  Kind kind = Kind::PlatformError;
  // WindowsNative, X11Native: the failed call; PlatformError: the message.
  std::string operation;
  // WindowsNative, X11Native: the system's description of the failure.
  std::string source;
  // DisplayNotFound: the display number.
  std::uint32_t display = 0;

  static CaptureError windows_native(std::string operation, std::string source);
  static CaptureError x11_native(std::string operation, std::string source);
  static CaptureError platform(std::string message);
  static CaptureError display_not_found(std::uint32_t number);
  static CaptureError permission_denied();
  static CaptureError desktop_unavailable();

  // What the error displays, e.g. "Platform capture failed: Display
  // unavailable" or "Windows input desktop is unavailable or protected".
  std::string text() const;
  common::Error error() const { return common::Error(text()); }

  friend bool operator==(const CaptureError&, const CaptureError&) = default;
};

// The messages of PlatformError.
inline constexpr const char* kDisplayUnavailable = "Display unavailable";
inline constexpr const char* kDisplayExceedsLimit = "Display exceeds capture limit";
inline constexpr const char* kSignInDisplayExceedsLimit = "Sign-in display exceeds capture limit";

// Pixels per frame in any mode, and the bound (exclusive) in the sign-in
// modes.
inline constexpr std::uint64_t kMaxCapturePixels = 0x4000000;
inline constexpr std::uint64_t kMaxSignInPixels = 0xFFFFFF;

// The size checks every screen source makes before it grabs: 0 pixels is
// "Display unavailable"; more than kMaxCapturePixels is "Display exceeds
// capture limit"; in the sign-in modes kMaxSignInPixels or more is "Sign-in
// display exceeds capture limit".
std::expected<void, CaptureError> check_capture_size(std::uint64_t width, std::uint64_t height,
                                                     bool sign_in);

}  // namespace telvo::capture
