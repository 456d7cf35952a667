#include "input/input_error.h"

namespace telvo::input {

std::string InputError::text() const {
  switch (kind_) {
    case Kind::SendInputFailed: return "Windows SendInput failed: " + detail_;
    case Kind::PlatformError: return "Platform injection error: " + detail_;
    case Kind::PermissionDenied: return "Permission denied (Accessibility permissions required for input injection)";
    case Kind::InvalidEvent: return "Invalid event: " + detail_;
  }
  return detail_;
}

}  // namespace telvo::input
