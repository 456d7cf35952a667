#include "proto/control_command.h"

#include <array>
#include <string_view>

namespace telvo::proto {

std::string control_command_name(std::int32_t command) {
  static constexpr std::array<std::string_view, 18> names = {
      "Ping",
      "Pong",
      "RequestKeyframe",
      "ChangeResolution",
      "ChangeFramerate",
      "PauseVideo",
      "ResumeVideo",
      "DisconnectSession",
      "EnableClipboardSync",
      "DisableClipboardSync",
      "RequestClipboard",
      "ClipboardStatus",
      "SendSecureAttention",
      "SecureAttentionStatus",
      "WindowsSignin",
      "WindowsSigninStatus",
      "MoveToConsole",
      "MoveToConsoleStatus",
  };
  if (command >= 0 && static_cast<std::size_t>(command) < names.size()) {
    return std::string(names[static_cast<std::size_t>(command)]);
  }
  return std::to_string(command);
}

}  // namespace telvo::proto
