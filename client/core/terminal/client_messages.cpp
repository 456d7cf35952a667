// Messages of the remote console and the checks around the hand-over.
#include <cstdlib>

#include "common/utf8.h"
#include "terminal/client.h"

namespace telvo::terminal::client {

SessionMessage open_message(std::uint16_t columns, std::uint16_t rows, std::string_view term) {
  TerminalMessage terminal;
  TerminalOpen* open = terminal.mutable_terminal_open();
  open->mutable_size()->set_columns(columns);
  open->mutable_size()->set_rows(rows);
  open->set_term(std::string(term));
  return proto::new_session_message(std::move(terminal));
}

SessionMessage data_message(std::span<const std::uint8_t> bytes) {
  const std::size_t size = std::min(bytes.size(), kMaxDataChunk);
  TerminalMessage terminal;
  terminal.set_data(reinterpret_cast<const char*>(bytes.data()), size);
  return proto::new_session_message(std::move(terminal));
}

SessionMessage resize_message(std::uint16_t columns, std::uint16_t rows) {
  TerminalMessage terminal;
  terminal.mutable_terminal_size()->set_columns(columns);
  terminal.mutable_terminal_size()->set_rows(rows);
  return proto::new_session_message(std::move(terminal));
}

SessionMessage control_message(std::int32_t command) {
  ControlMessage control;
  control.set_command(command);
  return proto::new_session_message(std::move(control));
}

common::Result<void> check_data_chunk(std::size_t size) {
  if (size > kMaxDataChunk) return common::fail("Terminal data chunk is too large");
  return {};
}

common::Result<void> check_hand_over(const AuthResult& result, bool headless) {
  if (!result.supports_terminal() || headless) {
    return common::fail("This device is a terminal host and has no screen to view");
  }
  if (!result.has_granted_permissions() || result.granted_permissions().view_only() ||
      !result.granted_permissions().allow_keyboard()) {
    return common::fail("The terminal host did not grant keyboard access");
  }
  return {};
}

std::string host_label(std::string_view host_address) {
  const char* label = std::getenv("TELVO_VIEWER_LABEL");
  return label != nullptr && common::is_valid_utf8(label) ? std::string(label) : std::string(host_address);
}

std::string window_title(std::string_view host_address) { return host_label(host_address) + " - Terminal"; }

}  // namespace telvo::terminal::client
