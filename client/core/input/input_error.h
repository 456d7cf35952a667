// The error of one input injection.
#pragma once

#include "common/error.h"

#include <string>

namespace telvo::input {

class [[nodiscard]] InputError {
public:
  enum class Kind { SendInputFailed, PlatformError, PermissionDenied, InvalidEvent };

  static InputError send_input_failed(std::string system_text) { return {Kind::SendInputFailed, std::move(system_text)}; }
  static InputError platform(std::string message) { return {Kind::PlatformError, std::move(message)}; }
  static InputError permission_denied() { return {Kind::PermissionDenied, {}}; }
  static InputError invalid_event(std::string message) { return {Kind::InvalidEvent, std::move(message)}; }

  Kind kind() const { return kind_; }
  // What the variant carries (empty for PermissionDenied).
  const std::string& detail() const { return detail_; }
  // "Windows SendInput failed: ...", "Platform injection error: ...",
  // "Permission denied (...)", "Invalid event: ...".
  std::string text() const;
  common::Error to_error() const { return common::Error(text()); }

  friend bool operator==(const InputError&, const InputError&) = default;

private:
  InputError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
  Kind kind_;
  std::string detail_;
};

}  // namespace telvo::input
