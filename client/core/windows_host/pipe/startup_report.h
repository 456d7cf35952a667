// Numbered steps of the host service's sign-in machinery and the failure
// report that names the step that failed, with the system error code and the
// sign-in agent's exit code where they are known.
//
// A report travels as the 14-byte body of a failure reply ("OVS1", stage,
// flags, win32, child_exit) and reads "Windows sign-in startup failed at
// connect_private_agent (Windows error 2)".
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace telvo::windows_host {

enum class StartupStage : std::uint8_t {
  Unknown = 0,
  ServiceIdentity,
  CreatePipe,
  CreateJob,
  LimitJob,
  OpenToken,
  DuplicateToken,
  RestrictToken,
  SetSession,
  LocateExecutable,
  CreateProcess,
  AssignJob,
  ResumeThread,
  ConnectAgent,
  VerifyAgent,
  AgentHandshake,
  AgentIdentity,
  AgentDpi,
  AgentSession,
  AgentCapture,
  AgentRuntime,
  OpenInputDesktop,
  ReadInputDesktop,
  InputDesktopDefault,
  InputDesktopOther,
  ReadThreadDesktop,
  AttachThreadDesktop,
  VerifyThreadDesktop,
  ReadWindowStation,
  WrongWindowStation,
  ReadInputActivity,
  InputDesktopInactive,
  LockedDefaultState,
  AgentReceive,
  AgentRequest,
  AgentDesktopChanged,
  AgentFrame,
  AgentFrameSize,
  AgentInput,
  AgentSend,
  BrokerRelay,
  CaptureScreenDc,
  CaptureMemoryDc,
  CaptureBitmap,
  CaptureSelectBitmap,
  CaptureCopyPixels,
  CaptureReadPixels,
  AgentInputInvalid,
};

inline constexpr std::uint8_t kStageCount = 48;

// "connect_private_agent" and so on: what logs, the text and the user see.
std::string_view stage_log_name(StartupStage stage);
// "ConnectAgent" and so on: the diagnostic name.
std::string_view stage_name(StartupStage stage);

struct StartupReport {
  StartupStage stage = StartupStage::Unknown;
  std::optional<std::int32_t> win32;
  std::optional<std::uint32_t> child_exit;

  static constexpr std::size_t kBodySize = 14;

  std::string text() const;
  // "stage=<log name> win32=<code|none>" and, with `with_child_exit`,
  // " child_exit=0x<8 hex digits|none>".
  std::string log_form(bool with_child_exit) const;
  std::string diagnostic() const;
  std::array<std::uint8_t, kBodySize> encode() const;
  // nullopt unless the body is exactly 14 bytes, starts with "OVS1", has flags
  // of at most 3 and a stage below 48.
  static std::optional<StartupReport> decode(std::string_view body);

  friend bool operator==(const StartupReport&, const StartupReport&) = default;
};

}  // namespace telvo::windows_host
