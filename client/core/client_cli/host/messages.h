// The messages a Host session writes of its own: the handshake's challenge
// and verdicts, the status replies of the control commands and the envelope
// of a video packet, plus the granted permissions that the verdict carries.
//
// Pure functions without I/O, shared by the handshake, the command task and
// the capture worker.
#pragma once

#include "proto/session.pb.h"

#include <cstdint>
#include <string>

namespace telvo::lib {

// The upper limit of what every session of a Host run grants.
struct HostPolicy {
  bool view_only = false;
  bool disable_keyboard = false;
  bool disable_mouse = false;
  bool disable_clipboard = false;
  bool disable_files = false;
  friend bool operator==(const HostPolicy&, const HostPolicy&) = default;
};

// What a session grants: the policy's limits, and file transfer only when
// the file engine has transfers enabled.
SessionPermissions granted_permissions(const HostPolicy& policy, bool transfers_enabled);

// Whether the session may use the host service at all: only a real desktop,
// a password-checked, encrypted session with full keyboard and mouse control.
bool host_service_enabled(bool synthetic, bool has_password, bool encrypted,
                          const SessionPermissions& granted);

// "sess-" and a 32-bit number from a generator seeded by the system's random
// source.
std::string new_session_id();

// The challenge (type 1, sequence 1) with its fixed filler values.
SessionMessage auth_challenge_message();
// A refusal: authenticated false, no session id, no permissions, every
// capability false. `sequence` is 1 for a lock-out (no challenge came
// before it) and 2 after a challenge.
SessionMessage auth_refusal_message(std::uint64_t sequence, const std::string& error_message);
// The acceptance, always sequence 2.
SessionMessage auth_acceptance_message(const std::string& session_id,
                                       const SessionPermissions& granted,
                                       bool supports_secure_attention,
                                       bool supports_windows_signin);

// A status reply to a control command (type 7, sequence 0).
SessionMessage status_reply_message(std::int32_t command, const std::string& text, bool succeeded);

// The envelope of one encoded frame: sequence = frame_id, timestamp =
// capture_timestamp.
void wrap_video_packet(VideoPacket&& packet, SessionMessage& out);

// A command value outside 0..17 (negative ones included) counts as Ping.
std::int32_t effective_command(std::int32_t wire_value);

}  // namespace telvo::lib
