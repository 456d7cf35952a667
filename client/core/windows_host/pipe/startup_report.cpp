#include "windows_host/pipe/startup_report.h"

#include <cstdio>
#include <cstring>

namespace telvo::windows_host {
namespace {

struct StageNames {
  const char* name;
  const char* log_name;
};

constexpr StageNames kStages[kStageCount] = {
    {"Unknown", "unknown"},
    {"ServiceIdentity", "service_identity"},
    {"CreatePipe", "create_private_pipe"},
    {"CreateJob", "create_job"},
    {"LimitJob", "configure_job_limits"},
    {"OpenToken", "open_service_token"},
    {"DuplicateToken", "duplicate_agent_token"},
    {"RestrictToken", "restrict_agent_token"},
    {"SetSession", "set_agent_session"},
    {"LocateExecutable", "locate_agent_executable"},
    {"CreateProcess", "create_agent_process"},
    {"AssignJob", "assign_agent_to_job"},
    {"ResumeThread", "resume_agent_thread"},
    {"ConnectAgent", "connect_private_agent"},
    {"VerifyAgent", "verify_agent_pid"},
    {"AgentHandshake", "agent_handshake"},
    {"AgentIdentity", "agent_system_identity"},
    {"AgentDpi", "agent_dpi_setup"},
    {"AgentSession", "agent_session_check"},
    {"AgentCapture", "initialize_sign_in_capture"},
    {"AgentRuntime", "agent_runtime_setup"},
    {"OpenInputDesktop", "open_input_desktop"},
    {"ReadInputDesktop", "read_input_desktop_identity"},
    {"InputDesktopDefault", "default_desktop_requires_locked_session"},
    {"InputDesktopOther", "input_desktop_is_not_winlogon"},
    {"ReadThreadDesktop", "read_thread_desktop"},
    {"AttachThreadDesktop", "attach_thread_to_sign_in_desktop"},
    {"VerifyThreadDesktop", "verify_sign_in_thread_attachment"},
    {"ReadWindowStation", "read_window_station"},
    {"WrongWindowStation", "window_station_is_not_winsta0"},
    {"ReadInputActivity", "read_input_desktop_activity"},
    {"InputDesktopInactive", "sign_in_desktop_is_not_receiving_input"},
    {"LockedDefaultState", "default_desktop_lock_state_changed"},
    {"AgentReceive", "agent_receive_request"},
    {"AgentRequest", "agent_validate_request"},
    {"AgentDesktopChanged", "sign_in_desktop_changed"},
    {"AgentFrame", "capture_sign_in_frame"},
    {"AgentFrameSize", "validate_sign_in_frame_size"},
    {"AgentInput", "inject_sign_in_input"},
    {"AgentSend", "send_sign_in_reply"},
    {"BrokerRelay", "relay_sign_in_reply"},
    {"CaptureScreenDc", "capture_get_screen_dc"},
    {"CaptureMemoryDc", "capture_create_memory_dc"},
    {"CaptureBitmap", "capture_create_bitmap"},
    {"CaptureSelectBitmap", "capture_select_bitmap"},
    {"CaptureCopyPixels", "capture_bitblt"},
    {"CaptureReadPixels", "capture_get_dibits"},
    {"AgentInputInvalid", "sign_in_input_unsupported"},
};

std::string hex8(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", v);
  return buf;
}

void put32(std::uint8_t* at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint32_t get32(const char* at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(at[i]);
  return v;
}

}  // namespace

std::string_view stage_log_name(StartupStage stage) {
  auto i = static_cast<std::uint8_t>(stage);
  return i < kStageCount ? kStages[i].log_name : "unknown";
}

std::string_view stage_name(StartupStage stage) {
  auto i = static_cast<std::uint8_t>(stage);
  return i < kStageCount ? kStages[i].name : "Unknown";
}

std::string StartupReport::text() const {
  std::string out = "Windows sign-in startup failed at ";
  out += stage_log_name(stage);
  if (win32) out += " (Windows error " + std::to_string(*win32) + ")";
  if (child_exit) out += " (agent exit " + hex8(*child_exit) + ")";
  return out;
}

std::string StartupReport::log_form(bool with_child_exit) const {
  std::string out = "stage=";
  out += stage_log_name(stage);
  out += " win32=" + (win32 ? std::to_string(*win32) : std::string("none"));
  if (with_child_exit) out += " child_exit=" + (child_exit ? hex8(*child_exit) : std::string("none"));
  return out;
}

std::string StartupReport::diagnostic() const {
  std::string out = "StartupReport { stage: ";
  out += stage_name(stage);
  out += ", win32: " + (win32 ? "Some(" + std::to_string(*win32) + ")" : std::string("None"));
  out += ", child_exit: " + (child_exit ? "Some(" + std::to_string(*child_exit) + ")" : std::string("None"));
  out += " }";
  return out;
}

std::array<std::uint8_t, StartupReport::kBodySize> StartupReport::encode() const {
  std::array<std::uint8_t, kBodySize> out{};
  std::memcpy(out.data(), "OVS1", 4);
  out[4] = static_cast<std::uint8_t>(stage);
  out[5] = static_cast<std::uint8_t>((win32 ? 1 : 0) | (child_exit ? 2 : 0));
  put32(out.data() + 6, win32 ? static_cast<std::uint32_t>(*win32) : 0);
  put32(out.data() + 10, child_exit ? *child_exit : 0);
  return out;
}

std::optional<StartupReport> StartupReport::decode(std::string_view body) {
  if (body.size() != kBodySize || body.substr(0, 4) != "OVS1") return std::nullopt;
  const auto stage = static_cast<std::uint8_t>(body[4]);
  const auto flags = static_cast<std::uint8_t>(body[5]);
  if (flags > 3 || stage >= kStageCount) return std::nullopt;
  StartupReport r;
  r.stage = static_cast<StartupStage>(stage);
  if (flags & 1) r.win32 = static_cast<std::int32_t>(get32(body.data() + 6));
  if (flags & 2) r.child_exit = get32(body.data() + 10);
  return r;
}

}  // namespace telvo::windows_host
