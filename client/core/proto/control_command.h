// The values of `command` in ControlMessage. The wire field is a plain int32:
// values outside this table are kept as numbers.
#pragma once

#include <cstdint>
#include <string>

namespace telvo::proto {

enum class ControlCommand : std::int32_t {
  Ping = 0,
  Pong = 1,
  RequestKeyframe = 2,
  ChangeResolution = 3,
  ChangeFramerate = 4,
  PauseVideo = 5,
  ResumeVideo = 6,
  DisconnectSession = 7,
  EnableClipboardSync = 8,
  DisableClipboardSync = 9,
  RequestClipboard = 10,
  ClipboardStatus = 11,
  SendSecureAttention = 12,
  SecureAttentionStatus = 13,
  WindowsSignin = 14,
  WindowsSigninStatus = 15,
  MoveToConsole = 16,
  MoveToConsoleStatus = 17,
};

constexpr std::int32_t to_wire(ControlCommand command) { return static_cast<std::int32_t>(command); }

// The name the system prints for a command ("DisconnectSession"); the
// decimal number for a value outside the table.
std::string control_command_name(std::int32_t command);

}  // namespace telvo::proto
