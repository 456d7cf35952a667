#include "client_cli/host/messages.h"

#include "proto/control_command.h"
#include "proto/session.h"

#include <random>

namespace telvo::lib {

SessionPermissions granted_permissions(const HostPolicy& policy, bool transfers_enabled) {
  SessionPermissions p;
  const bool control = !policy.view_only;
  p.set_view_only(policy.view_only);
  p.set_allow_keyboard(control && !policy.disable_keyboard);
  p.set_allow_mouse(control && !policy.disable_mouse);
  p.set_allow_clipboard(control && !policy.disable_clipboard);
  p.set_allow_file_transfer(control && transfers_enabled && !policy.disable_files);
  return p;
}

bool host_service_enabled(bool synthetic, bool has_password, bool encrypted,
                          const SessionPermissions& granted) {
  return !synthetic && has_password && encrypted && granted.allow_keyboard() &&
         granted.allow_mouse();
}

std::string new_session_id() {
  thread_local std::mt19937 generator{std::random_device{}()};
  std::uniform_int_distribution<std::uint32_t> any;
  return "sess-" + std::to_string(any(generator));
}

SessionMessage auth_challenge_message() {
  AuthChallenge challenge;
  // Filler: the Controller answers with the password itself and the Host
  // verifies against the cost parameters of its stored hash, so these values
  // are sent as they stand and never used.
  challenge.set_salt(std::string("\x01\x02\x03\x04", 4));
  challenge.set_nonce(std::string("\x05\x06\x07\x08", 4));
  challenge.set_argon2_iterations(3);
  challenge.set_argon2_memory(65536);
  auto message = proto::new_session_message(std::move(challenge));
  message.set_sequence(1);
  return message;
}

SessionMessage auth_refusal_message(std::uint64_t sequence, const std::string& error_message) {
  AuthResult result;
  result.set_authenticated(false);
  result.set_error_message(error_message);
  auto message = proto::new_session_message(std::move(result));
  message.set_sequence(sequence);
  return message;
}

SessionMessage auth_acceptance_message(const std::string& session_id,
                                       const SessionPermissions& granted,
                                       bool supports_secure_attention,
                                       bool supports_windows_signin) {
  AuthResult result;
  result.set_authenticated(true);
  result.set_session_id(session_id);
  *result.mutable_granted_permissions() = granted;
  result.set_supports_hid_keyboard(true);
  result.set_supports_text_clipboard(true);
  result.set_supports_file_transfer(true);
  result.set_supports_precise_scroll(true);
  result.set_supports_file_browser(true);
  result.set_supports_secure_attention(supports_secure_attention);
  result.set_supports_windows_signin(supports_windows_signin);
  result.set_supports_terminal(false);
  result.set_terminal_only(false);
  auto message = proto::new_session_message(std::move(result));
  message.set_sequence(2);
  return message;
}

SessionMessage status_reply_message(std::int32_t command, const std::string& text, bool succeeded) {
  ControlMessage control;
  control.set_command(command);
  control.set_message(text);
  control.set_succeeded(succeeded);
  return proto::new_session_message(std::move(control));
}

void wrap_video_packet(VideoPacket&& packet, SessionMessage& out) {
  out.set_type(proto::message_type(SessionMessage::kVideoPacket));
  out.set_sequence(packet.frame_id());
  out.set_timestamp(packet.capture_timestamp());
  // Swap rather than copy: the packet's buffers move into the message.
  out.mutable_video_packet()->Swap(&packet);
}

std::int32_t effective_command(std::int32_t wire_value) {
  constexpr auto last = proto::to_wire(proto::ControlCommand::MoveToConsoleStatus);
  return wire_value >= 0 && wire_value <= last ? wire_value : 0;
}

}  // namespace telvo::lib
